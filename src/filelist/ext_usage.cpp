/*
 * Sums the listed files by extension in one pass and writes the result as text. extUsage gives
 * each folded extension one place in the table through a hash map of indexes, adds the sizes there
 * and has sortExtUsage put the largest first. The table can be sorted again by another column, and
 * writeExtUsage writes it in the order it finds it, so any sorting comes before writing.
 */
#include "filelist/ext_usage.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "filelist/fold.h"
#include "filelist/sort.h"
#include "kvlib/profiler.h"

namespace zv {

namespace {

// Compares before adding, because the sum itself would wrap: with b = 10, an a above max - 10
// gives max.
uint64_t addBytesSaturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

std::u16string foldExtension(const char16_t* ext) {
  std::u16string out;
  for (const char16_t* p = ext; *p; ++p) {
    const char16_t u = upcaseUnit(*p);
    // ASCII letters go back down to lower case after the upcasing: 'J' (74) becomes 'j' (106), so
    // "JPG" and "jpg" share a key.
    out.push_back(u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u);
  }
  return out;
}

}  // namespace

std::vector<ExtUsage> extUsage(const std::vector<ListRow>& rows, const VolumeInfo* slots) {
  ZV_PROFILE("extUsage");
  std::unordered_map<std::u16string, size_t> index;
  std::vector<ExtUsage> table;
  // Names of one extension mostly repeat: the last one is looked up first.
  const char16_t* lastExt = nullptr;
  size_t last = 0;
  for (const ListRow& row : rows) {
    if (row.sub != SUB_NONE || row.slot >= kVolumeSlots) continue;
    const VolumeInfo& s = slots[row.slot];
    if (!s.entries || row.record >= s.entryCount) continue;
    const MftEntry& e = s.entries[row.record];
    if ((e.flags & ENTRY_DIRECTORY) || !e.name) continue;
    const char16_t* ext = extensionOf(e.name);
    size_t at = last;
    // Compares the unfolded text, so a change of case costs one lookup and no new entry: "JPG"
    // after "jpg" folds to the same key and finds the same index.
    if (!lastExt || std::u16string_view(ext) != std::u16string_view(lastExt)) {
      std::u16string key = foldExtension(ext);
      // table.size() is the index the new entry will get, so the push_back must follow before the
      // table grows otherwise.
      const auto [it, added] = index.try_emplace(std::move(key), table.size());
      if (added) table.push_back({it->first});
      at = it->second;
      lastExt = ext;
      last = at;
    }
    ExtUsage& u = table[at];
    ++u.files;
    u.size = addBytesSaturating(u.size, e.dataSize);
    u.allocated = addBytesSaturating(u.allocated, uint64_t(e.clusterCount) * s.bytesPerCluster());
  }
  sortExtUsage(table, 2, true);
  return table;
}

void sortExtUsage(std::vector<ExtUsage>& table, int column, bool descending) {
  auto value = [column](const ExtUsage& u) { return column == 1 ? u.files : column == 2 ? u.size : u.allocated; };
  std::sort(table.begin(), table.end(), [&](const ExtUsage& a, const ExtUsage& b) {
    // Equal numbers fall back to A..Z in both directions. A column outside 1..3 sorts by extension
    // alone.
    if (column >= 1 && column <= 3) {
      const uint64_t va = value(a), vb = value(b);
      if (va != vb) return descending ? va > vb : va < vb;
      return a.ext < b.ext;
    }
    return descending ? b.ext < a.ext : a.ext < b.ext;
  });
}

bool writeExtUsage(std::FILE* out, ExportFormat format, const std::vector<ExtUsage>& table) {
  const bool json = format == ExportFormat::Json;
  const char sep = format == ExportFormat::Tsv ? '\t' : ',';
  const char* end = format == ExportFormat::Csv ? "\r\n" : "\n";
  std::string keys[4];
  for (int c = 0; c < 4; ++c) appendField(keys[c], std::string_view(kExtUsageHeaders[c]), format);
  std::string text;
  if (json) {
    text = "[";
  } else {
    for (int c = 0; c < 4; ++c) text += (c ? std::string(1, sep) : std::string()) + keys[c];
    text += end;
  }
  for (size_t i = 0; i < table.size(); ++i) {
    const ExtUsage& u = table[i];
    const std::string numbers[3] = {std::to_string(u.files), std::to_string(u.size), std::to_string(u.allocated)};
    if (json) {
      text += i ? ",\n{" : "\n{";
      text += keys[0] + ":";
      appendField(text, std::u16string_view(u.ext), format);
      for (int c = 1; c < 4; ++c) text += "," + keys[c] + ":" + numbers[c - 1];
      text += "}";
    } else {
      appendField(text, std::u16string_view(u.ext), format);
      for (const std::string& n : numbers) text += sep + n;
      text += end;
    }
    // Written out once it passes 65536 bytes, which bounds the memory for a long table. The rest
    // goes out after the loop, where writing 0 bytes counts as success.
    if (text.size() > (1 << 16)) {
      if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
      text.clear();
    }
  }
  if (json) text += table.empty() ? "]\n" : "\n]\n";
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
  // fwrite may only have filled the stream's buffer, so a full disk can first show at the flush.
  return std::fflush(out) == 0;
}

}  // namespace zv
