#include "catalogue/link.h"

#include <gtest/gtest.h>

#include <chrono>

#include "catalogue/catalogue_builder.h"

namespace {

using zv::MftEntry;
using zvtest::LogCapture;
using zvtest::Runs;
using zvtest::runsOf;
using zvtest::TestVolume;

std::u16string nameOf(const MftEntry& e) { return e.name ? std::u16string(e.name) : u"(none)"; }

TEST(ConnectMFT, NamesFromExtensionRecords) {
  // A base without a name takes the first $FILE_NAME extension's name and parent;
  // the second becomes a hard link. A named base turns both into hard links.
  for (bool baseNamed : {false, true}) {
    SCOPED_TRACE(baseNamed);
    TestVolume v(40);
    if (baseNamed) v.file(20, u"base.txt", 5);
    v[20].baseRecord = -1;
    v[20].attrList = v.refs({{21, 0x30}, {22, 0x30}});
    v.file(21, u"a.txt", 5, 20);
    v.file(22, u"b.txt", 7, 20);
    v.withRuns(22, {{500, 3}}, 0);
    v[22].modifiedTime = 1234;
    v.stream(21, u"LINK", {}, 0, zv::MARK_HARDLINK);  // a further name kept in record 21

    zv::connectMFT(v.slot);

    EXPECT_EQ(nameOf(v[20]), baseNamed ? u"base.txt" : u"a.txt");
    EXPECT_EQ(v[20].parentRecord, 5u);
    EXPECT_EQ(v[21].name, nullptr);
    EXPECT_EQ(v[22].name, nullptr);
    EXPECT_EQ(v[21].subEntries, nullptr);
    ASSERT_NE(v[20].subEntries, nullptr);
    std::vector<std::u16string> names;
    for (const MftEntry& s : *v[20].subEntries) {
      EXPECT_TRUE(s.marks & zv::MARK_HARDLINK);
      EXPECT_EQ(s.subEntries, nullptr);
      names.push_back(nameOf(s));
    }
    if (baseNamed) EXPECT_EQ(names, (std::vector<std::u16string>{u"a.txt", u"LINK", u"b.txt"}));
    else EXPECT_EQ(names, (std::vector<std::u16string>{u"LINK", u"b.txt"}));
    const MftEntry& b = v[20].subEntries->back();
    EXPECT_EQ(b.parentRecord, 7u);
    EXPECT_EQ(b.baseRecord, 20);
    EXPECT_EQ(runsOf(b.runs), (Runs{{500, 3}}));
    EXPECT_EQ(b.modifiedTime, 1234u);
    // $FILE_NAME references are never marked: the check of extension records uses
    // the marks of gathered pieces only.
    EXPECT_EQ(v[20].attrList[0].typeCode, 0x30);
  }
}

TEST(ConnectMFT, UnnamedDataOverThreeExtensions) {
  TestVolume v(40);
  v.file(20, u"big.bin", 5);
  v[20].attrList = v.refs({{21, 0x80}, {22, 0x80}, {23, 0x80}});
  v.extension(21, 20);
  v.withRuns(21, {{100, 4}, {200, 1}}, 9000);
  v.extension(22, 20);
  v.withRuns(22, {{300, 2}}, 0);
  v.extension(23, 20);
  v.withRuns(23, {{500, 1}}, 0);

  LogCapture log;
  zv::connectMFT(v.slot);

  EXPECT_EQ(runsOf(v[20].runs), (Runs{{100, 4}, {200, 1}, {300, 2}, {500, 1}}));
  EXPECT_EQ(v[20].clusterCount, 8u);
  EXPECT_EQ(v[20].dataSize, 9000u);
  for (uint32_t r : {21u, 22u, 23u}) {
    EXPECT_TRUE(zv::isMoved(v[r].runs)) << r;
    EXPECT_EQ(v[r].clusterCount, 0u) << r;
  }
  for (int j = 0; j < 3; ++j) EXPECT_EQ(v[20].attrList[j].typeCode, 0x81) << j;
  EXPECT_EQ(log.count("??"), 0u);
}

TEST(ConnectMFT, FirstPieceSizeAndItsReports) {
  // The first piece gives the size. A base that holds the first extent itself
  // keeps its size when the extension's piece says 0, and its own runs come first.
  TestVolume v(40);
  v.file(20, u"frag.bin", 5);
  v.withRuns(20, {{10, 5}}, 70000);
  v[20].attrList = v.refs({{21, 0x80}, {22, 0x80}});
  v.extension(21, 20);
  v.withRuns(21, {{15, 3}}, 0);
  v.extension(22, 20);
  v.withRuns(22, {{90, 2}}, 4096);  // a later piece with a size: ignored

  LogCapture log;
  zv::connectMFT(v.slot);

  EXPECT_EQ(v[20].dataSize, 70000u);
  EXPECT_EQ(runsOf(v[20].runs), (Runs{{10, 5}, {15, 3}, {90, 2}}));
  EXPECT_EQ(v[20].clusterCount, 10u);
  EXPECT_EQ(log.count("?? 21: size=0 "), 1u);
  EXPECT_EQ(log.count("?? basesize!=0 70000 "), 1u);
  EXPECT_EQ(log.count("#error 20 ref=21  0x80 ref already cluster"), 1u);
  EXPECT_EQ(log.count("cluster=10(5)"), 1u);
  EXPECT_EQ(log.count("newcluster=15(3)90(2)"), 1u);
}

TEST(ConnectMFT, NamedStreamPieces) {
  struct Case {
    const char* what;
    bool pieceIn21, pieceIn22, resident;
    Runs runs;
    uint32_t clusters;
    uint64_t size;
  };
  const Case cases[] = {
      {"two extents", true, true, false, {{10, 2}, {40, 3}}, 5, 8000},
      {"no matching piece", false, false, false, {}, 0, 0},
      {"resident piece keeps its size", true, false, true, {}, 0, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestVolume v(40);
    v.file(20, u"f.txt", 5);
    v[20].attrList = v.refs({{21, 0x80, u"abc"}, {22, 0x80, u"abc"}});
    v.extension(21, 20);
    v.extension(22, 20);
    if (c.pieceIn21) v.stream(21, u"abc", c.resident ? Runs{} : Runs{{10, 2}}, c.resident ? 26 : 8000);
    v.stream(21, u"abcd", {{70, 1}}, 100);  // a different stream stays where it is
    if (c.pieceIn22) v.stream(22, u"abc", {{40, 3}}, 0);

    zv::connectMFT(v.slot);

    ASSERT_NE(v[20].subEntries, nullptr);
    ASSERT_EQ(v[20].subEntries->size(), 1u);
    const MftEntry& s = v[20].subEntries->front();
    EXPECT_EQ(nameOf(s), u"abc");  // as the walker names a stream of the base record
    EXPECT_EQ(runsOf(s.runs), c.runs);
    EXPECT_EQ(s.clusterCount, c.clusters);
    EXPECT_EQ(s.dataSize, c.size);
    EXPECT_FALSE(s.marks & zv::MARK_HARDLINK);
    ASSERT_NE(v[21].subEntries, nullptr);
    ASSERT_EQ(v[21].subEntries->size(), 1u);
    EXPECT_EQ(nameOf(v[21].subEntries->front()), u"abcd");
    EXPECT_EQ(v[22].subEntries, nullptr);
    EXPECT_EQ(v[20].attrList[0].typeCode, 0x81);
    EXPECT_EQ(v[20].attrList[1].typeCode, 0x81);
  }
}

TEST(ConnectMFT, NameRecordThatAlsoHoldsAStreamPiece) {
  // Record 21 holds a further name and a piece of stream abc: the name becomes a
  // link, the piece is gathered into the stream, nothing is listed twice.
  TestVolume v(40);
  v.file(20, u"f.txt", 5);
  v[20].attrList = v.refs({{21, 0x30}, {21, 0x80, u"abc"}, {22, 0x30}});
  v.file(21, u"g.txt", 9, 20);
  v.stream(21, u"abc", {{10, 2}}, 700);
  v.file(22, u"h.txt", 9, 20);
  v.stream(22, u"zzz", {{60, 1}}, 5);  // named by no reference: moves with the name

  zv::connectMFT(v.slot);

  ASSERT_NE(v[20].subEntries, nullptr);
  std::vector<std::u16string> names;
  for (const MftEntry& s : *v[20].subEntries) names.push_back(nameOf(s));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"g.txt", u"abc", u"h.txt", u"zzz"}));
  EXPECT_EQ(runsOf((*v[20].subEntries)[1].runs), (Runs{{10, 2}}));
  EXPECT_EQ((*v[20].subEntries)[1].dataSize, 700u);
  EXPECT_EQ(v[21].subEntries, nullptr);
  EXPECT_EQ(v[22].subEntries, nullptr);
}

