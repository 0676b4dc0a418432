#include "catalogue/paths.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue_builder.h"
#include "kvlib/pool.h"

namespace {

using zv::MftEntry;
using zvtest::LogCapture;
using zvtest::Runs;
using zvtest::runsOf;
using zvtest::TestVolume;

std::u16string pathOf(const MftEntry& e) { return e.dirPath ? std::u16string(e.dirPath) : u"(none)"; }

// Records 0..15 as a formatted volume has them, the root with its own parent.
void addSystemFiles(TestVolume& v) {
  const char16_t* names[16] = {u"$MFT",    u"$MFTMirr", u"$LogFile", u"$Volume", u"$AttrDef", u".",
                               u"$Bitmap", u"$Boot",    u"$BadClus", u"$Secure", u"$UpCase",  u"$Extend",
                               nullptr,    nullptr,     nullptr,     nullptr};
  for (uint32_t i = 0; i < 16; ++i)
    if (names[i]) v.file(i, names[i], 5);
  v[5].flags |= zv::ENTRY_DIRECTORY;
  v[11].flags |= zv::ENTRY_DIRECTORY;
}

TEST(DirectoryPaths, RootTextAndPathsBelowIt) {
  struct Case {
    const char* volume;
    std::u16string root, windows, system32;
  };
  const Case cases[] = {
      {"C:", u"C:\\", u"C:\\Windows", u"C:\\Windows\\System32"},
      {"/dev/sdb1", u"\\", u"\\Windows", u"\\Windows\\System32"},
      {"/x", u"\\", u"\\Windows", u"\\Windows\\System32"},  // a short path is still a path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    TestVolume v(40, c.volume);
    addSystemFiles(v);
    v.dir(30, u"System32", 20);  // a child before its parent in index order
    v.dir(20, u"Windows", 5);
    v.file(31, u"notepad.exe", 30);
    zv::modifyMFT(v.slot, zv::LoadOptions{});
    EXPECT_EQ(pathOf(v[5]), c.root);
    EXPECT_EQ(pathOf(v[20]), c.windows);
    EXPECT_EQ(pathOf(v[30]), c.system32);
    EXPECT_EQ(pathOf(v[11]), c.root + u"$Extend");
    EXPECT_EQ(v[31].dirPath, nullptr);                       // files have no path; their directory's is shown
    EXPECT_EQ(v[20].dirPath, zv::setDirectory(20, v.slot));  // built once, then shared
  }
}

TEST(DirectoryPaths, BrokenParentChainsEndUnderTheRoot) {
  TestVolume v(100, "C:");
  addSystemFiles(v);
  v[5].dirPath = v.str(u"C:\\");
  v.dir(20, u"self", 20);  // its own parent
  v.dir(21, u"a", 22);     // 21 -> 22 -> 21
  v.dir(22, u"b", 21);
  v.dir(23, u"far", 4000);  // parent outside the table
  v.dir(24, u"stale", 60);  // parent record not in use
  v.dir(25, u"child", 24);
  v.dir(26, u"ring", 27);  // a file below a ring of three
  v.dir(27, u"ring2", 28);
  v.dir(28, u"ring3", 26);
  LogCapture log;
  zv::setDirectoryAll(v.slot);
  EXPECT_EQ(pathOf(v[20]), u"C:\\self");
  EXPECT_EQ(pathOf(v[22]), u"C:\\b");
  EXPECT_EQ(pathOf(v[21]), u"C:\\b\\a");
  EXPECT_EQ(pathOf(v[23]), u"C:\\far");
  EXPECT_EQ(pathOf(v[24]), u"C:\\stale");
  EXPECT_EQ(pathOf(v[25]), u"C:\\stale\\child");
  EXPECT_EQ(pathOf(v[28]), u"C:\\ring3");
  EXPECT_EQ(pathOf(v[27]), u"C:\\ring3\\ring2");
  EXPECT_EQ(pathOf(v[26]), u"C:\\ring3\\ring2\\ring");
  EXPECT_EQ(v[60].dirPath, nullptr);
  EXPECT_EQ(log.count("path loop"), 3u);
  EXPECT_EQ(log.count("orphan 23 parent=4000 out of range"), 1u);
  EXPECT_EQ(log.count("orphan 24 parent=60 has no name"), 1u);
  EXPECT_EQ(std::u16string(zv::setDirectory(60, v.slot)), u"");  // a nameless entry has no path
}

TEST(DirectoryPaths, LongChainsWithoutRecursion) {
  // 100 000 nested directories, the deepest first in index order: one walk up the
  // whole chain, no recursion. Past the depth limit a directory starts again
  // directly under the root, so every path stays bounded.
  constexpr uint32_t kDepth = 100000;
  TestVolume v(kDepth + 16, "C:");
  addSystemFiles(v);
  v[5].dirPath = v.str(u"C:\\");
  for (uint32_t k = 0; k < kDepth; ++k) {
    const uint32_t index = 16 + k;  // index 16 is the deepest
    v.dir(index, u"d", k + 1 < kDepth ? index + 1 : 5);
  }
  LogCapture log;
  zv::setDirectoryAll(v.slot);
  size_t longest = 0;
  for (uint32_t k = 0; k < kDepth; ++k) {
    ASSERT_NE(v[16 + k].dirPath, nullptr) << k;
    longest = std::max(longest, std::u16string_view(v[16 + k].dirPath).size());
  }
  EXPECT_LE(longest, 3 + 2 * size_t(zv::kMaxPathDepth));
  EXPECT_EQ(pathOf(v[16 + kDepth - 1]), u"C:\\d");
  EXPECT_EQ(pathOf(v[16 + kDepth - 3]), u"C:\\d\\d\\d");
  EXPECT_GE(log.count("path too deep"), 1u);
  // Every cut is counted (a level 257 starts again at level 1) and told once.
  EXPECT_EQ(v.slot.cutPaths, (kDepth - 1) / zv::kMaxPathDepth);
  EXPECT_EQ(log.count("paths deeper than 256 levels or longer than 32767 characters are cut"), 1u);
}

TEST(DirectoryPaths, WithoutARootText) {
  // Fewer than six entries: no root text; paths start with a bare backslash.
  TestVolume v(5, "C:");
  v.dir(1, u"x", 5);
  v.dir(2, u"y", 1);
  LogCapture log;
  zv::setDirectoryAll(v.slot);
  EXPECT_EQ(pathOf(v[1]), u"\\x");
  EXPECT_EQ(pathOf(v[2]), u"\\x\\y");
  EXPECT_EQ(log.count("internal error"), 1u);
}

TEST(MakeDirectory, NamesFromTheRootDown) {
  TestVolume v(300, "C:");
  addSystemFiles(v);
  v.dir(37, u"x", 5);
  v.dir(38, u"y", 37);
  v.dir(40, u"loop", 40);
  for (uint32_t k = 0; k < 150; ++k) v.dir(100 + k, u"n", k ? 100 + k - 1 : 5);
  EXPECT_EQ(zv::makeDirectory(5, 300, v.slot.entries), u"");
  EXPECT_EQ(zv::makeDirectory(37, 300, v.slot.entries), u"\\x");
  EXPECT_EQ(zv::makeDirectory(38, 300, v.slot.entries), u"\\x\\y");
  EXPECT_EQ(zv::makeDirectory(4000, 300, v.slot.entries), u"");
  EXPECT_EQ(zv::makeDirectory(40, 300, v.slot.entries).size(), 100u * 5);  // 100 names at most
  EXPECT_EQ(zv::makeDirectory(249, 300, v.slot.entries).size(), 100u * 2);
}

TEST(ModifyMFT, ManagementMarks) {
  TestVolume v(80, "C:");
  addSystemFiles(v);
  v.file(12, u"$Reserved12", 5);  // 12..15 are reserved records; named ones count too
  struct Dir {
    uint32_t index;
    const char16_t* name;
    uint32_t parent;
    bool marked;
  };
  const Dir dirs[] = {
      {20, u"system volume information", 5, true},
      {21, u"Sub", 20, true},
      {22, u"Deeper", 21, true},
      {23, u"$RECYCLE.BIN", 5, true},
      {24, u"S-1-5-21", 23, true},
      {25, u"recycler", 5, true},
      {26, u"$RmMetadata", 11, true},
      {27, u"$Txf", 26, true},
      {28, u"Users", 5, false},
      {29, u"$Recycle.Bin", 28, false},  // only at the top level
      {30, u"kid", 50, false},           // below a nameless parent: its own top
  };
  for (const Dir& d : dirs) v.dir(d.index, d.name, d.parent);
  v.file(40, u"tracking.log", 20);
  v.file(41, u"desktop.ini", 23);
  v.file(42, u"$Tops", 11);
  v.stream(5, u"$I30:$INDEX_ALLOCATION", {{9, 1}}, 4096);
  zv::modifyMFT(v.slot, zv::LoadOptions{});
  for (uint32_t i = 0; i < 16; ++i) {
    if (v[i].name) {
      EXPECT_EQ(bool(v[i].marks & zv::MARK_MANAGEMENT), i != 5) << i;
    }
  }
  for (const Dir& d : dirs) EXPECT_EQ(bool(v[d.index].marks & zv::MARK_MANAGEMENT), d.marked) << d.index;
  for (uint32_t f : {40u, 41u, 42u}) EXPECT_FALSE(v[f].marks & zv::MARK_MANAGEMENT) << f;
}

TEST(ModifyMFT, LinkedCatalogueAfterAllPhases) {
  TestVolume v(60, "C:");
  addSystemFiles(v);
  v.dir(20, u"x", 5);
  // A fragmented file with a hard link, its extents in two extension records.
  v.file(30, u"a.txt", 20);
  v[30].modifiedTime = 555;
  v[30].attrList = v.refs({{31, 0x30}, {31, 0x80}, {32, 0x80}, {32, 0x80, u"ads"}});
  v.file(31, u"alias.txt", 5, 30);
  v.withRuns(31, {{100, 4}}, 10);
  v.extension(32, 30);
  v.withRuns(32, {{104, 2}}, 0);
  v.stream(32, u"ads", {{7, 1}}, 3);
  v.stream(33, u"orphan-stream", {}, 1);  // a nameless record with an empty array
  v[33].subEntries->shrinkTo(0);
  v[33].baseRecord = 30;

  LogCapture log;
  struct : zv::ProgressSink {
    void reading(const zv::VolumeInfo&, uint64_t, uint64_t, int32_t) override {}
    void completing(const zv::VolumeInfo&, uint32_t percent) override { steps.push_back(percent); }
    std::vector<uint32_t> steps;
  } progress;
  zv::LoadOptions options;
  options.sinks.progress = &progress;
  zv::modifyMFT(v.slot, options);

  const MftEntry& f = v[30];
  EXPECT_EQ(runsOf(f.runs), (Runs{{100, 6}}));  // joined, then coalesced
  EXPECT_EQ(f.clusterCount, 6u);
  EXPECT_EQ(f.dataSize, 10u);
  EXPECT_EQ(f.attrList, nullptr);
  ASSERT_NE(f.subEntries, nullptr);
  ASSERT_EQ(f.subEntries->size(), 2u);
  const MftEntry& link = (*f.subEntries)[0];
  EXPECT_EQ(std::u16string(link.name), u"alias.txt");
  EXPECT_EQ(link.dataSize, 10u);  // the owner's size, time and clusters
  EXPECT_EQ(link.modifiedTime, 555u);
  EXPECT_EQ(link.clusterCount, 6u);
  EXPECT_EQ(std::u16string((*f.subEntries)[1].name), u"ads");
  for (uint32_t r : {31u, 32u}) {
    EXPECT_EQ(v[r].runs, nullptr) << r;  // MOVED cleared
    EXPECT_EQ(v[r].baseRecord, -1) << r;
    EXPECT_EQ(v[r].name, nullptr) << r;
  }
  EXPECT_EQ(v[33].subEntries, nullptr);
  EXPECT_EQ(v[33].baseRecord, -1);
  EXPECT_EQ(log.count("check clustercount ***"), 1u);
  EXPECT_EQ(log.count("error"), 0u);

  // Progress of post-processing, phase by phase, up to 100 %.
  EXPECT_EQ(progress.steps, (std::vector<uint32_t>{20, 40, 50, 60, 70, 80, 100}));

  // The log lines of the phases, in order.
  std::vector<std::string> order = {"-----", "MFT結合 ",       "time=",          "クラスタ結合 ",     "time=",
                                    "time=", "modify memory=", "後処理 総時間=", "check clustercount"};
  size_t at = 0;
  for (const std::string& line : log.lines())
    if (at < order.size() && line.find(order[at]) != std::string::npos) ++at;
  EXPECT_EQ(at, order.size());
}

TEST(ModifyMFT, OptionsOffAndChecks) {
  TestVolume v(60, "C:");
  addSystemFiles(v);
  v.file(30, u"a.txt", 5);
  v[30].attrList = v.refs({{31, 0x80}});
  v.file(31, u"ext.txt", 5, 30);  // an extension that kept its name
  v.withRuns(31, {{100, 4}, {104, 1}}, 10);
  v.file(40, u"wrong.bin", 5);
  v.withRuns(40, {{1, 1}}, 1);
  v[40].clusterCount = 9;  // stored count disagrees with the runs
  zv::LoadOptions options;
  options.joinRecords = false;
  options.joinClusters = false;
  LogCapture log;
  zv::modifyMFT(v.slot, options);
  EXPECT_EQ(std::u16string(v[31].name), u"ext.txt");
  EXPECT_EQ(runsOf(v[31].runs), (Runs{{100, 4}, {104, 1}}));  // not coalesced
  EXPECT_EQ(v[31].baseRecord, 30);
  EXPECT_EQ(v[30].attrList, nullptr);
  EXPECT_EQ(log.count("クラスタ結合"), 0u);
  EXPECT_EQ(log.count("error 40: 1 9 "), 1u);
}

TEST(ModifyMFT, ExtensionCheckReports) {
  TestVolume v(60, "C:");
  addSystemFiles(v);
  v.extension(31, 30);  // its base never listed it: runs and a stream left behind
  v.withRuns(31, {{100, 4}}, 0);
  v.stream(31, u"left", {}, 0);
  v[31].attrList = v.refs({{32, 0x80}});
  LogCapture log;
  zv::modifyMFT(v.slot, zv::LoadOptions{});
  EXPECT_EQ(log.count("error1 31 "), 1u);
  EXPECT_EQ(log.count("error2 31 "), 1u);
  EXPECT_EQ(log.count("error3 31 left "), 1u);
  EXPECT_EQ(v[31].baseRecord, -1);
}

TEST(ModifyMFT, StopDuringCleanupKeepsMovedLists) {
  TestVolume v(60, "C:");
  addSystemFiles(v);
  v.extension(31, 30);
  v[31].runs = zv::MOVED;
  zv::stopRequested = true;
  zv::modifyMFT(v.slot, zv::LoadOptions{});
  zv::stopRequested = false;
  EXPECT_TRUE(zv::isMoved(v[31].runs));
  EXPECT_EQ(pathOf(v[5]), u"C:\\");  // the other phases still run
}

// A catalogue with more of each check's messages than are told, and a hard link
// sharing its run list with another entry, completed over the table in parts of a
// few entries on several threads: the messages, their order and the entries are
// those of one walk.
TEST(ModifyMFT, PartsGiveTheMessagesAndEntriesOfOneWalk) {
  auto build = [](TestVolume& v) {
    addSystemFiles(v);
    for (uint32_t i = 16; i < 216; ++i) v[i].baseRecord = -1;  // in use, nameless
    for (uint32_t i = 216; i < 240; ++i) {
      v.file(i, u"f" + std::u16string(1, char16_t(u'a' + i % 26)), 5);
      v.withRuns(i, {{i, 1}}, 1);
      v[i].clusterCount = 7;  // disagrees with the runs
    }
    v.file(250, u"shared.bin", 5);
    v.withRuns(250, {{100, 4}, {104, 1}}, 5);
    v.file(290, u"other.bin", 5);
    zv::MftEntry& link = v.stream(290, u"link.bin", {}, 0, zv::MARK_HARDLINK);
    link.runs = v[250].runs;  // as a further name taken from an extension record keeps its runs
    v.file(292, u"lone.bin", 5);
    v.stream(292, u"lone link.bin", {{200, 1}, {201, 1}}, 2, zv::MARK_HARDLINK);  // runs left by a moved record
  };
  std::vector<std::string> logs[2];
  std::string entries[2];
  for (int parted = 0; parted < 2; ++parted) {
    TestVolume v(300, "C:");
    build(v);
    LogCapture log(true);
    {
      kv::ScopedThreadConfig config({.partEntries = parted ? 3u : kv::ThreadConfig{}.partEntries});
      zv::modifyMFT(v.slot, zv::LoadOptions{});
    }
    // The messages of the checks (the timing lines aside).
    for (const std::string& line : log.lines())
      if (!line.empty() && ((line[0] >= '0' && line[0] <= '9') || line.rfind("error", 0) == 0))
        logs[parted].push_back(line);
    for (uint32_t i = 0; i < 300; ++i)
      entries[parted] += std::to_string(i) + ":" + std::to_string(v[i].baseRecord) + ":" +
                         std::to_string(v[i].clusterCount) + ":" + std::to_string(runsOf(v[i].runs).size()) + "\n";
    EXPECT_EQ(runsOf(v[250].runs), (Runs{{100, 5}}));
    EXPECT_EQ(runsOf((*v[290].subEntries)[0].runs), (Runs{{100, 5}}));
    EXPECT_EQ(runsOf((*v[292].subEntries)[0].runs), (Runs{{200, 2}}));
    if (!parted) {
      EXPECT_EQ(log.count("record in use without a file name"), 100u);
      EXPECT_EQ(log.countStarting("16: record in use"), 1u);
      EXPECT_EQ(log.countStarting("115: record in use"), 1u);
      EXPECT_EQ(log.countStarting("error "), 10u);
    }
  }
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_EQ(entries[1], entries[0]);
}

}  // namespace
