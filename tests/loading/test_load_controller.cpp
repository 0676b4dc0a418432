// The load controller with stand-in volume steps: the order of the workers per
// disk, stop, failure, and the end of a load whose worker ignores the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/failure_boxes.h"
#include "app/zv_messages.h"
#include "catalogue/load_options.h"
#include "drives/volume_info.h"
#include "kvlib/msgbox.h"
#include "kvlib/outfile.h"
#include "loading/load_controller.h"
#include "loading/progress.h"
#include "support/test_files.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

LoadOptions withParallelLoad(bool parallel) {
  LoadOptions o;
  o.parallelLoad = parallel;
  o.sinks.errors = &messageBoxErrors();
  return o;
}

struct Span {
  Clock::time_point start, end;
  int calls = 0;
};

// Records when each volume was read; every volume gets a small entry table.
struct Recorder {
  std::mutex m;
  std::map<std::string, Span> spans;
  std::map<std::string, int> modified;

  LoadHooks hooks(std::map<std::string, int64_t> disks, std::chrono::milliseconds readTime) {
    LoadHooks h;
    h.diskPoll = 5ms;
    h.diskOf = [disks](const std::string& name) {
      auto it = disks.find(name);
      return it == disks.end() ? int64_t(-1) : it->second;
    };
    h.processVolume = [this, readTime](VolumeInfo& slot, const LoadOptions&) {
      const auto start = Clock::now();
      // A solid-state volume gives its disk free once opened, as ProcessVolume does.
      if (slot.volumeName.rfind("/ssd", 0) == 0) slot.unitNumber = -1;
      std::this_thread::sleep_for(readTime);
      slot.entryCount = 16;
      slot.entries = allocEntries(slot.entryCount);
      std::lock_guard lock(m);
      Span& s = spans[slot.volumeName];
      s.start = start;
      s.end = Clock::now();
      ++s.calls;
      return slot.entries != nullptr;
    };
    h.modifyMFT = [this](VolumeInfo& slot, const LoadOptions&) {
      std::lock_guard lock(m);
      ++modified[slot.volumeName];
    };
    return h;
  }
};

LoadUi quietUi(int stopAtTick = -1) {
  LoadUi ui;
  ui.period = 10ms;
  auto ticks = std::make_shared<int>(0);
  ui.tick = [ticks, stopAtTick] {
    (void)drainProgress();
    return stopAtTick >= 0 && ++*ticks >= stopAtTick;
  };
  return ui;
}

bool catalogueEmpty() {
  for (int i = 0; i < kVolumeSlots; ++i)
    if (volumeSlots()[i].inUse() || volumeSlots()[i].entries) return false;
  return true;
}

class LoadController : public ::testing::Test {
 protected:
  void SetUp() override {
    initVolumeSlots();
    installMessageTexts();
  }
  void TearDown() override {
    freeMFT(volumeSlots());
    clearProgressQueue();
    kv::setMessageBoxPresenter({});
  }
};

TEST_F(LoadController, VolumesOfOneDiskLoadInTurnOthersAtOnce) {
  Recorder rec;
  // /a and /b share disk 8, /c is on disk 9, /d has no known disk, the two /ssd
  // volumes share a solid-state disk.
  const LoadOutcome out = readMFTAll(volumeSlots(), {"/a", "/b", "/c", "/d", "/ssd1", "/ssd2"}, withParallelLoad(true),
                                     quietUi(),
                                     rec.hooks({{"/a", 8}, {"/b", 8}, {"/c", 9}, {"/ssd1", 10}, {"/ssd2", 10}}, 150ms));
  ASSERT_TRUE(out.loaded);
  EXPECT_FALSE(out.failed);
  EXPECT_FALSE(out.stopped);
  EXPECT_GE(rec.spans["/b"].start, rec.spans["/a"].end);  // after /a, including its post-processing
  EXPECT_LT(rec.spans["/c"].start, rec.spans["/a"].end);  // another disk: at the same time
  EXPECT_LT(rec.spans["/d"].start, rec.spans["/a"].end);  // unknown disk never waits
  EXPECT_LT(rec.spans["/ssd2"].start, rec.spans["/ssd1"].end);
  for (const char* n : {"/a", "/b", "/c", "/d", "/ssd1", "/ssd2"}) EXPECT_EQ(rec.modified[n], 1) << n;
  // The slots moved into the catalogue in drive order, with their totals.
  const std::vector<std::string> drives{"/a", "/b", "/c", "/d", "/ssd1", "/ssd2"};
  for (int i = 0; i < 6; ++i) {
    const VolumeInfo& slot = volumeSlots()[i];
    EXPECT_EQ(slot.volumeName, drives[size_t(i)]);
    EXPECT_EQ(slot.entryCount, 16u);
    EXPECT_NE(slot.dirTotals, nullptr);
  }
  EXPECT_FALSE(volumeSlots()[6].inUse());
  EXPECT_EQ(getLoadedDrives(), drives);
}

