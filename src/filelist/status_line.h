// The status line under the file list: what the last load could not read, per
// volume; the active directory restriction; the row count ("0件" when nothing
// matches); and one message that another part of the window sets (a query's
// error). It stays until what it says changes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/store.h"

namespace zv {

struct StatusLine {
  std::vector<std::string> loadProblems;  // from the last load, one per volume
  std::string message;                    // "" none
  int64_t rows = -1;                      // rows of the last completed rebuild, -1 none yet
};

// What a load could not read: "NAME: N レコードを読めませんでした" for each loaded
// volume with unread records, "NAME: 読み込めませんでした" for each volume that failed.
std::vector<std::string> loadProblems(const VolumeInfo* slots, const std::vector<std::string>& failedVolumes);

// The line: the message, the load's problems, "このdirのみ: PATH" when the list is
// restricted to PATH (null: not restricted), and the row count, separated by
// three spaces. The count is left out while no rebuild has completed since a load.
std::string statusLineText(const StatusLine& status, const char16_t* restrictedPath);

}  // namespace zv
