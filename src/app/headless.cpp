#include "app/headless.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "catalogue/store.h"
#include "drives/drive_columns.h"
#include "drives/drive_list_dialog.h"
#include "drives/enumerate.h"
#include "drives/saved_scans.h"
#include "filelist/list_command.h"
#include "kvlib/debuglog.h"
#include "kvlib/msgbox.h"
#include "kvlib/outfile.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"
#include "loading/load_controller.h"
#include "loading/loading_view.h"
#include "loading/progress.h"

namespace zv {

namespace {

constexpr const char* kDrivesCommand = "--drives";
constexpr const char* kListCommand = "--list";
// --usage ext loads and lists as --list does and writes a table of the list instead.
constexpr std::string_view kUsageCommand = "--usage";

bool isUsageCommand(const std::string& o) { return o == kUsageCommand || o.rfind("--usage=", 0) == 0; }

// The exit status of a list that misses records that could not be read.
constexpr int kListIncomplete = 3;

int usageError(const std::string& text) {
  std::fprintf(stderr, "zorvik: %s\nTry 'zorvik --help' for more information.\n", text.c_str());
  return 2;
}

// The rows of drives named on the command line (images, saved scans, devices)
// instead of the machine's block devices; a drive that cannot be described is
// named on standard error.
EnumerateResult describeNamedDrives(const std::vector<std::string>& drives, int& failed) {
  EnumerateResult found;
  for (size_t i = 0; i < drives.size(); ++i) {
    // A drive string of several volumes was expanded into "file@1", "file@2"...:
    // each is described once, from its own name.
    std::vector<DriveRow> rows;
    std::string error;
    if (describeDriveFile(drives[i], rows, error, &found.notes)) {
      for (DriveRow& r : rows) found.rows.push_back(std::move(r));
    } else {
      found.notes.push_back(drives[i] + ": " + error);
      ++failed;
    }
  }
  return found;
}

int runDrives(const std::vector<std::string>& drives) {
  ZV_PROFILE("runDrives");
  int failed = 0;
  const EnumerateResult found = drives.empty() ? enumerateVolumes() : describeNamedDrives(drives, failed);
  std::string out;
  for (int c = 0; c < kDriveColumns; ++c) out += std::string(c ? "\t" : "") + kDriveColumnTable[size_t(c)].header;
  out += "\n";
  std::string notes;
  for (const DriveRow& r : found.rows) {
    for (int c = 0; c < kDriveColumns; ++c) out += (c ? "\t" : "") + driveCellText(r, c, DriveTextFor::Table);
    out += "\n";
    if (!r.opened) notes += "zorvik: " + r.volumeName + " is shown with what udev knows; " + r.accessError + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  for (const std::string& n : found.notes) notes += "zorvik: " + n + "\n";
  std::fwrite(notes.data(), 1, notes.size(), stderr);
  if (found.permissionDenied > 0 && ::geteuid() != 0)
    std::fprintf(stderr,
                 "zorvik: %d more block devices could not be read (permission denied) and udev does not say "
                 "that they hold NTFS; run as root or as a member of the group disk to list them\n",
                 found.permissionDenied);
  return failed ? 1 : 0;
}

// Message boxes shown while loading wait here and are printed above the progress
// rows on the next tick, so that they do not tear the rows drawn on a terminal.
std::mutex pendingMutex;
std::vector<std::string> pendingMessages;

std::vector<std::string> takeMessages() {
  std::lock_guard lock(pendingMutex);
  return std::exchange(pendingMessages, {});
}

// Ctrl+C: the stop button. Also remembered apart from stopRequested, which the
// load clears when its workers start, so an early Ctrl+C is not lost.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "stored from a signal handler");

void onInterrupt(int) {
  interrupted.store(true);
  stopRequested.store(true);
}

void writeStderr(const std::string& s) {
  if (s.empty()) return;
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

int runList(const StartOptions& options, const ListCommand& command) {
  ZV_PROFILE("runList");
  if (options.drives.empty()) return usageError("--list needs at least one DRIVE");
  // The drives past the slots are left out: the list is incomplete (exit 3).
  const bool drivesLeftOut = options.drives.size() > size_t(kVolumeSlots);
  if (drivesLeftOut) std::fprintf(stderr, "zorvik: only the first %d drives are loaded\n", kVolumeSlots);

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  LoadingView view;
  kv::setMessageBoxPresenter([](const std::string&, const std::string& text) {
    std::lock_guard lock(pendingMutex);
    pendingMessages.push_back(text);
    return 1;
  });
  interrupted = false;
  struct sigaction action {
  }, previous{};
  action.sa_handler = onInterrupt;
  action.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the process at once
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previous);

  LoadUi ui;
  ui.begin = [&](const VolumeInfo* slots, int count) { initLoadingView(view, slots, count); };
  ui.tick = [&] {
    applyProgress(view, drainProgress());
    writeStderr(renderLoadingView(view, terminal, takeMessages()));
    return interrupted.load();
  };
  // A volume that fails is named and the others are listed all the same.
  LoadOptions loadOptions = options;
  loadOptions.keepLoadedOnFailure = true;
  loadOptions.readDeleted = command.deleted;
  const LoadOutcome outcome = readMFTAll(volumeSlots(), options.drives, loadOptions, ui);

  kv::setMessageBoxPresenter({});
  // Boxes shown outside a tick (before the workers started) are printed now.
  std::string rest;
  for (const std::string& m : takeMessages()) rest += "Zorvik: " + m + "\n";
  writeStderr(rest);

  if (outcome.loaded) {
    // Ctrl+C while the rows are written stops them at a row boundary; writes are
    // restarted after the handler rather than failed with EINTR.
    if (!interrupted.load()) {
      action.sa_flags = SA_RESETHAND | SA_RESTART;
      ::sigaction(SIGINT, &action, nullptr);
    }
    std::string error;
    std::string notes;
    bool saveFailed = false;
    if (!command.savePath.empty() && !saveLoadedScan(command.savePath, volumeSlots(), error)) {
      notes += "zorvik: cannot save the scan to " + command.savePath + ": " + error + "\n";
      saveFailed = true;
    }
    error.clear();
    int status = runListCommand(command, volumeSlots(), stdout, error, &interrupted);
    ::sigaction(SIGINT, &previous, nullptr);
    uint64_t unread = 0;
    for (int i = 0; i < kVolumeSlots && volumeSlots()[i].inUse(); ++i) {
      const VolumeInfo& slot = volumeSlots()[i];
      if (slot.cutPaths)
        notes += "zorvik: " + slot.volumeName + ": " + kv::tocommai64(slot.cutPaths) +
                 (slot.cutPaths == 1 ? " folder lies" : " folders lie") +
                 " deeper than 256 levels (or its path is longer than 32767 characters): paths below the cut start "
                 "again at the root\n";
      if (!slot.unreadRecords) continue;
      unread += slot.unreadRecords;
      notes += "zorvik: " + slot.volumeName + ": " + kv::tocommai64(slot.unreadRecords) +
               " records could not be read (see the debug log); they are missing from the list\n";
    }
    for (const std::string& name : outcome.failedVolumes)
      notes += "zorvik: " + name + " failed and is not in the list\n";
    // The process ends next and its pages go with it: walking a million entries to
    // free them costs some 20 ms. With the debug log on, the release runs as in the
    // window, for the lines it writes (the memory before and after, nameless entries
    // that still hold data).
    if (kv::debugLogActive()) freeMFT(volumeSlots());
    if (status == 2) return usageError(error);
    if (status != 0) notes += "zorvik: " + error + "\n";
    writeStderr(notes);
    if (status == 0 && (!outcome.failedVolumes.empty() || saveFailed)) status = 1;
    if (status == 0 && (unread > 0 || drivesLeftOut)) status = kListIncomplete;
    return status;
  }
  ::sigaction(SIGINT, &previous, nullptr);
  if (outcome.stopped) writeStderr("zorvik: loading stopped\n");
  if (outcome.abandoned > 0 || loadWorkersAlive() > 0) {
    // A worker that ignored the stop still runs: static destructors must not run
    // under it, so the process ends here.
    writeStderr("zorvik: a volume did not stop in time; exiting\n");
    std::fflush(nullptr);
    kv::closeDebugLog("");
    std::_Exit(1);
  }
  return 1;
}

}  // namespace

bool namesHeadlessCommand(const StartState& state) {
  for (const std::string& o : state.longOptions)
    if (o == kDrivesCommand || o == kListCommand || isUsageCommand(o)) return true;
  return false;
}

bool longOptionTakesValue(const std::string& option) { return zv::listOptionTakesValue(option); }

int runHeadlessCommand(const StartOptions& options, StartState& state) {
  bool drives = false, list = false;
  std::vector<std::string> listArgs;  // the list options with their values
  const std::vector<std::string>& longOptions = state.longOptions;
  for (size_t i = 0; i < longOptions.size(); ++i) {
    const std::string& o = longOptions[i];
    if (o == kDrivesCommand) {
      drives = true;
    } else if (o == kListCommand) {
      list = true;
    } else if (isListOption(o)) {
      if (isUsageCommand(o)) list = true;
      listArgs.push_back(o);
      if (listOptionTakesValue(o) && i + 1 < longOptions.size()) listArgs.push_back(longOptions[++i]);
    } else {
      std::fprintf(stderr, "zorvik: unrecognized option '%s'\nTry 'zorvik --help' for more information.\n", o.c_str());
      return 2;
    }
  }
  if (drives && list) return usageError("--drives and --list cannot be combined");
  if (drives) {
    if (!listArgs.empty()) return usageError("'" + listArgs.front() + "' is an option of --list");
    return runDrives(options.drives);
  }
  // The single-record load builds no catalogue to list.
  if (options.singleRecord != -1)
    return usageError(state.singleRecordFromFile ? "-M (a line of zvFSOption.txt) cannot be combined with --list"
                                                 : "-M cannot be combined with --list");
  ListCommand command;
  std::string error;
  if (!parseListOptions(listArgs, command, error)) return usageError(error);
  return runList(options, command);
}

}  // namespace zv