// A load fills the catalogue it is handed and no other: what the global one
// holds stays.
TEST_F(LoadController, LoadFillsTheCatalogueItIsHanded) {
  volumeSlots()[0].volumeName = "/kept";
  auto own = std::make_unique<VolumeInfo[]>(kVolumeSlots);
  Recorder rec;
  const LoadOutcome out = readMFTAll(own.get(), {"/a", "/b"}, withParallelLoad(true), quietUi(), rec.hooks({}, 1ms));
  ASSERT_TRUE(out.loaded);
  EXPECT_EQ(own[0].volumeName, "/a");
  EXPECT_EQ(own[1].volumeName, "/b");
  EXPECT_NE(own[1].dirTotals, nullptr);
  EXPECT_EQ(volumeSlots()[0].volumeName, "/kept");
  EXPECT_FALSE(volumeSlots()[1].inUse());
  freeMFT(own.get());
  volumeSlots()[0].volumeName.clear();
}

TEST_F(LoadController, WithoutParallelLoadingEveryVolumeWaits) {
  Recorder rec;
  const LoadOutcome out = readMFTAll(volumeSlots(), {"c:", "/x"}, withParallelLoad(false), quietUi(),
                                     rec.hooks({{"c:", 1}, {"/x", 2}}, 100ms));
  ASSERT_TRUE(out.loaded);
  EXPECT_EQ(volumeSlots()[0].volumeName, "C:");  // a letter drive is stored in upper case
  EXPECT_GE(rec.spans["/x"].start, rec.spans["C:"].end);
}

// A file loaded as a volume, however it was named (the drive list adds images
// while the window runs), is never opened as an output afterwards.
TEST_F(LoadController, LoadedFilesAreNeverOutputs) {
  const std::string dir = zvtest::testTmp();
  const std::string image = dir + "/added.img";
  std::ofstream(image) << std::string(4096, 'x');  // no boot sector: refused by identity
  Recorder rec;
  const LoadOutcome out = readMFTAll(volumeSlots(), {image + "@1"}, withParallelLoad(false), quietUi(),
                                     rec.hooks({}, 1ms));
  ASSERT_TRUE(out.started);
  kv::OsError error;
  bool refused = false;
  EXPECT_EQ(kv::openOutputFile(dir + "/./added.img", "w", &error, &refused), nullptr);
  EXPECT_TRUE(refused);
  EXPECT_NE(error.text().find("which is being read"), std::string::npos) << error.text();
  EXPECT_EQ(zvtest::readWholeFile(image), std::string(4096, 'x'));
}

TEST_F(LoadController, EmptyDriveListKeepsTheCatalogue) {
  volumeSlots()[0].volumeName = "/kept";
  const LoadOutcome out = readMFTAll(volumeSlots(), {}, withParallelLoad(false), quietUi(), {});
  EXPECT_FALSE(out.started);
  EXPECT_EQ(volumeSlots()[0].volumeName, "/kept");
}

