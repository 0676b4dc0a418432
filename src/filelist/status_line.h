// The status line under the file list: what the last load could not read, per
// volume; the active directory restriction; the row count ("0件" when nothing
// matches); and one message that another part of the window sets (a query's
// error). It stays until what it says changes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/store.h"
#include "kvlib/ui/dialog.h"

namespace zv {

struct StatusLine {
  std::vector<std::string> loadProblems;  // from the last load, one per volume
  std::string message;                    // "" none
  int64_t rows = -1;                      // rows of the last completed rebuild, -1 none yet
  std::string queryMessage;               // the message of a query word that cannot be used, "" none
};

// What a load could not read: "NAME: N レコードを読めませんでした" for each loaded
// volume with unread records, "NAME: 読み込めませんでした" for each volume that failed.
std::vector<std::string> loadProblems(const VolumeInfo* slots, const std::vector<std::string>& failedVolumes);

// The line: the message, the load's problems, "このdirのみ: PATH" when the list is
// restricted to PATH (null: not restricted), and the row count, separated by
// three spaces. The count is left out while no rebuild has completed since a load.
std::string statusLineText(const StatusLine& status, const char16_t* restrictedPath);

// The line on the file list window (its label IDDS_MFTStatus), from w.status and
// the list's restriction. Each call below changes what it says and shows it.
struct FileListWindow;
void showStatus(FileListWindow& w, kvui::Dialog& d);
// Sets the message ("" removes it); it stays until it is set again.
void setStatusMessage(FileListWindow& w, kvui::Dialog& d, std::string message);
// A query word that cannot be used: its message stands until a rebuild completes.
void statusQueryError(FileListWindow& w, kvui::Dialog& d, std::string message);
// A rebuild completed with rows rows: the count, and a query's message goes.
void statusRebuilt(FileListWindow& w, kvui::Dialog& d, size_t rows);
// A load starts: no count and no problems until it has ended.
void statusLoadStarts(FileListWindow& w, kvui::Dialog& d);
// A load ended: what it could not read (failedVolumes: the volumes that failed).
void statusLoadEnded(FileListWindow& w, kvui::Dialog& d, const std::vector<std::string>& failedVolumes);

}  // namespace zv
