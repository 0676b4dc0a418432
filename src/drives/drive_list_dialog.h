// The drive list dialog: the NTFS volumes of the machine with check boxes, the
// selection as a line of text, "全部選択" / "全部解除", the parallel-loading check
// box (bound to fDriveParallelLoad by the settings table), the checks of the last
// load, Ctrl+C, column sorts, and "イメージを追加…", which adds the NTFS volumes of
// an image file (each partition of a disk image as its own row), checked.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "drives/drive_columns.h"
#include "drives/enumerate.h"
#include "kvlib/rect.h"
#include "kvlib/ui/control_ids.h"
#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/dialog.h"

namespace zv {

#define ZV_DRIVE_LIST_IDS(X)      \
  X(IDDV_DRIVE, 4100)             \
  X(IDDB_DriveAllSelect, 4101)    \
  X(IDDB_DriveAllUnselect, 4102)  \
  X(IDDS_DriveSelect, 4103)       \
  X(IDDT_DriveParallelLoad, 4104) \
  X(IDDB_DriveAddImage, 4105)

enum DriveListIds : int { ZV_DRIVE_LIST_IDS(KVUI_ID_ENUM) };
inline constexpr kvui::IdName kDriveListIdNames[] = {ZV_DRIVE_LIST_IDS(KVUI_ID_ROW)};
inline constexpr kvui::DialogIds kDriveListDialog{"DriveList", kDriveListIdNames};

// Where the dialog's rows come from; empty members use the machine's.
struct DriveListSource {
  std::function<std::vector<DriveRow>()> enumerate;        // enumerateVolumes().rows
  std::function<std::vector<std::string>()> loadedDrives;  // getLoadedDrives()
  // The rows of an image file or drive string the user adds; false with error
  // when it holds no NTFS volume that can be read.
  std::function<bool(const std::string& path, std::vector<DriveRow>& rows, std::string& error)> describe;
  kv::Rect* rect = nullptr;  // the setting that keeps the dialog's rectangle
};

// Shows the dialog modally over owner. True when it ended with "再読み込み";
// result then holds the selection's drive strings, sorted.
bool DriveList(kvui::Dialog& owner, std::vector<std::string>& result, const DriveListSource& source = {});

// Code-unit order of the UTF-16 forms (a prefix first).
int compareDriveName(std::string_view a, std::string_view b);
// The drive string of a row: its drive name (mount point) when set, else its volume
// name.
std::string driveString(const DriveRow& row);
// "[ a b ]" of the sorted selection ("[  ]" when empty).
std::string selectionText(std::vector<std::string> drives);

// The rows of an image file (every NTFS partition of a disk image) or of a
// device, each volume followed by the rows of its shadow copies; "DRIVE#vssK"
// gives that snapshot's row alone. False with error when none can be read. A
// snapshot that cannot be read is left out with a line in notes (when given).
bool describeDriveFile(const std::string& path, std::vector<DriveRow>& rows, std::string& error,
                       std::vector<std::string>* notes = nullptr);

struct DriveListState;
kvui::DialogDesc driveListDesc(DriveListState& state);

}  // namespace zv
