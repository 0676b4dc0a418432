// The program's main window: the file list window wired to the program's options
// and version dialogs, with the settings it reads before each load and applies
// after a confirmed options dialog, and the drive list opened at start when no
// drive was named.
#pragma once
#include <functional>

#include "catalogue/load_options.h"
#include "filelist/file_list_window.h"

namespace zv {

// What the main window takes from the settings record, which lives above the file
// list. Empty members do nothing.
struct MainWindowSettings {
  WindowPlaces places;
  // After the options dialog was confirmed, before the rebuild that follows: copies
  // the confirmed exclusions and re-sort flag into the file list's settings.
  std::function<void(ListSettings&)> applyListSettings;
  // Read before each load (the drive list's "並列読み込み" box changes it): whether
  // volumes of different disks load at once.
  std::function<bool()> parallelLoad;
  // Read before each load and around the options dialog: whether loads read the
  // deleted records too ("削除済みのファイルも表示"). A confirmed change loads the
  // loaded drives again.
  std::function<bool()> readDeleted;
};

// Makes window the main window over options: the drives named at start are loaded
// once the window is up, and when none was named the drive list opens instead.
void makeMainWindow(FileListWindow& window, const LoadOptions& options, const MainWindowSettings& settings);

}  // namespace zv
