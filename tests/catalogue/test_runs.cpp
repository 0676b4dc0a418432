// Stored run lists: joining, summing, and the per-directory cluster totals.
#include <gtest/gtest.h>

#include "catalogue/runs.h"
#include "ntfs/walk_support.h"

using namespace zvtest;
using zv::ClusterRun;
using zv::MftEntry;

namespace {

constexpr ClusterRun kEnd{zv::kRunEnd, 0};

TEST(Runs, AppendCluster) {
  kv::allocfixeddata arena;
  const ClusterRun a[] = {{10, 2}, {20, 3}, kEnd};
  const ClusterRun b[] = {{30, 1}, {40, 4}, {50, 5}, kEnd};
  EXPECT_EQ(zv::appendCluster(nullptr, b, arena), b);
  const ClusterRun* j = zv::appendCluster(a, b, arena);
  EXPECT_EQ(runsOf(j), (std::vector<std::pair<uint32_t, uint32_t>>{{10, 2}, {20, 3}, {30, 1}, {40, 4}, {50, 5}}));
  EXPECT_EQ(j[5].lcn, zv::kRunEnd);
  EXPECT_EQ(j[5].length, 0u);
  EXPECT_EQ(runsOf(a).size(), 2u);  // inputs untouched

  LogCapture log;
  const ClusterRun* m = zv::appendCluster(zv::MOVED, b, arena);
  EXPECT_TRUE(log.contains("$error dummy cluster1 "));
  EXPECT_EQ(runsOf(m).size(), 4u);  // used as it is
  zv::appendCluster(a, zv::MOVED, arena);
  EXPECT_TRUE(log.contains("$error dummy cluster2 "));
}

TEST(Runs, RunListStats) {
  const zv::RunStats none = zv::runListStats(nullptr);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.sum, 0u);
  EXPECT_EQ(none.firstLcn, -1);
  const ClusterRun l[] = {{7, 0xFFFFFFF0u}, {9, 0x20}, kEnd};
  const zv::RunStats s = zv::runListStats(l);
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(s.sum, 0x10u);  // a 32-bit sum
  EXPECT_EQ(s.firstLcn, 7);
  const ClusterRun empty[] = {kEnd};
  EXPECT_EQ(zv::runListStats(empty).firstLcn, -1);
  LogCapture log;
  EXPECT_EQ(zv::runListStats(zv::MOVED).count, 1u);
  EXPECT_TRUE(log.contains("internal error"));
}

// A small tree (flags: directories 5, 20, 21, 22): root 5; directory 20 in the root (2 clusters of index); 21 in 20;
// 22 in 21; file 30 (10 clusters) in the root; file 31 (7) in 21; file 32 (3) in 20
// with a hard link in 22; a stream of 4 clusters on file 30.
struct Tree {
  TestSlot s{64};
  ClusterRun index[2] = {{100, 2}, kEnd};
  ClusterRun ten[2] = {{200, 10}, kEnd};
  ClusterRun seven[2] = {{300, 7}, kEnd};
  ClusterRun three[2] = {{400, 3}, kEnd};
  ClusterRun four[2] = {{500, 4}, kEnd};
  Tree() {
    auto set = [&](uint32_t r, uint32_t parent, const ClusterRun* runs = nullptr) {
      s[r].parentRecord = parent;
      s[r].runs = runs;
      s[r].baseRecord = -1;
      s[r].name = u"x";
    };
    set(5, 5);
    set(20, 5);
    set(21, 20);
    set(22, 21);
    for (uint32_t d : {5, 20, 21, 22}) s[d].flags = zv::ENTRY_DIRECTORY;
    set(30, 5, ten);
    set(31, 21, seven);
    set(32, 20, three);
    MftEntry idx{};
    idx.runs = index;
    idx.parentRecord = 5;
    zv::appendSubEntry(s[20], idx, *s.slot.arena);
    MftEntry link{};
    link.parentRecord = 22;
    link.marks = zv::MARK_HARDLINK;
    zv::appendSubEntry(s[32], link, *s.slot.arena);
    MftEntry stream{};
    stream.runs = four;
    zv::appendSubEntry(s[30], stream, *s.slot.arena);
  }
};

