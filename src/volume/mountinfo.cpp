/*
 * Turns the kernel's mount table text into MountEntry values and looks devices up in them. Entries
 * keep the order of the text, which mountPointOf depends on because a later match replaces an
 * earlier one. When the table cannot be opened the text is empty, and so is the list.
 */
#include "volume/mountinfo.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zv {

namespace {

// mountinfo escapes space, tab, newline and backslash as \NNN (octal).
std::string unescapeMountField(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The first digit stops at 3 so that the value fits one byte: \040 gives 4 * 8 = 32, a space.
    // A backslash without three such digits is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // id parent major:minor root mountpoint ...
    std::string_view fields[5];
    size_t p = 0;
    int n = 0;
    while (n < 5 && p < line.size()) {
      while (p < line.size() && line[p] == ' ') ++p;
      const size_t q = std::min(line.find(' ', p), line.size());
      if (q > p) fields[n++] = line.substr(p, q - p);
      p = q;
    }
    if (n < 5) continue;
    const size_t colon = fields[2].find(':');
    if (colon == std::string_view::npos) continue;
    unsigned maj = 0, min = 0;
    // Both sides of the colon need a digit, so "8:" and ":1" are refused.
    bool ok = colon > 0 && colon + 1 < fields[2].size();
    for (size_t i = 0; ok && i < fields[2].size(); ++i) {
      const char c = fields[2][i];
      if (i == colon) continue;
      if (c < '0' || c > '9') ok = false;
      else if (i < colon) maj = maj * 10 + unsigned(c - '0');
      else min = min * 10 + unsigned(c - '0');
    }
    if (!ok) continue;
    // Optional fields end at " - "; then the file system type and the source.
    std::string source;
    // The search starts after the mount point because the number of optional fields varies: "rw
    // shared:1 - ext4 /dev/sda1 rw" gives /dev/sda1. Without the separator the entry is kept with
    // an empty source.
    if (const size_t dash = line.find(" - ", p); dash != std::string_view::npos) {
      std::string_view rest = line.substr(dash + 3);
      const size_t type = rest.find(' ');
      if (type != std::string_view::npos) {
        rest = rest.substr(type + 1);
        source = unescapeMountField(rest.substr(0, rest.find(' ')));
      }
    }
    out.push_back({makedev(maj, min), unescapeMountField(fields[4]), std::move(source)});
  }
  return out;
}

std::vector<MountEntry> readMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream ss;
  ss << in.rdbuf();
  return parseMountInfo(ss.str());
}

std::string mountPointOf(dev_t device, const std::vector<MountEntry>& mounts) {
  std::string found;
  for (const MountEntry& m : mounts)
    if (m.device == device) found = m.mountPoint;
  return found;
}

}  // namespace zv