TEST_F(LoadController, FailedVolumeEmptiesTheCatalogue) {
  volumeSlots()[0].volumeName = "/previous";  // released when the load starts
  Recorder rec;
  LoadHooks hooks = rec.hooks({{"/a", 1}, {"/bad", 1}, {"/c", 1}}, 20ms);
  auto good = hooks.processVolume;
  hooks.processVolume = [good](VolumeInfo& slot, const LoadOptions& o) {
    if (slot.volumeName != "/bad") return good(slot, o);
    kv::errorMessageBox(kv::OsError::because("no NTFS boot sector"), "cannot read " + slot.volumeName);
    return false;
  };
  std::vector<std::string> boxes;
  kv::setMessageBoxPresenter([&](const std::string&, const std::string& text) {
    boxes.push_back(text);
    return 1;
  });
  const LoadOutcome out = readMFTAll(volumeSlots(), {"/a", "/bad", "/c"}, withParallelLoad(true), quietUi(), hooks);
  EXPECT_TRUE(out.failed);
  EXPECT_FALSE(out.loaded);
  // The others on the same disk still ran: the failed one released its disk.
  EXPECT_EQ(rec.spans["/a"].calls, 1);
  EXPECT_EQ(rec.spans["/c"].calls, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("no NTFS boot sector"), std::string::npos);
  EXPECT_TRUE(catalogueEmpty());
  EXPECT_EQ(out.failedVolumes, std::vector<std::string>{"/bad"});

  // Keeping what loaded: the others move up over the failed one, in their order.
  LoadOptions keep = withParallelLoad(true);
  keep.keepLoadedOnFailure = true;
  const LoadOutcome kept = readMFTAll(volumeSlots(), {"/a", "/bad", "/c"}, keep, quietUi(), hooks);
  EXPECT_TRUE(kept.failed);
  EXPECT_TRUE(kept.loaded);
  EXPECT_EQ(kept.failedVolumes, std::vector<std::string>{"/bad"});
  EXPECT_EQ(volumeSlots()[0].volumeName, "/a");
  EXPECT_EQ(volumeSlots()[1].volumeName, "/c");
  EXPECT_NE(volumeSlots()[1].entries, nullptr);
  EXPECT_FALSE(volumeSlots()[2].inUse());
}

TEST_F(LoadController, StopWhileReadingAndWaitingReleasesEverything) {
  std::atomic<int> waitingCalls{0};
  LoadHooks hooks;
  hooks.diskPoll = 5ms;
  hooks.diskOf = [](const std::string&) { return int64_t(3); };  // one disk
  hooks.modifyMFT = [](VolumeInfo&, const LoadOptions&) {};
  hooks.processVolume = [&](VolumeInfo& slot, const LoadOptions&) {
    if (slot.volumeName != "/reading") {
      ++waitingCalls;
      return true;
    }
    slot.entryCount = 4;
    slot.entries = allocEntries(4);
    while (!stopRequested.load()) std::this_thread::sleep_for(2ms);
    return false;  // as ProcessVolume after a stop
  };
  const auto t0 = Clock::now();
  const LoadOutcome out = readMFTAll(volumeSlots(), {"/reading", "/waiting"}, withParallelLoad(true), quietUi(3),
                                     hooks);
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_TRUE(out.stopped);
  EXPECT_FALSE(out.loaded);
  EXPECT_EQ(out.abandoned, 0);
  EXPECT_EQ(waitingCalls.load(), 0);  // the waiting worker ended without reading
  EXPECT_TRUE(catalogueEmpty());
  EXPECT_EQ(loadWorkersAlive(), 0);
}

TEST_F(LoadController, WorkerIgnoringTheStopIsAbandonedAndCleansUpLater) {
  std::atomic<bool> release{false};
  std::atomic<bool> stuck{false};
  LoadHooks stubborn;
  stubborn.stopTimeout = 200ms;
  stubborn.diskOf = [](const std::string&) { return int64_t(-1); };
  stubborn.modifyMFT = [](VolumeInfo&, const LoadOptions&) {};
  stubborn.processVolume = [&](VolumeInfo& slot, const LoadOptions&) {
    slot.entryCount = 4;
    slot.entries = allocEntries(4);
    if (slot.volumeName == "/stuck") {
      stuck = true;
      while (!release.load()) std::this_thread::sleep_for(2ms);  // deaf to stopRequested
    }
    return true;
  };
  std::vector<std::string> boxes;
  kv::setMessageBoxPresenter([&](const std::string&, const std::string& text) {
    boxes.push_back(text);
    return 1;
  });

  const auto t0 = Clock::now();
  // The stop comes once the stuck worker is inside its volume, however slowly the
  // machine starts it.
  LoadUi stopWhenStuck = quietUi();
  stopWhenStuck.tick = [&stuck] {
    (void)drainProgress();
    return stuck.load();
  };
  LoadOutcome out = readMFTAll(volumeSlots(), {"/quick", "/stuck"}, withParallelLoad(true), stopWhenStuck, stubborn);
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_EQ(out.abandoned, 1);
  EXPECT_TRUE(out.failed);
  EXPECT_FALSE(out.loaded);
  EXPECT_TRUE(catalogueEmpty());  // nothing of the load is shown
  EXPECT_EQ(loadWorkersAlive(), 1);

  // A new load while the abandoned worker still runs does not start.
  LoadHooks quick = stubborn;
  quick.stopTimeout = 50ms;
  quick.processVolume = [](VolumeInfo& slot, const LoadOptions&) {
    slot.entryCount = 2;
    slot.entries = allocEntries(2);
    return true;
  };
  out = readMFTAll(volumeSlots(), {"/next"}, withParallelLoad(true), quietUi(), quick);
  EXPECT_FALSE(out.started);
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(catalogueEmpty());

  // Once it returns (here 100 ms into the next load's wait), the next load runs.
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    release = true;
  });
  quick.stopTimeout = 5s;
  out = readMFTAll(volumeSlots(), {"/next"}, withParallelLoad(true), quietUi(), quick);
  releaser.join();
  EXPECT_TRUE(out.loaded);
  EXPECT_EQ(loadWorkersAlive(), 0);
  EXPECT_EQ(volumeSlots()[0].volumeName, "/next");
}