TEST(Runs, EntryClusterSum) {
  Tree t;
  EXPECT_EQ(zv::entryClusterSum(t.s.slot.entries, 30, -1), 10u);
  EXPECT_EQ(zv::entryClusterSum(t.s.slot.entries, 30, 0), 4u);  // the stream's own
  EXPECT_EQ(zv::entryClusterSum(t.s.slot.entries, 32, 0), 3u);  // a hard link counts the file
  LogCapture log;
  EXPECT_EQ(zv::entryClusterSum(t.s.slot.entries, 32, 1), 0u);
  EXPECT_TRUE(log.contains("debugbreak"));
}

TEST(Runs, DirectoryTotals) {
  Tree t;
  LogCapture log;
  zv::calcUsedCluster1(t.s.slot);
  ASSERT_NE(t.s.slot.dirTotals, nullptr);
  struct {
    uint32_t record, direct, tree;
  } expected[] = {
      {5, 2 + 14 + 0, 2 + 14 + 7 + 3},  // dir 20's index, file 30 with its stream; 31 and 32 below
      {20, 3, 3 + 7},                   // file 32; 31 below via 21 (the link in 22 does not climb)
      {21, 7, 7},
      {22, 3, 3},  // the hard link only
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.record);
    const zv::DirTotals* d = t.s.slot.dirTotals->find(e.record);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->directClusters, e.direct);
    EXPECT_EQ(d->treeClusters, e.tree);
  }
  // Files have none, nor do records outside the table.
  for (uint32_t r : {0u, 30u, 32u, 63u, 64u, 1000u}) EXPECT_EQ(t.s.slot.dirTotals->find(r), nullptr) << r;
  EXPECT_EQ(t.s.slot.dirTotals->directories(), 4u);
  EXPECT_TRUE(log.lines().empty()) << log.all();
  // Built once.
  t.s.slot.dirTotals->find(5)->treeClusters = 12345;
  zv::calcUsedCluster1(t.s.slot);
  EXPECT_EQ(t.s.slot.dirTotals->find(5)->treeClusters, 12345u);
}

TEST(Runs, DamagedParentChains) {
  Tree t;
  ClusterRun one[2] = {{600, 1}, kEnd};
  t.s[40].parentRecord = 41;  // 40 and 41 are each other's parent
  t.s[41].parentRecord = 40;
  t.s[42].parentRecord = 40;
  t.s[42].runs = one;
  for (uint32_t d : {40, 41, 43}) t.s[d].flags = zv::ENTRY_DIRECTORY;
  t.s[43].parentRecord = 9999;  // outside the table
  t.s[43].runs = one;
  t.s[44].parentRecord = 43;
  t.s[44].runs = one;
  LogCapture log;
  zv::calcUsedCluster1(t.s.slot);
  EXPECT_EQ(log.count("debugbreak"), 3u) << log.all();  // the loop, 43's parent twice
  EXPECT_EQ(t.s.slot.dirTotals->find(40)->directClusters, 1u);
  EXPECT_EQ(t.s.slot.dirTotals->find(43)->directClusters, 1u);
  EXPECT_EQ(t.s.slot.dirTotals->find(5)->treeClusters, 2u + 14 + 7 + 3);  // the root is not touched
}

TEST(Runs, CalcUsedClusterStopsAtFirstFreeSlot) {
  zv::VolumeInfo slots[zv::kVolumeSlots];
  for (int i = 0; i < 2; ++i) {
    slots[i].volumeName = "v";
    slots[i].entryCount = 8;
    slots[i].entries = zv::allocEntries(8);
  }
  slots[1].volumeName.clear();
  zv::calcUsedCluster(slots);
  EXPECT_NE(slots[0].dirTotals, nullptr);
  EXPECT_EQ(slots[1].dirTotals, nullptr);
  for (auto& s : slots) {
    s.volumeName = "v";
    zv::freeMFT1(s);
  }
}

}  // namespace
