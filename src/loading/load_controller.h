// The load controller: reads a chosen set of volumes into the catalogue, one worker
// thread per volume, volumes of one physical disk one after the other.
//
// The workers fill slots of a private table owned by the load (a LoadSession), not
// the global catalogue. Only a load that ended with every worker done, no failure
// and no stop moves its slots into the catalogue it was handed; so a catalogue never
// holds a slot that a thread still writes.
//
// A worker that ignores a stop for longer than the stop timeout (20 s) is not
// killed: killing a thread could leave the progress lock held or a slot half
// written. It is abandoned instead: the controller stops waiting for it, marks the
// load failed and releases every other slot; the abandoned worker, whenever it
// returns, releases its own slot itself, and the session is freed with the last
// worker. Until every abandoned worker has returned, a new load keeps
// stopRequested set and waits for them (at most the stop timeout), and refuses to
// start when they are still running; a process that exits first must use _Exit
// (loadWorkersAlive() tells), because static destructors would run under the late
// worker's feet.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/load_options.h"
#include "catalogue/store.h"

namespace zv {

// Set by a worker whose volume failed; cleared when the workers start.
extern std::atomic<bool> loadFailed;

// What a load does with each volume; empty members use the real steps. Tests
// replace them to watch the order and timing of the workers.
struct LoadHooks {
  std::function<bool(VolumeInfo&, const LoadOptions&)> processVolume;  // ProcessVolume
  std::function<void(VolumeInfo&, const LoadOptions&)> modifyMFT;      // modifyMFT
  std::function<int64_t(const std::string&)> diskOf;                   // wholeDiskNumber
  std::chrono::milliseconds stopTimeout{20000};                        // per worker, after a stop
  std::chrono::milliseconds diskPoll{100};                             // a waiting worker's poll period
};

// The user interface of a load (the loading dialog, or the progress lines of the
// headless --list). Every callback runs on the thread that called readMFTAll.
struct LoadUi {
  // Once the slots are prepared, before the workers start: count used slots.
  std::function<void(const VolumeInfo* slots, int count)> begin;
  // Every tick while workers run, after ended workers got their end status queued:
  // drain the progress queue and redraw. True asks for a stop (the stop button,
  // Esc, Ctrl+C).
  std::function<bool()> tick;
  std::chrono::milliseconds period{100};
};

struct LoadOutcome {
  bool started = false;                    // false for an empty drive list (nothing released or loaded)
  bool loaded = false;                     // the catalogue holds the volumes
  bool stopped = false;                    // the user stopped
  bool failed = false;                     // a volume failed (its message was shown)
  int abandoned = 0;                       // workers that ignored the stop within the timeout
  int volumes = 0;                         // slots used (at most 32)
  std::vector<std::string> failedVolumes;  // names of the volumes that failed (not after a stop)
};

// Loads the drives into catalogue, a table of kVolumeSlots slots (usually
// volumeSlots()); progress goes to the progress queue, failures to
// options.sinks.errors. Stores the drives as the loaded-drives list, releases what
// the catalogue held, prepares one slot per drive string (at most 32; a letter
// drive "c:" becomes "C:"), runs one worker per slot and, when all succeeded,
// moves the slots into the catalogue and computes the directory totals. After a
// stop or a failure the catalogue is empty, unless options.keepLoadedOnFailure:
// then after a failure (not a stop) the volumes that were read fill the first
// slots in their order and `loaded` says whether any did.
LoadOutcome readMFTAll(VolumeInfo* catalogue, const std::vector<std::string>& drives, const LoadOptions& options,
                       const LoadUi& ui, const LoadHooks& hooks = {});

// Workers of earlier loads that were abandoned and have not yet returned.
int loadWorkersAlive();

// Moves the contents of one slot into another (the target must be free); the
// source is left empty. slotIndex stays.
void moveSlotContents(VolumeInfo& to, VolumeInfo& from);

}  // namespace zv
