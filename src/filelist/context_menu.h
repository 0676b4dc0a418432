// What the file list does with one row or the selected rows: the context menu
// "MFTMenu" (its items come from the menu file), Enter and a double click, and
// the copy of full paths. The properties are the file manager's for an item of a
// mounted volume and the window's own otherwise; the folder and the file open in
// the desktop's programs only on a mounted volume.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filelist/list_rows.h"
#include "kvlib/ui/control_ids.h"
#include "kvlib/ui/dialog.h"
#include "kvlib/ui/menu.h"

namespace zv {

struct FileListWindow;

// The commands of "MFTMenu", each with the keyword a menu file names it by.
#define ZV_MFT_MENU_COMMANDS(X) \
  X(PropertyFile, 1003)         \
  X(ExplorerDirectory, 1004)    \
  X(CopyPath, 1005)             \
  X(OpenFile, 1006)             \
  X(CopyName, 1007)             \
  X(ThisDirOnly, 1008)

enum MenuCommandId : int { ZV_MFT_MENU_COMMANDS(KVUI_ID_ENUM) };

// The menu type "MFTMenu" that the menu file is read against.
const kvui::MenuType& fileListMenuType();

// Right click (Shift+F10, the menu key) on row r: shows the menu that the window's
// services give, greying what the row cannot do, and runs the chosen command.
// Without a menu ("error menu1 " in the debug log) nothing is shown.
void contextMenu(FileListWindow& w, kvui::Dialog& d, int64_t r);
// Enter and a double click: a file of a mounted volume opens, a directory (or a
// file that cannot be opened) restricts the list to its directory.
void activateRow(FileListWindow& w, kvui::Dialog& d, int64_t r);
// The focused row's このdirのみ: the list restricted to its directory.
void restrictToRowDirectory(FileListWindow& w, int64_t r);
// Ctrl+Shift+C: the full paths of the selected rows, one a line.
void copyFullPaths(FileListWindow& w, kvui::Dialog& d);

// The path the context menu works on for row: the catalogue path of the row's
// directory and its display name, split at the stream's ':' (streamPos: the
// position of ':' in name, npos when none).
struct RowPath {
  std::string directory;  // catalogue path, "\" for the root
  std::string name;       // display name (with ":stream" for a stream row)
  size_t streamPos = std::string::npos;
  bool isDirectory = false;
};
RowPath rowPath(const std::vector<ListRow>& rows, size_t row, const VolumeInfo* catalogue);
// "\dir" + "\" + name, with the stream part cut (withStream false) or kept.
std::string joinCataloguePath(const RowPath& p, bool withStream);
// The full path of a row as the user copies it: the volume's mount point and the
// path as a local path when mounted ("/mnt/win/docs/a.txt"), otherwise the
// volume's name followed by the path inside it ("/img/disk.img\docs\a.txt"), a
// stream's ":name" kept.
std::string fullRowPath(const RowPath& p, const std::string& mountPoint, const std::string& volumeName);

}  // namespace zv
