/*
 * Parses ini text into ordered vectors of sections and entries, answers lookups by scanning them,
 * and turns them back into text that replaces the file. Changes stay in memory until flush() is
 * called. Comment lines and rejected lines are not kept, so flushing a profile that was read drops
 * them from the file. Nothing here locks, so threads that share one profile must serialise their
 * calls.
 */
#include "kvlib/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kvlib/debuglog.h"
#include "kvlib/outfile.h"
#include "kvlib/text.h"
#include "kvlib/textfile.h"

namespace kv {

namespace {

// Folds A to Z only, whatever the locale: "Key" equals "KEY", while UTF-8 letters outside ASCII
// must match byte for byte.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// write may take only part of the data, so the loop drops what was taken and goes on. A return of
// 0 counts as failure, otherwise the loop could spin forever.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// The path is kept even when reading fails, so a later flush can create the file.
void Profile::open(const std::string& path) {
  path_ = path;
  sections_.clear();
  parse(path);
}

void Profile::parse(const std::string& path) {
  std::vector<TextLine> lines;
  if (!readTextTable(path, lines)) return;
  Section* current = nullptr;
  for (const TextLine& l : lines) {
    const std::string_view line = ttrim_spacetab(std::string_view(l.text));
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos || close == 1) {
        ZV_DLOG("profile %s line %d: bad section header", path, l.number);
        // Without this reset, the keys below a bad header would land in the section before it.
        current = nullptr;
        continue;
      }
      const std::string_view name = line.substr(1, close - 1);
      // A header seen before reopens its section, so the keys of both blocks end up together.
      current = find(name);
      if (!current) current = &sections_.emplace_back(Section{std::string(name), {}});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      ZV_DLOG("profile %s line %d: no '='", path, l.number);
      continue;
    }
    if (!current) {
      ZV_DLOG("profile %s line %d: key outside a section", path, l.number);
      continue;
    }
    const std::string_view key = ttrim_spacetab(line.substr(0, eq));
    if (key.empty()) {
      ZV_DLOG("profile %s line %d: empty key", path, l.number);
      continue;
    }
    bool duplicate = false;
    // The first value in the file wins, whereas set() overwrites.
    for (const Entry& e : current->entries) duplicate = duplicate || sameName(e.key, key);
    if (duplicate) {
      ZV_DLOG("profile %s line %d: key %s given again, ignored", path, l.number, std::string(key));
      continue;
    }
    // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c". An empty value is
    // kept.
    current->entries.push_back({std::string(key), std::string(ttrim_spacetab(line.substr(eq + 1))), l.number});
  }
}

Profile::Section* Profile::find(std::string_view name) {
  for (Section& s : sections_)
    if (sameName(s.name, name)) return &s;
  return nullptr;
}

const Profile::Section* Profile::find(std::string_view name) const { return const_cast<Profile*>(this)->find(name); }

std::optional<std::string> Profile::get(std::string_view section, std::string_view key) const {
  if (const Section* s = find(section))
    for (const Entry& e : s->entries)
      if (sameName(e.key, key)) return e.value;
  return std::nullopt;
}

int Profile::lineOf(std::string_view section, std::string_view key) const {
  if (const Section* s = find(section))
    for (const Entry& e : s->entries)
      if (sameName(e.key, key)) return e.line;
  return 0;
}

void Profile::set(std::string_view section, std::string_view key, std::string value) {
  // A value must stay on its line: line breaks would start new keys.
  for (char& c : value)
    if (c == '\n' || c == '\r') c = ' ';
  Section* s = find(section);
  if (!s) s = &sections_.emplace_back(Section{std::string(section), {}});
  for (Entry& e : s->entries)
    if (sameName(e.key, key)) {
      // The entry keeps its place and the spelling of its key.
      e.value = std::move(value);
      e.line = 0;
      return;
    }
  s->entries.push_back({std::string(key), std::move(value), 0});
}

// Sections A (x=1) and B (empty) give "[A]", "x=1", a blank line, "[B]".
std::string Profile::text() const {
  std::string out;
  for (const Section& s : sections_) {
    if (!out.empty()) out += '\n';
    out += '[' + s.name + "]\n";
    for (const Entry& e : s.entries) out += e.key + '=' + e.value + '\n';
  }
  return out;
}

bool Profile::flush(const std::string& path) const {
  const std::string& target = path.empty() ? path_ : path;
  if (target.empty()) return false;
  if (!writeFileAtomically(target, text())) {
    ZV_DLOG("profile %s cannot be written", target);
    return false;
  }
  return true;
}

bool writeFileAtomically(const std::string& path, std::string_view data) {
  // The rename would put the new text in place of a volume image or another
  // output: the opener's refusals hold here too.
  if (OsError why; !mayReplace(path, &why)) {
    ZV_DLOG("will not replace %s: %s", path, why.text());
    return false;
  }
  const size_t slash = path.rfind('/');
  // "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string temp = path + ".XXXXXX";
  // mkostemp writes the chosen name into temp, which the rename and unlink below use.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The profile holds nothing secret, but it is the user's: no wider than 0644.
  (void)::fchmod(fd, 0644);
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  const bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  // close comes first so that the descriptor is released even after a failed write; the rename
  // runs only when everything before it succeeded.
  if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // Makes the rename itself durable. The file is already replaced here, so a failure does not
  // change the result.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace kv