TEST_F(LoadController, RowsGetTheirStatusFromTheQueue) {
  // The end of every worker is queued for its row, failed or not.
  LoadHooks hooks;
  hooks.diskOf = [](const std::string&) { return int64_t(-1); };
  hooks.processVolume = [](VolumeInfo& slot, const LoadOptions&) { return slot.volumeName == "/ok"; };
  // Long enough for a tick to drain "analyze MFT" before the end text replaces it.
  hooks.modifyMFT = [](VolumeInfo&, const LoadOptions&) { std::this_thread::sleep_for(50ms); };
  std::vector<ProgressRecord> seen;
  LoadUi ui;
  ui.period = 5ms;
  ui.tick = [&] {
    for (ProgressRecord& r : drainProgress()) seen.push_back(std::move(r));
    return false;
  };
  kv::setMessageBoxPresenter([](const std::string&, const std::string&) { return 1; });
  (void)readMFTAll(volumeSlots(), {"/ok", "/fails"}, withParallelLoad(false), ui, hooks);
  bool analyze = false, end0 = false, end1 = false;
  for (const ProgressRecord& r : seen) {
    if (!r.text) continue;
    if (r.slot == 0 && *r.text == "analyze MFT") analyze = true;
    if (r.text->empty()) {
      (r.slot == 0 ? end0 : end1) = true;
      EXPECT_EQ(r.end, r.slot == 0 ? ProgressEnd::Done : ProgressEnd::Failed) << r.slot;
    }
  }
  EXPECT_TRUE(analyze);
  EXPECT_TRUE(end0);
  EXPECT_TRUE(end1);
}

TEST(MoveSlotContents, CoversEveryField) {
  // A field added to VolumeInfo must be moved by moveSlotContents too; this size
  // is the layout it knows.
  EXPECT_EQ(sizeof(VolumeInfo), 304u) << "update moveSlotContents for the new VolumeInfo field";
  VolumeInfo from, to;
  from.volumeName = "/v";
  from.devicePath = "/dev/v";
  from.entryCount = 3;
  from.entries = allocEntries(3);
  from.arena = std::make_unique<kv::allocfixeddata>();
  from.ntfsData.BytesPerCluster = 4096;
  from.maxLcn = 77;
  from.totalTime = 1.5;
  from.unreadRecords = 9;
  from.cutPaths = 6;
  from.dumpedRecord = 4;
  from.holdsPaths = true;
  from.orphanFolder = 3;
  from.sequences.reset(new uint16_t[3]());
  from.scanTime = 123;
  from.savedScan = std::make_unique<SavedScanOrigin>();
  moveSlotContents(to, from);
  EXPECT_EQ(to.scanTime, 123u);
  EXPECT_NE(to.savedScan, nullptr);
  EXPECT_EQ(to.unreadRecords, 9u);
  EXPECT_EQ(to.cutPaths, 6u);
  EXPECT_TRUE(to.holdsPaths);
  EXPECT_EQ(to.orphanFolder, 3u);
  EXPECT_NE(to.sequences, nullptr);
  EXPECT_EQ(to.dumpedRecord, 4);
  EXPECT_EQ(to.volumeName, "/v");
  EXPECT_EQ(to.devicePath, "/dev/v");
  EXPECT_EQ(to.entryCount, 3u);
  EXPECT_NE(to.entries, nullptr);
  EXPECT_NE(to.arena, nullptr);
  EXPECT_EQ(to.bytesPerCluster(), 4096u);
  EXPECT_EQ(to.maxLcn, 77);
  EXPECT_EQ(to.totalTime, 1.5);
  EXPECT_FALSE(from.inUse());
  EXPECT_EQ(from.entries, nullptr);
  freeMFT1(to);
}

}  // namespace
}  // namespace zv
