// Release of the catalogue slots: what is freed, what the slot reads as afterwards,
// and the debug-log lines about nameless entries that still hold data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/store.h"
#include "support/log_capture.h"

namespace {

// The entries below hold a bare pointer to this constant array, which ends at its kRunEnd element,
// so a release must drop the pointer without freeing it.
const zv::ClusterRun kRuns[] = {{10, 1}, {zv::kRunEnd, 0}};

// Puts a slot in the state a release has to undo: both names, arena, entry table, totals and
// figures are all set. Record 5 is marked in the totals, so count has to be above 5; the smallest
// used here is 10.
void fill(zv::VolumeInfo& s, const char* name, uint32_t count) {
  s.volumeName = name;
  s.devicePath = std::string("/dev/") + name;
  s.arena = std::make_unique<kv::allocfixeddata>();
  s.ntfsData.BytesPerCluster = 4096;
  s.maxLcn = 1000;
  s.entryCount = count;
  s.entries = zv::allocEntries(count);
  s.dirTotals = std::make_unique<zv::DirTotalsTable>(count);
  s.dirTotals->mark(5);
  s.dirTotals->finish();
}

void expectEmpty(const zv::VolumeInfo& s) {
  EXPECT_FALSE(s.inUse());
  EXPECT_TRUE(s.devicePath.empty());
  EXPECT_EQ(s.entries, nullptr);
  EXPECT_EQ(s.arena, nullptr);
  EXPECT_EQ(s.dirTotals, nullptr);
  EXPECT_EQ(s.entryCount, 0u);
  EXPECT_EQ(s.maxLcn, 0);
  EXPECT_EQ(s.ntfsData.BytesPerCluster, 0u);
}

TEST(Store, SlotsAndEntries) {
  zv::initVolumeSlots();
  zv::VolumeInfo* slots = zv::volumeSlots();
  for (int i = 0; i < zv::kVolumeSlots; ++i) EXPECT_EQ(slots[i].slotIndex, i);
  EXPECT_FALSE(slots[0].inUse());

  zv::MftEntry* e = zv::allocEntries(1000);
  ASSERT_NE(e, nullptr);
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(e[i].name == nullptr && e[i].subEntries == nullptr && e[i].baseRecord == 0);
  // Appended one by one, the array keeps its order as it grows (room 1, 2, 4, 8);
  // a piece appended at once to an empty entry gets room for just that piece.
  kv::allocfixeddata arena;
  for (uint64_t i = 0; i < 5; ++i) {
    zv::MftEntry sub{};
    // dataSize serves as a tag, so that the order can be read back after the array has moved to
    // larger rooms.
    sub.dataSize = i;
    ASSERT_TRUE(zv::appendSubEntry(e[3], sub, arena));
  }
  ASSERT_NE(e[3].subEntries, nullptr);
  std::vector<uint64_t> sizes;
  for (const zv::MftEntry& s : *e[3].subEntries) sizes.push_back(s.dataSize);
  EXPECT_EQ(sizes, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(e[3].subEntries->room(), 8u);
  const zv::MftEntry three[3] = {};
  ASSERT_TRUE(zv::appendSubEntries(e[4], three, arena));
  EXPECT_EQ(e[4].subEntries->size(), 3u);
  EXPECT_EQ(e[4].subEntries->room(), 3u);
  // Entries come from allocEntries as plain memory and go back with free(), which runs no
  // destructors.
  free(e);
}

TEST(Store, ReleaseOneSlot) {
  // The flag is global and silences the reports about nameless entries, so it must be down before
  // their lines can be expected.
  zv::stopRequested = false;
  zv::VolumeInfo s;
  fill(s, "sdb1", 100);
  // Entry 7 has runs and a sub-entry but also a name, so it must stay out of the log. Entry 8 has
  // only runs and gives "valid 8 "; entry 9 has only a sub-entry and gives "validstream 9 ".
  s.entries[7].name = u"named";
  s.entries[7].runs = kRuns;
  s.entries[8].runs = kRuns;  // nameless with runs
  zv::appendSubEntry(s.entries[9], zv::MftEntry{}, *s.arena);
  zv::appendSubEntry(s.entries[7], zv::MftEntry{}, *s.arena);
  zvtest::LogCapture log(true);
  zv::freeMFT1(s);
  expectEmpty(s);
  // Stops the test before the indexing below could run past a short log; the exact count is
  // checked at the end.
  ASSERT_GE(log.lines().size(), 6u);
  // rfind with position 0 tests for a prefix, as the memory figure after it varies from run to
  // run.
  EXPECT_EQ(log.lines()[0].rfind("free start memory=", 0), 0u);
  EXPECT_EQ(log.lines()[1], "free sdb1 ");
  EXPECT_EQ(log.lines()[2], " f2 ");
  EXPECT_EQ(log.lines()[3], "valid 8 ");
  EXPECT_EQ(log.lines()[4], "validstream 9 ");
  EXPECT_EQ(log.lines().back().rfind("free end memory=", 0), 0u);
  EXPECT_EQ(log.lines().size(), 6u);
}

TEST(Store, ReleaseSlotWithoutEntries) {
  zv::VolumeInfo s;
  s.volumeName = "sdc1";
  s.devicePath = "/dev/sdc1";
  s.arena = std::make_unique<kv::allocfixeddata>();
  // A loop that trusted this count would walk five entries from a null pointer.
  s.entryCount = 5;  // set although the table was never made
  zvtest::LogCapture log(true);
  zv::freeMFT1(s);
  expectEmpty(s);
  // Without a table the release ends before its " f2 " and "free end" lines, yet the slot must
  // still read as empty.
  EXPECT_EQ(log.countStarting(" f2 "), 0u);
  EXPECT_EQ(log.countStarting("free end"), 0u);
}

TEST(Store, OrphanReportsAreCapped) {
  struct Case {
    const char* label;
    bool stop;
    size_t lines;
  } cases[] = {{"capped at 100", false, 100}, {"none after a stop", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zv::stopRequested = c.stop;
    zv::VolumeInfo s;
    fill(s, "big", 100000);
    // Runs go to records 0, 400, up to 79600, and sub-entries to 1, 401, up to 19601, so no record
    // has both and 250 could be reported.
    for (uint32_t r = 0; r < 200; ++r) s.entries[r * 400].runs = kRuns;
    for (uint32_t r = 0; r < 50; ++r) zv::appendSubEntry(s.entries[r * 400 + 1], zv::MftEntry{}, *s.arena);
    zvtest::LogCapture log(true);
    zv::freeMFT1(s);
    // The prefix "valid" also matches "validstream", so the limit of 100 covers both kinds
    // together.
    EXPECT_EQ(log.countStarting("valid"), c.lines);
    expectEmpty(s);
  }
  zv::stopRequested = false;
}

TEST(Store, FreeMftStopsAtFirstEmptySlot) {
  std::vector<zv::VolumeInfo> slots(zv::kVolumeSlots);
  zvtest::LogCapture log(true);
  zv::freeMFT(slots.data());
  EXPECT_TRUE(log.lines().empty());  // slot 0 empty: nothing released

  fill(slots[0], "a", 10);
  fill(slots[1], "b", 10);
  fill(slots[3], "d", 10);  // after a gap: not reached
  zv::freeMFT(slots.data());
  expectEmpty(slots[0]);
  expectEmpty(slots[1]);
  EXPECT_TRUE(slots[3].inUse());
  EXPECT_EQ(log.countStarting("free a "), 1u);
  EXPECT_EQ(log.countStarting("free b "), 1u);
  // freeMFT1 works on the one slot it is given, so it can clear the slot that the gap kept out of
  // reach.
  zv::freeMFT1(slots[3]);
}

}  // namespace
