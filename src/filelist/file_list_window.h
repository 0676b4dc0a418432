// The file list window, the program's main window: two search boxes over the
// list of the loaded volumes' files, the directory buttons, the two check boxes,
// and the buttons that open the drive list, the options and the version dialog.
// Typing schedules a rebuild that runs on the first tick after a 300 ms pause and
// yields to the next keystroke; a header click sorts (or only reverses); a right
// click (Shift+F10, the menu key) on any row offers its properties, a copy of its
// full path and of its name, the restriction to its directory, and, on a mounted
// volume, its folder and the file itself in the desktop's programs. Enter and a
// double click open the file (mounted) or restrict the list to the directory;
// Ctrl+Shift+C copies the full paths of the selected rows.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/load_options.h"
#include "catalogue/store.h"
#include "filelist/context_menu.h"
#include "filelist/file_list_state.h"
#include "filelist/filelist_ids.h"
#include "filelist/status_line.h"
#include "filelist/properties_window.h"
#include "filelist/treemap_pane.h"
#include "kvlib/rect.h"
#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/dialog.h"
#include "loading/load_controller.h"

namespace zv {

// The rebuild waits this long after the last keystroke.
inline constexpr uint64_t kRebuildPauseMs = 300;

enum class DesktopVerb { Properties, Explore, Open };

// What the window asks of the rest of the program; empty members do nothing (or
// use the defaults named). Tests replace them.
struct FileListServices {
  // The drive list: true with the chosen drive strings when the user pressed reload.
  std::function<bool(kvui::Dialog&, std::vector<std::string>&)> driveList;  // DriveList
  // Loads drives behind the loading dialog.
  std::function<LoadOutcome(kvui::Dialog&, const std::vector<std::string>&, const LoadOptions&)> load;  // LoadingMFT
  // Before each load: the settings a load reads (parallel loading) into the options.
  std::function<void(LoadOptions&)> beforeLoad;
  std::function<bool(kvui::Dialog&)> options;  // the options dialog: true when settings changed
  std::function<void(kvui::Dialog&)> version;
  // The desktop's action on a local path; done(ok, error) may come later, on the
  // interface thread. Default: the dialog's (the file manager, then xdg-open; for
  // properties the file manager only).
  std::function<void(kvui::Dialog&, DesktopVerb, const std::string& path, bool isDirectory,
                     std::function<void(bool, const std::string&)> done)>
      shellVerb;
  // The mount point of a slot's volume ("" when it is not mounted). Default: the
  // mount table.
  std::function<std::string(const VolumeInfo&)> mountPoint;
  // The times of an item's record for the own properties window. Default: read from
  // the volume (readRecordTimes).
  std::function<RecordTimes(const VolumeInfo&, uint32_t record)> recordTimes;
  // The context menu "MFTMenu" as the menu file defines it; empty, or null: no
  // context menu opens.
  std::function<const kvui::Menu*()> contextMenu;
  // Milliseconds of a steady clock. Default: GetTickCount0.
  std::function<uint64_t()> clock;
};

// The settings where the windows keep their placement (null: not kept).
struct WindowPlaces {
  kv::Rect* frame = nullptr;      // the file list's normal rectangle (rcFrame)
  bool* zoomed = nullptr;         // ... and whether it is maximised (fZoomed)
  kv::Rect* driveList = nullptr;  // rcDrive
  kv::Rect* loading = nullptr;    // rcLoadingMFT
  bool* treemap = nullptr;        // the treemap is shown (fTreemap)
};

// The window's state (the globals of the window procedure).
struct FileListWindow {
  LoadOptions options;  // the drives named at start, the read switches, the sinks
  WindowPlaces places;
  FileListServices services;
  VolumeInfo* catalogue = nullptr;  // the volume slots: volumeSlots()
  FileList list;                    // the rows, search boxes, header and sort state of the list
  bool needRebuild = false;
  uint64_t lastEditTime = 0;  // 0: rebuild at the next tick
  bool forceFullSort = true;
  std::string baseTitle;
  // When no drive was named at start, the drive list opens once the window is up.
  bool driveListAtStart = false;
  int rebuilds = 0;   // completed and interrupted rebuilds (tests, benchmark)
  TreemapPane map;    // the treemap under the list
  StatusLine status;  // the line under the list
};

// The directory the list is restricted to, or null.
const MftEntry* restrictedDirectory(const FileListWindow& window);

// Loads the drives of the loaded volumes again (after a change of what a load
// reads); nothing when none is loaded.
void reloadLoadedDrives(FileListWindow& window, kvui::Dialog& dialog);

// Marks the list for a rebuild at the next tick.
void scheduleRebuild(FileListWindow& window);

// rect: the setting that keeps the window's rectangle (rcMFT).
kvui::DialogDesc fileListWindowDesc(FileListWindow& window, kv::Rect* rect);

bool MFTListDlgProc(FileListWindow& window, kvui::Dialog& dialog, const kvui::Event& event);

}  // namespace zv
