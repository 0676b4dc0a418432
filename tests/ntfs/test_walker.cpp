// The attribute walker in catalogue mode over crafted records: what reaches the
// entry for the shapes real volumes show and for the rare ones, and how damaged
// records end their walk.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "ntfs/decoders.h"
#include "walk_support.h"

using namespace zvtest;
using zv::MftEntry;

namespace {

// Shared by the crafted records, so a test can tell a time that was decoded from one left at 0.
constexpr uint64_t kTime = 0x01D5F00000000000ull;
// Sets the top 16 bits of the reference to 3. With 5 | kSeq the walker must still report record 5,
// so a test fails if the sequence bits leak into the number.
constexpr uint64_t kSeq = uint64_t(3) << 48;  // a parent reference carries a sequence number

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// The plain case: times, one name and unnamed data go straight into the entry, with no
// sub-entries. encodeRuns takes (length, offset from the previous start) while runsOf returns
// (lcn, length), so {8, 100}, {4, 50} becomes {100, 8}, {150, 4}, the second start being 100 + 50.
TEST(Walker, FileWithNonResidentData) {
  TestSlot s;
  RecordBuilder r(40);
  r.resident(0x10, standardInformation(kTime));
  r.resident(0x30, fileNameValue(5 | kSeq, u"a.txt", 3, 40000));
  r.nonResident(0x80, encodeRuns({{8, 100}, {4, 50}}), 40000);
  const MftEntry& e = s.walk(r.build(), 40);
  EXPECT_EQ(u8(e.name), "a.txt");
  EXPECT_EQ(e.parentRecord, 5u);
  // TestSlot::walk turns a base reference of 0 into -1, meaning the record is itself a base
  // record.
  EXPECT_EQ(e.baseRecord, -1);
  EXPECT_EQ(e.modifiedTime, kTime);
  EXPECT_EQ(e.dataSize, 40000u);
  EXPECT_EQ(runsOf(e.runs), (Runs{{100, 8}, {150, 4}}));
  // A stored run list has no count; it ends with an element whose lcn is kRunEnd. Code that walks
  // the runs, runsOf included, depends on it.
  EXPECT_EQ(e.runs[2].lcn, zv::kRunEnd);
  EXPECT_EQ(e.runs[2].length, 0u);
  EXPECT_EQ(e.clusterCount, 12u);
  EXPECT_EQ(e.flags, 0);
  EXPECT_EQ(e.subEntries, nullptr);
  EXPECT_EQ(e.attrList, nullptr);
}

// One set of $FILE_NAME attributes and what must come of it: name and parent are expected in the
// entry itself, links in its sub-entries.
struct NameCase {
  const char* label;
  std::vector<std::tuple<uint32_t, std::u16string, uint8_t>> names;  // parent, name, namespace
  std::string name;
  uint32_t parent;
  std::vector<std::pair<std::string, uint32_t>> links;
};

// The first usable long name becomes the entry's name and further ones become hard links. A DOS
// name (namespace 2) is no link and never the name, in either order, yet alone it still sets the
// parent: "DOS only" gives "(none)" with parent 7. An unknown namespace is ignored whole, so its
// parent stays 0. Names differing in case alone are two links.
TEST(Walker, FileNamesAndHardLinks) {
  const NameCase cases[] = {
      {"DOS then WIN32", {{7, u"LONGNA~1.TXT", 2}, {7, u"Long name.txt", 1}}, "Long name.txt", 7, {}},
      {"WIN32 then DOS", {{7, u"Long name.txt", 1}, {7, u"LONGNA~1.TXT", 2}}, "Long name.txt", 7, {}},
      {"DOS only", {{7, u"SHORT.TXT", 2}}, "(none)", 7, {}},
      {"two WIN32 names", {{7, u"a.txt", 1}, {9, u"b.txt", 1}}, "a.txt", 7, {{"b.txt", 9}}},
      {"POSIX names differing in case", {{7, u"Readme", 0}, {7, u"README", 0}}, "Readme", 7, {{"README", 7}}},
      {"unknown namespace", {{7, u"x", 4}}, "(none)", 0, {}},
      {"Japanese name", {{5, u"これはストレステストと同じです.txt", 1}}, "これはストレステストと同じです.txt", 5, {}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestSlot s;
    RecordBuilder r(40);
    r.resident(0x10, standardInformation(kTime));
    // Attributes are written in table order, which is what makes the "DOS then WIN32" and "WIN32
    // then DOS" cases different.
    for (const auto& [parent, name, ns] : c.names) r.resident(0x30, fileNameValue(parent | kSeq, name, ns));
    r.resident(0x80, ByteVec(5));
    const MftEntry& e = s.walk(r.build(), 40);
    EXPECT_EQ(u8(e.name), c.name);
    EXPECT_EQ(e.parentRecord, c.parent);
    std::vector<std::pair<std::string, uint32_t>> links;
    // subEntries is null when there are none, so links stays empty and is compared with the empty
    // list of the case.
    if (e.subEntries)
      for (const MftEntry& sub : *e.subEntries) {
        links.emplace_back(u8(sub.name), sub.parentRecord);
        // The mark separates a further name from a stream, and baseRecord leads from the sub-entry
        // back to the record that owns it.
        EXPECT_EQ(sub.marks, zv::MARK_HARDLINK);
        EXPECT_EQ(sub.baseRecord, 40);
      }
    EXPECT_EQ(links, c.links);
  }
}

// Either source is enough to make an entry a directory: the header flag, which TestSlot::walk
// passes in, or an attribute named $I30.
TEST(Walker, DirectoryFlagAndIndexSubEntries) {
  {
    SCOPED_TRACE("header flag without $I30");
    TestSlot s;
    RecordBuilder r(41);
    // Bit 0x1 means in use and 0x2 means directory; the second is the one tested here.
    r.flags(0x3);
    r.resident(0x30, fileNameValue(5, u"d", 1));
    EXPECT_EQ(s.walk(r.build(), 41).flags, zv::ENTRY_DIRECTORY);
  }
  SCOPED_TRACE("$I30 without header flag");
  TestSlot s;
  RecordBuilder r(42);
  r.resident(0x10, standardInformation(kTime));
  r.resident(0x30, fileNameValue(5, u"dir", 1));
  r.resident(0x90, ByteVec(32), u"$I30");
  r.nonResident(0xA0, encodeRuns({{4, 200}}), 16384, u"$I30");
  r.resident(0xB0, ByteVec(8), u"$I30");
  const MftEntry& e = s.walk(r.build(), 42);
  EXPECT_EQ(e.flags, zv::ENTRY_DIRECTORY);
  // The index's clusters and size belong to its sub-entry. Putting them into the entry itself
  // would make the directory look like a file with data.
  EXPECT_EQ(e.runs, nullptr);
  EXPECT_EQ(e.dataSize, 0u);
  ASSERT_NE(e.subEntries, nullptr);
  // The three $I30 attributes share one name, so the type suffix is what tells their sub-entries
  // apart.
  ASSERT_EQ(e.subEntries->size(), 3u);
  const auto& subs = *e.subEntries;
  EXPECT_EQ(u8(subs[0].name), "$I30:$INDEX_ROOT");
  // The resident index root reports size 0 although its value has 32 bytes, unlike a resident
  // named $DATA, which reports its length.
  EXPECT_EQ(subs[0].dataSize, 0u);
  EXPECT_EQ(subs[0].runs, nullptr);
  EXPECT_EQ(u8(subs[1].name), "$I30:$INDEX_ALLOCATION");
  EXPECT_EQ(subs[1].dataSize, 16384u);
  // Four clusters of 4096 bytes match the 16384 bytes of the attribute.
  EXPECT_EQ(runsOf(subs[1].runs), (Runs{{200, 4}}));
  EXPECT_EQ(subs[1].clusterCount, 4u);
  EXPECT_EQ(u8(subs[2].name), "$I30:$BITMAP");
  // Index sub-entries take over the directory's parent, and their marks stay 0, so they are not
  // mistaken for hard links.
  for (const MftEntry& sub : subs) {
    EXPECT_EQ(sub.parentRecord, 5u);
    EXPECT_EQ(sub.baseRecord, 42);
    EXPECT_EQ(sub.marks, 0);
  }
}

// $SECURITY_DESCRIPTOR puts the walk back into its initial state; the unnamed
// $DATA after it is still the file's own data, resident (size) or not (size and runs).
TEST(Walker, DataAfterSecurityDescriptor) {
  struct Case {
    const char* label;
    bool nonResident;
    uint64_t size;
    Runs runs;
  } cases[] = {{"resident", false, 100, {}}, {"non-resident", true, 12000, {{10, 3}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestSlot s;
    RecordBuilder r(43);
    r.resident(0x30, fileNameValue(5, u"f", 1));
    r.resident(0x50, ByteVec(20));
    if (c.nonResident) r.nonResident(0x80, encodeRuns({{3, 10}}), 12000);
    else r.resident(0x80, ByteVec(100));
    const MftEntry& e = s.walk(r.build(), 43);
    EXPECT_EQ(e.dataSize, c.size);
    EXPECT_EQ(runsOf(e.runs), c.runs);
    EXPECT_EQ(e.subEntries, nullptr);
  }
}

// A resident value occupies no clusters of its own, so runs stay null and the count 0 for the file
// and for its stream. An empty unnamed $DATA makes no sub-entry; the named one does, with its 26
// bytes as size.
TEST(Walker, ResidentData) {
  TestSlot s;
  RecordBuilder r(44);
  r.resident(0x30, fileNameValue(5, u"f", 1));
  r.resident(0x80, ByteVec(0));
  r.resident(0x80, ByteVec(26, std::byte{'x'}), u"ads");
  const MftEntry& e = s.walk(r.build(), 44);
  EXPECT_EQ(e.dataSize, 0u);
  EXPECT_EQ(e.runs, nullptr);
  EXPECT_EQ(e.clusterCount, 0u);
  ASSERT_NE(e.subEntries, nullptr);
  ASSERT_EQ(e.subEntries->size(), 1u);
  const MftEntry& ads = (*e.subEntries)[0];
  EXPECT_EQ(u8(ads.name), "ads");
  EXPECT_EQ(ads.dataSize, 26u);
  EXPECT_EQ(ads.runs, nullptr);
  EXPECT_EQ(ads.clusterCount, 0u);
  EXPECT_EQ(ads.marks, 0);
}

// Run lists of the unnamed $DATA and of a named stream.
TEST(Walker, RunLists) {
  struct Case {
    const char* label;
    ByteVec runList;
    Runs runs;
    uint32_t clusters;
  } cases[] = {
      {"relative offsets, one negative",
       bytesOf({0x31, 0x05, 0x00, 0x10, 0x00, 0x11, 0x03, 0xFF, 0x00}),
       {{4096, 5}, {4095, 3}},
       8},
      {"sparse run in the middle", encodeRuns({{8, 100}, {4, 0, true}, {2, 10}}), {{100, 8}, {110, 2}}, 10},
      {"all sparse", encodeRuns({{16, 0, true}}), {}, 0},
      {"offset 0 repeats the start and is skipped", encodeRuns({{8, 100}, {4, 0}}), {{100, 8}}, 8},
      {"8-byte length keeps its low 32 bits", bytesOf({0x18, 0x05, 0, 0, 0, 1, 0, 0, 0, 0x10, 0x00}), {{16, 5}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestSlot s;
    RecordBuilder r(45);
    r.resident(0x30, fileNameValue(5, u"f", 1));
    r.nonResident(0x80, c.runList, 65536);
    r.nonResident(0x80, c.runList, 32768, u"stream");
    const MftEntry& e = s.walk(r.build(), 45);
    EXPECT_EQ(e.dataSize, 65536u);
    EXPECT_EQ(runsOf(e.runs), c.runs);
    EXPECT_EQ(e.runs == nullptr, c.runs.empty());
    EXPECT_EQ(e.clusterCount, c.clusters);
    // The stream: with runs from the run step, or (all sparse) without runs.
    ASSERT_NE(e.subEntries, nullptr);
    ASSERT_EQ(e.subEntries->size(), 1u);
    const MftEntry& st = (*e.subEntries)[0];
    EXPECT_EQ(u8(st.name), "stream");
    EXPECT_EQ(st.dataSize, 32768u);
    EXPECT_EQ(runsOf(st.runs), c.runs);
    EXPECT_EQ(st.clusterCount, c.clusters);
  }
}

TEST(Walker, ResidentAttributeList) {
  struct Case {
    const char* label;
    ByteVec list;
    std::vector<std::tuple<int32_t, uint16_t, std::string>> refs;
    const char* log;
  } cases[] = {
      {"references to other records",
       concat({attributeListEntry(0x10, 50), attributeListEntry(0x30, 50), attributeListEntry(0x80, 51 | kSeq),
               attributeListEntry(0x80, 52, u"ads"), attributeListEntry(0x80, 0)}),
       {{51, 0x80, "(none)"}, {52, 0x80, "ads"}},
       nullptr},
      {"all pointing to the record itself",
       concat({attributeListEntry(0x10, 50), attributeListEntry(0x30, 50)}),
       {},
       nullptr},
      {"record -1 is reported and kept",
       concat({attributeListEntry(0x80, 0xFFFFFFFFull)}),
       {{-1, 0x80, "(none)"}},
       "error 50: 80 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    TestSlot s;
    RecordBuilder r(50);
    r.resident(0x10, standardInformation(kTime));
    r.resident(0x20, c.list);
    r.resident(0x30, fileNameValue(5, u"f", 1));
    const MftEntry& e = s.walk(r.build(), 50);
    EXPECT_EQ(u8(e.name), "f");
    if (c.refs.empty()) {
      EXPECT_EQ(e.attrList, nullptr);
    } else {
      ASSERT_NE(e.attrList, nullptr);
      std::vector<std::tuple<int32_t, uint16_t, std::string>> refs;
      const zv::AttrListRef* a = e.attrList;
      for (size_t i = 0; i < c.refs.size(); ++i, ++a) refs.emplace_back(a->recordNumber, a->typeCode, u8(a->name));
      EXPECT_EQ(refs, c.refs);
      EXPECT_EQ(a->recordNumber, -1);
      EXPECT_EQ(a->typeCode, 0);
      EXPECT_EQ(a->name, nullptr);
    }
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << log.all();
    }
    EXPECT_EQ(e.subEntries, nullptr);
  }
}

// A list of 20 entries in two clusters that do not adjoin; the 17th entry crosses
// from the first cluster into the second.
struct NonResidentList {
  static constexpr uint32_t kCluster = 512;
  ByteVec list;
  MemoryClusters volume{64 * kCluster};
  // Builds references to records 100 to 119, the first with a name, and puts the first 512 bytes
  // at cluster 10 and the rest at cluster 20. Reading straight on from cluster 10 would find
  // zeros. The list must be longer than one cluster, because the second copy's length is an
  // unsigned difference.
  NonResidentList() {
    list = attributeListEntry(0x80, 100, u"named");
    for (uint32_t i = 1; i < 20; ++i) list = concat({list, attributeListEntry(0x80, 100 + i)});
    std::memcpy(volume.data.data() + 10 * kCluster, list.data(), kCluster);
    std::memcpy(volume.data.data() + 20 * kCluster, list.data() + kCluster, list.size() - kCluster);
  }
};

TEST(Walker, NonResidentAttributeList) {
  NonResidentList nl;
  ASSERT_GT(nl.list.size(), NonResidentList::kCluster);
  // The slot's cluster size has to equal kCluster, since the walker turns cluster numbers into
  // byte offsets with it.
  TestSlot s(64, NonResidentList::kCluster);
  RecordBuilder r(60);
  r.resident(0x10, standardInformation(kTime));
  // The second offset is relative: 10, then 10 + 10 = 20, the two places the list was copied to.
  r.nonResident(0x20, encodeRuns({{1, 10}, {1, 10}}), nl.list.size());
  r.resident(0x30, fileNameValue(5, u"many", 1));
  const MftEntry& e = s.walk(r.build(), 60, &nl.volume);
  EXPECT_EQ(u8(e.name), "many");
  ASSERT_NE(e.attrList, nullptr);
  int n = 0;
  // Stopping at -1 works here because the list has no such reference. Consecutive numbers prove
  // that the order is kept and that the entry split between the clusters was joined correctly.
  for (const zv::AttrListRef* a = e.attrList; a->recordNumber != -1; ++a, ++n) EXPECT_EQ(a->recordNumber, 100 + n);
  EXPECT_EQ(n, 20);
  EXPECT_EQ(u8(e.attrList[0].name), "named");
  // One read for each of the two runs.
  EXPECT_EQ(nl.volume.reads, 2);
  // The list occupies clusters outside the record, so it gets a sub-entry that accounts for them.
  ASSERT_NE(e.subEntries, nullptr);
  ASSERT_EQ(e.subEntries->size(), 1u);
  EXPECT_EQ(u8((*e.subEntries)[0].name), ":$ATTRIBUTE_LIST");
  EXPECT_EQ(runsOf((*e.subEntries)[0].runs), (Runs{{10, 1}, {20, 1}}));
  EXPECT_EQ((*e.subEntries)[0].dataSize, nl.list.size());
}

TEST(Walker, NonResidentAttributeListLimits) {
  // Failure limits on a 1 MiB volume with 512-byte clusters. Cluster 5000 starts at byte 2560000,
  // so one read is tried and fails. INT64_MAX / 2 times 512 does not fit in 64 bits and must be
  // refused before any read. A claimed size of 2^40 bytes is cut to 262144; the zeros read hold no
  // entry, so attrList is null there too.
  struct Case {
    const char* label;
    ByteVec runList;
    uint64_t dataSize;
    int reads;
    uint64_t maxBytes;
    const char* log;
  } cases[] = {
      {"run outside the volume: read fails", encodeRuns({{1, 5000}}), 600, 1, 512, "could not be read"},
      {"cluster number times cluster size overflows", encodeRuns({{1, INT64_MAX / 2}}), 600, 0, 0,
       "outside the volume"},
      {"damaged length: at most 256 KiB read", encodeRuns({{1000000, 1}}), uint64_t(1) << 40, 1, 256 * 1024,
       "only 262144 read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    MemoryClusters volume(1024 * 1024);
    TestSlot s(64, 512);
    RecordBuilder r(61);
    r.nonResident(0x20, c.runList, c.dataSize);
    r.resident(0x30, fileNameValue(5, u"f", 1));
    const MftEntry& e = s.walk(r.build(), 61, &volume);
    EXPECT_EQ(u8(e.name), "f");  // the walk goes on after the list
    EXPECT_EQ(e.attrList, nullptr);
    EXPECT_EQ(volume.reads, c.reads);
    // MemoryClusters adds up requested bytes even when a read fails, so this bounds what was asked
    // for, not just what was delivered.
    EXPECT_LE(volume.bytesRead, c.maxBytes);
    EXPECT_TRUE(log.contains(c.log)) << log.all();
  }
}

// An extension record has no name here, but its data and size must be kept in its entry, with
// baseRecord saying which file they belong to. Its stream's sub-entry also carries 30, the base
// record, and not 47, the record being walked.
TEST(Walker, ExtensionRecordKeepsItsDataPiece) {
  TestSlot s;
  RecordBuilder r(47);
  r.baseRecord(30 | kSeq);
  r.nonResident(0x80, encodeRuns({{5, 1000}}), 20480);
  r.nonResident(0x80, encodeRuns({{1, 900}}), 100, u"s");
  const MftEntry& e = s.walk(r.build(), 47);
  EXPECT_EQ(e.name, nullptr);
  EXPECT_EQ(e.baseRecord, 30);
  EXPECT_EQ(runsOf(e.runs), (Runs{{1000, 5}}));
  EXPECT_EQ(e.clusterCount, 5u);
  EXPECT_EQ(e.dataSize, 20480u);
  ASSERT_NE(e.subEntries, nullptr);
  EXPECT_EQ((*e.subEntries)[0].baseRecord, 30);
}

// With two unnamed $DATA attributes the first run list and its cluster count stay, while the size
// is taken from the second: runs {10, 2} but 4096 bytes. Both the size change and the dropped list
// are logged.
TEST(Walker, SecondPrimaryRunListIsDropped) {
  LogCapture log;
  TestSlot s;
  RecordBuilder r(48);
  r.resident(0x30, fileNameValue(5, u"f", 1));
  r.nonResident(0x80, encodeRuns({{2, 10}}), 8192);
  r.nonResident(0x80, encodeRuns({{1, 20}}), 4096);
  const MftEntry& e = s.walk(r.build(), 48);
  EXPECT_EQ(runsOf(e.runs), (Runs{{10, 2}}));
  EXPECT_EQ(e.clusterCount, 2u);
  EXPECT_EQ(e.dataSize, 4096u);
  EXPECT_TRUE(log.contains("48: oldsize=8192 -> 4096 ")) << log.all();
  EXPECT_TRUE(log.contains("(mft=48 type=1)")) << log.all();
}

// WALK_NAMED outlives the named attribute; an unnamed non-resident attribute met
// then is called by its type.
TEST(Walker, UnnamedAttributeAfterNamedOne) {
  LogCapture log;
  TestSlot s;
  RecordBuilder r(49);
  r.resident(0x30, fileNameValue(5, u"f", 1));
  // This named stream is what sets the state that the next unnamed attribute meets.
  r.resident(0x80, ByteVec(3), u"ads");
  r.nonResident(0xE0, encodeRuns({{2, 50}}), 5000);
  // Type 0xF8 is named like 0xF0, as the low four bits do not count in the type lookup.
  r.nonResident(0xF8, encodeRuns({{1, 60}}), 10);
  const MftEntry& e = s.walk(r.build(), 49);
  // Neither unnamed attribute is $DATA, so their runs must not end up as the file's own.
  EXPECT_EQ(e.runs, nullptr);
  ASSERT_NE(e.subEntries, nullptr);
  ASSERT_EQ(e.subEntries->size(), 3u);
  EXPECT_EQ(u8((*e.subEntries)[0].name), "ads");
  EXPECT_EQ(u8((*e.subEntries)[1].name), ":$EA");
  EXPECT_EQ(runsOf((*e.subEntries)[1].runs), (Runs{{50, 2}}));
  EXPECT_EQ((*e.subEntries)[1].dataSize, 5000u);
  EXPECT_TRUE(log.contains("49: unnamed attribute 0xe0 after a named one")) << log.all();
  // After the run step the state is initial again: the type suffix alone.
  EXPECT_EQ(u8((*e.subEntries)[2].name), ":$PROPERTY_SET");
}

// The two lookups differ on purpose-relevant points: attributeTypeName names $DATA and returns
// null for an unknown type, while streamTypeSuffix returns an empty string for both, so its result
// can be appended directly. 0x8F counts as 0x80.
TEST(Walker, TypeNames) {
  EXPECT_STREQ(zv::attributeTypeName(0x80), ":$DATA");
  EXPECT_STREQ(zv::attributeTypeName(0x100), ":$LOGGED_UTILITY_STREAM");
  EXPECT_STREQ(zv::attributeTypeName(0x8F), ":$DATA");
  EXPECT_EQ(zv::attributeTypeName(0x1000), nullptr);
  EXPECT_STREQ(zv::streamTypeSuffix(0x80), "");
  EXPECT_STREQ(zv::streamTypeSuffix(0xA0), ":$INDEX_ALLOCATION");
  EXPECT_STREQ(zv::streamTypeSuffix(0x1000), "");

  TestSlot s;
  RecordBuilder r(46);
  r.resident(0x30, fileNameValue(5, u"f", 1));
  r.resident(0x1000, ByteVec(4), u"odd");
  const MftEntry& e = s.walk(r.build(), 46);
  ASSERT_NE(e.subEntries, nullptr);
  // A named attribute of unknown type gets its type in hex between question marks, so it can still
  // be told from a plain $DATA stream.
  EXPECT_EQ(u8((*e.subEntries)[0].name), "odd?1000?");
}

// --- Damaged records ---

// A good record with a resident attribute list, a name and non-resident data, and
// the offsets of its parts.
struct GoodRecord {
  RecordBuilder r{70};
  // Offsets of the attributes' starts within the record, as returned by the builder; the damage
  // table adds header field offsets to them.
  size_t si, list, fileName, data;
  static constexpr size_t kListEntry2 = 24 + 32;  // second list entry, from the list attribute's start
  // The order matters to the damage cases: what stands before a damaged attribute should survive,
  // and what stands after it is lost if the walk ends there.
  GoodRecord() {
    si = r.resident(0x10, standardInformation(kTime));
    list = r.resident(0x20, concat({attributeListEntry(0x80, 71), attributeListEntry(0x80, 72)}));
    fileName = r.resident(0x30, fileNameValue(5, u"good.txt", 1, 8 * 4096));
    data = r.nonResident(0x80, encodeRuns({{8, 100}}), 8 * 4096);
  }
};

TEST(Walker, DamagedRecords) {
  using Check = std::function<void(const MftEntry&)>;
  auto named = [](const MftEntry& e) { EXPECT_EQ(u8(e.name), "good.txt"); };
  auto noRuns = [](const MftEntry& e) { EXPECT_EQ(e.runs, nullptr); };
  auto allGood = [](const MftEntry& e) {
    EXPECT_EQ(u8(e.name), "good.txt");
    EXPECT_EQ(runsOf(e.runs), (Runs{{100, 8}}));
  };
  auto refs = [](const MftEntry& e) {
    int n = 0;
    if (e.attrList)
      while (e.attrList[n].recordNumber != -1) ++n;
    return n;
  };
  const GoodRecord g;
  struct Case {
    const char* label;
    size_t offset;
    uint64_t value;
    size_t width;
    const char* log;  // "" : no line expected
    Check check;
  } cases[] = {
      {"first attribute length 0", g.si + 4, 0, 4, "70: attribute length below its header",
       [](const MftEntry& e) {
         EXPECT_EQ(e.name, nullptr);
         EXPECT_EQ(e.modifiedTime, 0u);
       }},
      {"data attribute length 0", g.data + 4, 0, 4, "attribute length below its header",
       [&](const MftEntry& e) {
         named(e);
         noRuns(e);
         EXPECT_EQ(refs(e), 2);
       }},
      {"attribute length past the bytes in use", g.data + 4, 0x1000, 4, "attribute length past the bytes in use",
       [&](const MftEntry& e) {
         named(e);
         noRuns(e);
       }},
      {"attribute name outside the attribute", g.data + 9, 200, 1, "attribute name outside the attribute",
       [&](const MftEntry& e) {
         named(e);
         noRuns(e);
       }},
      {"resident value outside the attribute", g.fileName + 16, 0x400, 4, "resident value outside the attribute",
       [](const MftEntry& e) {
         EXPECT_EQ(e.name, nullptr);
         EXPECT_EQ(e.modifiedTime, kTime);
       }},
      {"run list offset outside the attribute", g.data + 32, 0x300, 2, "run list outside the attribute",
       [&](const MftEntry& e) {
         named(e);
         noRuns(e);
       }},
      {"run list running off its attribute", g.data + 64, 0x88, 1, "70: run element past the end of the attribute",
       [&](const MftEntry& e) {
         named(e);
         noRuns(e);
       }},
      {"run field of 9 bytes", g.data + 64, 0x19, 1, "run header with a field over 8 bytes",
       [&](const MftEntry& e) {
         named(e);
         noRuns(e);
       }},
      {"list entry of length 0", g.list + GoodRecord::kListEntry2 + 4, 0, 2, "entry of length 0",
       [&](const MftEntry& e) {
         allGood(e);
         EXPECT_EQ(refs(e), 1);
       }},
      {"list entry past the end of the list", g.list + GoodRecord::kListEntry2 + 4, 0x100, 2,
       "entry past the end of the list",
       [&](const MftEntry& e) {
         allGood(e);
         EXPECT_EQ(refs(e), 1);
       }},
      {"list entry shorter than its header", g.list + GoodRecord::kListEntry2 + 4, 8, 2,
       "entry shorter than its header",
       [&](const MftEntry& e) {
         allGood(e);
         EXPECT_EQ(refs(e), 1);
       }},
      {"list entry name outside the entry", g.list + GoodRecord::kListEntry2 + 6, 100, 1, "name outside the entry",
       [&](const MftEntry& e) {
         allGood(e);
         EXPECT_EQ(refs(e), 1);
       }},
      {"file name longer than its value", g.fileName + 24 + 64, 200, 1, "too short for a name of 200",
       [](const MftEntry& e) {
         EXPECT_EQ(e.name, nullptr);
         EXPECT_EQ(runsOf(e.runs), (Runs{{100, 8}}));
       }},
      {"bytes in use end inside an attribute", 0x18, g.data + 40, 4, "attribute length past the bytes in use",
       [&](const MftEntry& e) {
         named(e);
         noRuns(e);
       }},
      {"bytes in use beyond the record", 0x18, 0xFFFFFFFF, 4, "", allGood},
      {"first attribute past the record", 0x14, 0x500, 2, "attribute header past the bytes in use",
       [](const MftEntry& e) { EXPECT_EQ(e.name, nullptr); }},
      {"negative data size", g.data + 48, 0x8000000000000000ull, 8, "negative data size",
       [&](const MftEntry& e) {
         allGood(e);
         EXPECT_EQ(e.dataSize, 0u);
       }},
      {"short $STANDARD_INFORMATION", g.si + 16, 40, 4, "$STANDARD_INFORMATION of 40 bytes",
       [](const MftEntry& e) { EXPECT_EQ(e.modifiedTime, kTime); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ByteVec rec = g.r.build();
    patchLe(rec, c.offset, c.value, c.width);
    LogCapture log;
    TestSlot s;
    const MftEntry& e = s.walk(rec, 70);
    if (*c.log) EXPECT_TRUE(log.contains(c.log)) << log.all();
    else EXPECT_TRUE(log.lines().empty()) << log.all();
    c.check(e);
  }
}

// Every byte of a good record set to a few values in turn: no walk may read out
// of bounds (the sanitizer build checks) or make more than one sub-entry per
// attribute.
TEST(Walker, EveryByteDamaged) {
  const GoodRecord g;
  const ByteVec good = g.r.build();
  // Covers the header, the attributes and 8 bytes from the builder's end offset on; damage beyond
  // the bytes in use would test nothing new.
  const size_t inUse = g.r.endOffset() + 8;
  LogCapture log;
  TestSlot s(8);
  MemoryClusters volume(64 * 4096);
  for (size_t at = 0; at < inUse; ++at)
    for (uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      ByteVec rec = good;
      rec[at] = std::byte(v);
      MftEntry& e = s[1];
      // The slot is reused for all the walks, so the entry is cleared first; sub-entries left from
      // the previous walk would otherwise be counted again.
      e = MftEntry{};
      // A volume is passed because a changed byte can turn the resident attribute list into a
      // non-resident one, which is then read from clusters.
      s.walk(rec, 1, &volume);
      if (e.subEntries) {
        // The good record has four attributes, hence the limit of 4. The message names the byte
        // and value to reproduce a failure.
        ASSERT_LE(e.subEntries->size(), 4u) << "byte " << at << " = " << int(v);
      }
    }
}

}  // namespace