TEST(ConnectMFT, LeavesWhatNoListNamesAndSkipsBadReferences) {
  TestVolume v(40);
  v.file(10, u"plain.txt", 5);
  v.withRuns(10, {{1, 1}}, 10);
  v.extension(30, 29);  // no base lists it
  v.withRuns(30, {{2, 2}}, 20);
  v.file(20, u"f.txt", 5);
  // Outside the table, negative, and the base itself.
  v[20].attrList = v.refs({{4000, 0x30}, {-5, 0x80}, {20, 0x80}, {20, 0x80, u"s"}, {20, 0x30}, {20, 0xA0, u"$I30"}});

  zv::connectMFT(v.slot);

  EXPECT_EQ(nameOf(v[10]), u"plain.txt");
  EXPECT_EQ(runsOf(v[10].runs), (Runs{{1, 1}}));
  EXPECT_EQ(runsOf(v[30].runs), (Runs{{2, 2}}));
  EXPECT_EQ(nameOf(v[20]), u"f.txt");
  EXPECT_EQ(v[20].runs, nullptr);
  // The named references still name a stream and an attribute; only a class other
  // than $DATA carries its type name.
  ASSERT_NE(v[20].subEntries, nullptr);
  ASSERT_EQ(v[20].subEntries->size(), 2u);
  EXPECT_EQ(nameOf((*v[20].subEntries)[0]), u"s");
  EXPECT_EQ(nameOf((*v[20].subEntries)[1]), u"$I30:$INDEX_ALLOCATION");
}

