#include "filelist/status_line.h"

#include "kvlib/text.h"

namespace zv {

std::vector<std::string> loadProblems(const VolumeInfo* slots, const std::vector<std::string>& failedVolumes) {
  std::vector<std::string> out;
  for (const std::string& name : failedVolumes) out.push_back(name + ": 読み込めませんでした");
  for (int i = 0; i < kVolumeSlots && slots[i].inUse(); ++i)
    if (slots[i].unreadRecords)
      out.push_back(slots[i].volumeName + ": " + kv::tocommai64(slots[i].unreadRecords) + " レコードを読めませんでした");
  return out;
}

std::string statusLineText(const StatusLine& status, const char16_t* restrictedPath) {
  std::vector<std::string> parts;
  if (!status.message.empty()) parts.push_back(status.message);
  parts.insert(parts.end(), status.loadProblems.begin(), status.loadProblems.end());
  if (restrictedPath) parts.push_back("このdirのみ: " + kv::toUtf8(restrictedPath));
  if (status.rows >= 0) parts.push_back(kv::tocommai64(uint64_t(status.rows)) + "件");
  std::string line;
  for (const std::string& p : parts) line += (line.empty() ? "" : "   ") + p;
  return line;
}

}  // namespace zv
