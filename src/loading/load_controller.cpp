#include "loading/load_controller.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "catalogue/paths.h"
#include "catalogue/saved_scan.h"
#include "drives/disk_group.h"
#include "drives/volume_info.h"
#include "kvlib/arena.h"
#include "kvlib/debuglog.h"
#include "kvlib/msgbox.h"
#include "kvlib/outfile.h"
#include "kvlib/profiler.h"
#include "kvlib/ticks.h"
#include "loading/progress.h"
#include "volume/device_open.h"
#include "catalogue/runs.h"
#include "volume/process_volume.h"
#include "volume/saved_scan_drive.h"
#include "volume/shadow_copies.h"
#include "volume/volume_access.h"

namespace zv {

std::atomic<bool> loadFailed{false};

namespace {

// Abandoned workers that have not yet returned (see the header).
std::atomic<int> abandonedAlive{0};

constexpr const char* kMsgPreviousLoadRunning = "前回の読み込みがまだ終了していないため、読み込みを開始できません。";

// One load: the private slot table the workers fill, and who has ended. Shared by
// the controller and every worker; the last one to let go frees it.
struct LoadSession {
  VolumeInfo slots[kVolumeSlots];
  int count = 0;
  LoadOptions options;
  LoadHooks hooks;
  std::mutex mutex;                 // guards done and abandoned
  std::condition_variable changed;  // a worker has ended
  bool done[kVolumeSlots] = {};
  bool abandoned[kVolumeSlots] = {};
  bool failed[kVolumeSlots] = {};  // written by the worker before done, under mutex
};

void logMemory(const char* format) {
  ZV_DLOG(format, static_cast<unsigned long long>(kv::getUsedMemorySize64(0) >> 20),
          static_cast<unsigned long long>(kv::getUsedMemorySize64(1) >> 20));
}

double seconds(uint64_t ticks) { return double(ticks) / kv::kTicksPerSecond; }

// Waits until no earlier slot of the same disk is loading. False when a stop came
// first. Only the atomic unit numbers of the earlier slots are read: their other
// fields belong to their workers.
bool waitForDisk(LoadSession& s, int k) {
  const int32_t own = s.slots[k].unitNumber.load();
  for (;;) {
    bool busy = false;
    for (int j = 0; j < k; ++j) {
      if (stopRequested.load()) return false;
      if (own >= 0 && s.slots[j].unitNumber.load() == own) {
        busy = true;
        break;
      }
    }
    if (!busy) return true;
    std::this_thread::sleep_for(s.hooks.diskPoll);
  }
}

// A saved scan's catalogue, complete as it was saved: no completion steps follow.
bool openSavedScan(LoadSession& s, VolumeInfo& slot, const std::string& path, uint32_t index) {
  std::string error;
  if (loadSavedScan(path, index, slot, error)) return true;
  ZV_DLOG("%s: %s ", slot.volumeName, error);
  s.options.sinks.reportFailure(slot, {LoadFailure::Kind::CannotOpenVolume, kv::OsError::because(error)});
  return false;
}

// True when the volume was read.
bool readVolume(LoadSession& s, VolumeInfo& slot) {
  logMemory("readStart memory=%lluMB peak=%lluMB ");
  const uint64_t t0 = kv::GetTickCount2();
  ZV_DLOG("th1 ");
  bool ok = false;
  std::string scanPath;
  uint32_t scanIndex = 0;
  try {
    if (!s.hooks.processVolume && savedScanDrive(slot.devicePath, scanPath, scanIndex)) {
      ok = openSavedScan(s, slot, scanPath, scanIndex);
      slot.totalTime = seconds(kv::GetTickCount2() - t0);
      if (!ok) loadFailed = true;
      return ok;
    }
    // While udisks2 waits for polkit's password dialog, the row says so.
    struct WaitNote {
      explicit WaitNote(int32_t index) {
        setAccessWaitNote([index] { progressMessage(index, loadTexts().waitAuthenticationMFT); });
      }
      ~WaitNote() { setAccessWaitNote({}); }
    } waitNote(slot.slotIndex);
    ok = s.hooks.processVolume ? s.hooks.processVolume(slot, s.options) : ProcessVolume(slot, s.options);
    if (ok) {
      ZV_DLOG("th2 ");
      const uint64_t t1 = kv::GetTickCount2();
      logMemory("ProcessVol memory=%lluMB peak=%lluMB ");
      if (!stopRequested.load()) {
        progressMessage(slot.slotIndex, loadTexts().analyzeMFT);
        if (s.hooks.modifyMFT) s.hooks.modifyMFT(slot, s.options);
        else modifyMFT(slot, s.options);
      }
      const uint64_t t2 = kv::GetTickCount2();
      slot.modifyTime = seconds(t2 - t1);
      slot.totalTime = seconds(t2 - t0);
      ZV_DLOG("processVolume=%d modifyMFT=%d ", int(t1 - t0), int(t2 - t1));
      ZV_DLOG("\n%s\n", slot.volumeName);
      ZV_DLOG("読み込み時間        %f(%f)\n", slot.readTime, slot.readTime - slot.readSleepTime);
      ZV_DLOG("読み込み時間(Sleep) %f\n", slot.readSleepTime);
      ZV_DLOG("処理時間            %f(%f)\n", slot.processTime, slot.processTime - slot.processSleepTime);
      ZV_DLOG("処理時間(Sleep)     %f\n", slot.processSleepTime);
      ZV_DLOG("後処理時間          %f\n", slot.modifyTime);
      ZV_DLOG("総処理時間          %f\n", slot.totalTime);
    }
  } catch (const std::bad_alloc&) {
    // Growing a sub-entry list or a path may run out of memory on a huge volume:
    // the volume fails like any other instead of ending the program.
    s.options.sinks.reportFailure(slot, {LoadFailure::Kind::NoMemory, {}, 0});
    ok = false;
  } catch (const std::exception& e) {
    s.options.sinks.reportFailure(slot, {LoadFailure::Kind::Unexpected, kv::OsError::because(e.what())});
    ok = false;
  }
  if (!ok) loadFailed = true;
  return ok;
}

// The worker of slot k.
void loadingMFTThread(std::shared_ptr<LoadSession> s, int k) {
  ZV_PROFILE("loadingMFTThread");
  VolumeInfo& slot = s->slots[k];
  // A worker that waited for its disk until a stop came has not failed.
  const bool failed = waitForDisk(*s, k) && !readVolume(*s, slot);
  // Release the disk.
  slot.unitNumber = -1;
  ZV_DLOG("th4 ");
  bool ownFree;
  {
    std::lock_guard lock(s->mutex);
    s->done[k] = true;
    s->failed[k] = failed;
    ownFree = s->abandoned[k];
  }
  s->changed.notify_all();
  if (ownFree) {
    // The controller gave this slot up: nobody else touches it any more.
    ZV_DLOG("abandoned worker %d returned ", k);
    freeMFT1(slot);
    abandonedAlive.fetch_sub(1);
  }
}

struct Worker {
  std::thread thread;
  bool live = false;
};

void releaseSlots(LoadSession& s) {
  for (int i = 0; i < s.count; ++i) {
    bool mine;
    {
      std::lock_guard lock(s.mutex);
      mine = !s.abandoned[i];
    }
    if (mine) freeMFT1(s.slots[i]);
  }
}

// The stop command: every worker is told to stop and waited for in slot order, at
// most stopTimeout each; one that does not end in time is abandoned.
int stopWorkers(LoadSession& s, Worker* workers) {
  int abandoned = 0;
  for (int k = 0; k < s.count; ++k) {
    if (!workers[k].live) continue;
    ZV_DLOG("thread end 処理");
    stopRequested = true;
    std::unique_lock lock(s.mutex);
    const bool ended = s.changed.wait_for(lock, s.hooks.stopTimeout, [&] { return s.done[k]; });
    if (ended) {
      lock.unlock();
      workers[k].thread.join();
    } else {
      ZV_DLOG("thread強制終了 ");
      s.abandoned[k] = true;
      abandonedAlive.fetch_add(1);
      lock.unlock();
      workers[k].thread.detach();
      ++abandoned;
    }
    ZV_DLOG("wait=%x ", ended ? 0u : 0x102u);
    workers[k].live = false;
  }
  ZV_DLOG("スレッド終了");
  return abandoned;
}

// Before a new load: workers abandoned by an earlier one must have returned, or
// they would read the new load's cleared stop flag and post into its rows.
bool waitForAbandonedWorkers(std::chrono::milliseconds timeout) {
  if (abandonedAlive.load() == 0) return true;
  stopRequested = true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (abandonedAlive.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return abandonedAlive.load() == 0;
}

std::string slotName(const std::string& drive) {
  std::string name = drive;
  if (name.size() >= 2 && name[1] == ':' && name[0] >= 'a' && name[0] <= 'z') name[0] = char(name[0] - 'a' + 'A');
  return name;
}

}  // namespace

int loadWorkersAlive() { return abandonedAlive.load(); }

void moveSlotContents(VolumeInfo& to, VolumeInfo& from) {
  to.unitNumber = from.unitNumber.load();
  to.volumeName = std::exchange(from.volumeName, {});
  to.ntfsData = std::exchange(from.ntfsData, {});
  to.devicePath = std::exchange(from.devicePath, {});
  to.entryCount = std::exchange(from.entryCount, 0);
  to.entries = std::exchange(from.entries, nullptr);
  to.maxLcn = std::exchange(from.maxLcn, 0);
  to.arena = std::move(from.arena);
  to.dirTotals = std::move(from.dirTotals);
  to.unreadRecords = std::exchange(from.unreadRecords, 0);
  to.cutPaths = std::exchange(from.cutPaths, 0);
  to.holdsPaths = std::exchange(from.holdsPaths, false);
  to.sequences = std::move(from.sequences);
  to.orphanFolder = std::exchange(from.orphanFolder, 0);
  to.dumpedRecord = std::exchange(from.dumpedRecord, -1);
  to.scanTime = std::exchange(from.scanTime, 0);
  to.savedScan = std::move(from.savedScan);
  to.readTime = std::exchange(from.readTime, 0);
  to.readSleepTime = std::exchange(from.readSleepTime, 0);
  to.processTime = std::exchange(from.processTime, 0);
  to.processSleepTime = std::exchange(from.processSleepTime, 0);
  to.modifyTime = std::exchange(from.modifyTime, 0);
  to.totalTime = std::exchange(from.totalTime, 0);
}

namespace {

// One slot per drive (at most kVolumeSlots), each with its arena, name and scan
// time; every file read as a volume is protected from becoming an output.
void prepareSlots(LoadSession& s, const std::vector<std::string>& drives) {
  for (int i = 0; i < kVolumeSlots; ++i) s.slots[i].slotIndex = i;
  s.count = int(std::min<size_t>(drives.size(), kVolumeSlots));
  for (int i = 0; i < s.count; ++i) {
    ZV_DLOG("readMFT %s ", drives[size_t(i)]);
    // A file read as a volume (also one added in the drive list) never becomes an output.
    kv::protectInputFile(driveFile(drives[size_t(i)]));
    VolumeInfo& slot = s.slots[i];
    slot.arena = std::make_unique<kv::allocfixeddata>(kv::allocfixeddata::kDefaultBlockSize);
    slot.volumeName = slotName(drives[size_t(i)]);
    slot.scanTime = fileTimeNow();
    getVolumeInfo(slot);
  }
}

// One worker thread per slot. A thread that cannot be started fails its volume.
void startWorkers(const std::shared_ptr<LoadSession>& session, Worker* workers) {
  LoadSession& s = *session;
  for (int k = 0; k < s.count; ++k) {
    try {
      workers[k].thread = std::thread(loadingMFTThread, session, k);
      workers[k].live = true;
    } catch (const std::system_error& e) {
      // No thread: the volume is not read, so the load must not count as done.
      ZV_DLOG("worker %d not started: %s ", k, e.what());
      s.slots[k].unitNumber = -1;
      loadFailed = true;
      s.failed[k] = true;
      progressEnded(k, ProgressEnd::Failed);
    }
  }
}

// Ticks the interface until every worker has ended (each ended worker joined and
// its end status queued), or until a stop is asked: then the workers are stopped
// (out.abandoned counts those that did not end in time) and the slots released.
// True after a stop.
bool watchWorkers(LoadSession& s, Worker* workers, const LoadUi& ui, uint64_t startTick, LoadOutcome& out) {
  for (;;) {
    {
      std::unique_lock lock(s.mutex);
      s.changed.wait_for(lock, ui.period);
    }
    bool allEnded = true;
    for (int k = 0; k < s.count; ++k) {
      if (!workers[k].live) continue;
      bool ended;
      {
        std::lock_guard lock(s.mutex);
        ended = s.done[k];
      }
      if (!ended) {
        allEnded = false;
        continue;
      }
      ZV_DLOG("timer内でthread終了 ");
      workers[k].thread.join();
      workers[k].live = false;
      const uint32_t unread = s.slots[k].unreadRecords;
      progressEnded(k,
                    s.failed[k] ? ProgressEnd::Failed
                    : unread    ? ProgressEnd::Incomplete
                                : ProgressEnd::Done,
                    unread);
    }
    const bool stopAsked = ui.tick ? ui.tick() : false;
    if (allEnded) {
      ZV_DLOG("全スレッド処理時間 %f\n", seconds(kv::GetTickCount2() - startTick));
      return false;
    }
    if (stopAsked || stopRequested.load()) {
      out.abandoned = stopWorkers(s, workers);
      releaseSlots(s);
      if (ui.tick) (void)ui.tick();
      return true;
    }
  }
}

// After the workers: the slots move into the catalogue (all of them, or with
// keepLoadedOnFailure after a failure those that were read), or are released.
void handOver(LoadSession& s, VolumeInfo* catalogue, const LoadOptions& options, bool stopped, LoadOutcome& out) {
  if (out.failed && !out.stopped)
    for (int i = 0; i < s.count; ++i)
      if (s.failed[i]) out.failedVolumes.push_back(s.slots[i].volumeName);
  if (out.failed && !out.stopped && options.keepLoadedOnFailure) {
    // Every worker has ended (none was abandoned without a stop): the volumes that
    // were read move up over the failed ones, in their order.
    int kept = 0;
    for (int i = 0; i < s.count; ++i) {
      if (s.failed[i]) {
        freeMFT1(s.slots[i]);
      } else {
        moveSlotContents(catalogue[kept++], s.slots[i]);
      }
    }
    calcUsedCluster(catalogue);
    out.loaded = kept > 0;
  } else if (out.stopped || out.failed) {
    if (!stopped) releaseSlots(s);
  } else {
    for (int i = 0; i < s.count; ++i) moveSlotContents(catalogue[i], s.slots[i]);
    calcUsedCluster(catalogue);
    out.loaded = true;
  }
}

}  // namespace

LoadOutcome readMFTAll(VolumeInfo* catalogue, const std::vector<std::string>& drives, const LoadOptions& options,
                       const LoadUi& ui, const LoadHooks& hooks) {
  ZV_PROFILE("readMFTAll");
  LoadOutcome out;
  if (drives.empty()) return out;
  if (!waitForAbandonedWorkers(hooks.stopTimeout)) {
    ZV_DLOG("readMFTAll: %d workers of the last load still running ", abandonedAlive.load());
    kv::errorMessageBox(kv::OsError::none(), kMsgPreviousLoadRunning);
    out.failed = true;
    return out;
  }
  out.started = true;
  setLoadedDrives(&drives);
  freeMFT(catalogue);

  auto session = std::make_shared<LoadSession>();
  LoadSession& s = *session;
  s.options = options;
  s.options.sinks.progress = &queueProgressSink();
  s.hooks = hooks;
  prepareSlots(s, drives);
  out.volumes = s.count;
  if (ui.begin) ui.begin(s.slots, s.count);

  // Start of the workers.
  const uint64_t startTick = kv::GetTickCount2();
  ZV_DLOG("wm_initdialog 1 ");
  stopRequested = false;
  loadFailed = false;
  makeUnitNumber(s.slots, hooks.diskOf);
  if (!options.parallelLoad)
    for (int i = 0; i < s.count; ++i) s.slots[i].unitNumber = 0;
  Worker workers[kVolumeSlots];
  startWorkers(session, workers);
  const bool stopped = watchWorkers(s, workers, ui, startTick, out);

  out.stopped = stopped || stopRequested.load();
  out.failed = loadFailed.load() || out.abandoned > 0;
  handOver(s, catalogue, options, stopped, out);
  // The load's buffers were freed, but the heap keeps their pages; given back, they
  // leave room for what comes next (the search index) below the load's peak.
  if (out.loaded) ::malloc_trim(0);
  logMemory("read end memory=%lluMB peak=%lluMB ");
  return out;
}

}  // namespace zv