TEST(ConnectMFT, UnexpectedUnnamedClassIsReportedNotMoved) {
  TestVolume v(40);
  v.file(20, u"f.txt", 5);
  v[20].attrList = v.refs({{21, 0x40}, {21, 0xB0}, {22, 0xB0}});
  v.extension(21, 20);
  v.withRuns(21, {{3, 1}}, 0);
  v.extension(22, 20);
  LogCapture log;
  zv::connectMFT(v.slot);
  // Each unmarked 0xB0 reference scans the rest of the list: 2 + 1 lines.
  EXPECT_EQ(log.count("? 20 21 attr=b0 "), 1u);
  EXPECT_EQ(log.count("? 20 22 attr=b0 "), 2u);
  EXPECT_EQ(log.count("attr=40"), 0u);
  EXPECT_EQ(runsOf(v[21].runs), (Runs{{3, 1}}));
  EXPECT_EQ(v[20].attrList[1].typeCode, 0xB0);
}

TEST(ConnectMFT, LongListsStayLinearAndKeepTheirOrder) {
  // 3000 pieces of one unnamed $DATA and 3000 named streams over 100 records, plus
  // 20000 references of an unexpected class: the same result as a short list
  // would give, a capped log, and no quadratic time.
  constexpr uint32_t kRecords = 100, kPieces = 3000, kOdd = 20000;
  TestVolume v(200);
  v.file(20, u"f.txt", 5);
  std::vector<zv::AttrListRef> list;
  std::vector<std::u16string> names;
  for (uint32_t k = 0; k < kPieces; ++k)
    names.push_back(u"s" + std::u16string(1, char16_t(u'A' + k % 26)) +
                    std::u16string(1, char16_t(u'a' + k / 26 % 26)) + std::u16string(1, char16_t(u'0' + k / 676)));
  for (uint32_t k = 0; k < kPieces; ++k) list.push_back({int32_t(100 + k % kRecords), 0x80, nullptr});
  for (uint32_t k = 0; k < kPieces; ++k) list.push_back({int32_t(100 + k % kRecords), 0x80, v.str(names[k])});
  for (uint32_t k = 0; k < kOdd; ++k) list.push_back({int32_t(100 + k % kRecords), 0xC0, nullptr});
  list.push_back({-1, 0, nullptr});
  v[20].attrList = static_cast<const zv::AttrListRef*>(
      v.slot.arena->allocFixedData(list.data(), list.size() * sizeof(list[0])));
  for (uint32_t r = 100; r < 100 + kRecords; ++r) {
    v.extension(r, 20);
    v.withRuns(r, {{r * 10, 1}}, r == 100 ? 777 : 0);
  }
  for (uint32_t k = 0; k < kPieces; ++k) v.stream(100 + k % kRecords, names[k], {{50000 + k, 1}}, k + 1);

  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  zv::connectMFT(v.slot);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 5.0);  // a quadratic scan would take minutes

  Runs expected;
  for (uint32_t r = 100; r < 100 + kRecords; ++r) expected.emplace_back(r * 10, 1);
  EXPECT_EQ(runsOf(v[20].runs), expected);
  EXPECT_EQ(v[20].dataSize, 777u);
  ASSERT_NE(v[20].subEntries, nullptr);
  ASSERT_EQ(v[20].subEntries->size(), size_t(kPieces));
  for (uint32_t k = 0; k < kPieces; ++k) {
    const MftEntry& s = (*v[20].subEntries)[k];
    ASSERT_EQ(nameOf(s), names[k]) << k;
    ASSERT_EQ(runsOf(s.runs), (Runs{{50000 + k, 1}})) << k;
    ASSERT_EQ(s.dataSize, k + 1) << k;
  }
  EXPECT_EQ(log.count("attr=c0"), 100u);
}

