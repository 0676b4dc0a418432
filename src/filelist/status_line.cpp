/*
 * Builds the status text from w.status and the window's restricted directory and puts it on the
 * label. Each setter stores its part of the state first, then calls showStatus, which rebuilds the
 * whole line. After statusLoadStarts the count stays hidden, even past statusLoadEnded, until
 * statusRebuilt supplies it.
 */
#include "filelist/status_line.h"

#include "filelist/file_list_window.h"
#include "kvlib/text.h"

namespace zv {

std::vector<std::string> loadProblems(const VolumeInfo* slots, const std::vector<std::string>& failedVolumes) {
  std::vector<std::string> out;
  for (const std::string& name : failedVolumes) out.push_back(name + ": 読み込めませんでした");
  // The scan ends at the first slot not in use, so volumes must fill the slots from index 0
  // without gaps.
  for (int i = 0; i < kVolumeSlots && slots[i].inUse(); ++i)
    if (slots[i].unreadRecords)
      out.push_back(slots[i].volumeName + ": " + kv::tocommai64(slots[i].unreadRecords) +
                    " レコードを読めませんでした");
  return out;
}

std::string statusLineText(const StatusLine& status, const char16_t* restrictedPath) {
  std::vector<std::string> parts;
  if (!status.message.empty()) parts.push_back(status.message);
  parts.insert(parts.end(), status.loadProblems.begin(), status.loadProblems.end());
  if (restrictedPath) parts.push_back("このdirのみ: " + kv::toUtf8(restrictedPath));
  // A count of 0 still shows, as "0件"; a negative one is left out.
  if (status.rows >= 0) parts.push_back(kv::tocommai64(uint64_t(status.rows)) + "件");
  std::string line;
  for (const std::string& p : parts) line += (line.empty() ? "" : "   ") + p;
  return line;
}

void showStatus(FileListWindow& w, kvui::Dialog& d) {
  const MftEntry* dir = restrictedDirectory(w);
  d.setText(IDDS_MFTStatus, statusLineText(w.status, dir && dir->dirPath ? dir->dirPath : nullptr));
}

void setStatusMessage(FileListWindow& w, kvui::Dialog& d, std::string message) {
  w.status.message = std::move(message);
  showStatus(w, d);
}

void statusQueryError(FileListWindow& w, kvui::Dialog& d, std::string message) {
  // Copied before the move below, so that statusRebuilt can compare the two.
  w.status.queryMessage = message;
  w.status.message = std::move(message);
  showStatus(w, d);
}

void statusRebuilt(FileListWindow& w, kvui::Dialog& d, size_t rows) {
  StatusLine& s = w.status;
  s.rows = int64_t(rows);
  // A different message set since the query error no longer equals queryMessage and is kept.
  if (!s.queryMessage.empty() && s.message == s.queryMessage) s.message.clear();
  s.queryMessage.clear();
  showStatus(w, d);
}

void statusLoadStarts(FileListWindow& w, kvui::Dialog& d) {
  w.status.rows = -1;
  w.status.loadProblems.clear();
  showStatus(w, d);
}

void statusLoadEnded(FileListWindow& w, kvui::Dialog& d, const std::vector<std::string>& failedVolumes) {
  w.status.loadProblems = loadProblems(w.catalogue, failedVolumes);
  showStatus(w, d);
}

}  // namespace zv
