#include "kvlib/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "kvlib/debuglog.h"
#include "kvlib/text.h"

namespace kv {

namespace {

// A message file is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxMessageFileBytes = 4 << 20;

struct MessageTable {
  std::shared_mutex mutex;
  std::unordered_map<std::string, int> numberOfName;
  std::unordered_map<int, std::string> text;
};

// Never destroyed: getDMSG stays usable from threads and destructors at exit.
MessageTable& table() {
  static MessageTable* t = new MessageTable;
  return *t;
}

// Reads a whole regular file; false when it cannot be read or is implausibly large.
bool readSmallFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxMessageFileBytes) {
    ::close(fd);
    return false;
  }
  out.clear();
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxMessageFileBytes) {  // grew while being read
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// "\n" is a line break, "\t" a tab, "\\" a backslash; any other backslash stays.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char e = s[i + 1];
      if (e == 'n' || e == 't' || e == '\\') {
        out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : '\\');
        ++i;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  // A file saved in another encoding still gives valid UTF-8 text.
  return toUtf8(fromUtf8(out));
}

void parseMessageFile(MessageTable& t, const std::string& path, std::string_view data) {
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  int lineNo = 0;
  while (!data.empty()) {
    const size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view lead = ttrim_spacetab(line);
    if (lead.empty() || lead.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      ZV_DLOG("message file %s line %d: no '='", path, lineNo);
      continue;
    }
    const std::string name(ttrim_spacetab(line.substr(0, eq)));
    const auto it = t.numberOfName.find(name);
    if (it == t.numberOfName.end()) continue;  // a message of another program or version
    t.text[it->second] = unescape(line.substr(eq + 1));
  }
}

}  // namespace

void loadMessageTable(const MessageId* ids, const std::string* files, size_t fileCount) {
  MessageTable& t = table();
  std::unique_lock lock(t.mutex);
  if (ids)
    for (const MessageId* m = ids; m->name; ++m) t.numberOfName[m->name] = m->number;
  std::string data;
  for (size_t i = 0; files && i < fileCount; ++i) {
    if (!readSmallFile(files[i], data)) continue;
    parseMessageFile(t, files[i], data);
  }
}

void freeMessageTable() {
  MessageTable& t = table();
  std::unique_lock lock(t.mutex);
  t.numberOfName.clear();
  t.text.clear();
}

std::string getDMSG(int number, const char* builtin) {
  MessageTable& t = table();
  {
    std::shared_lock lock(t.mutex);
    const auto it = t.text.find(number);
    if (it != t.text.end()) return it->second;
  }
  return builtin ? builtin : "";
}

}  // namespace kv