TEST(JoinCluster, CoalescesAdjacentRuns) {
  struct Case {
    Runs in, out;
  };
  const Case cases[] = {
      {{{100, 4}, {104, 2}, {200, 1}, {201, 1}}, {{100, 6}, {200, 2}}},
      {{}, {}},
      {{{7, 1}}, {{7, 1}}},
      {{{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {{1, 4}}},
      {{{10, 2}, {5, 5}, {12, 1}}, {{10, 2}, {5, 5}, {12, 1}}},  // only the neighbour counts
      {{{0xFFFFFFF0u, 0x10}, {0, 3}}, {{0xFFFFFFF0u, 0x13}}},    // 32-bit arithmetic
  };
  for (const Case& c : cases) {
    TestVolume v(1);
    const zv::ClusterRun* runs = v.runs(c.in);
    zv::joinCluster(runs);
    EXPECT_EQ(runsOf(runs), c.out);
    zv::joinCluster(runs);  // twice changes nothing
    EXPECT_EQ(runsOf(runs), c.out);
  }
  zv::joinCluster(nullptr);
  zv::joinCluster(zv::MOVED);
  EXPECT_EQ(zv::MOVED[0].lcn, zv::kRunMoved);
  EXPECT_EQ(zv::MOVED[1].lcn, zv::kRunEnd);
}

}  // namespace
