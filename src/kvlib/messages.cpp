/*
 * Keeps one process-wide table of message texts, filled from files by name and read by number.
 * Loading first binds names to numbers, then stores each file's unescaped texts under those
 * numbers. Loading and freeing hold the lock exclusively, while lookups share it.
 */
#include "kvlib/messages.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/text.h"
#include "kvlib/textfile.h"

namespace kv {

namespace {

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

// "\n" is a line break, "\t" a tab, "\\" a backslash; any other backslash stays.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char e = s[i + 1];
      if (e == 'n' || e == 't' || e == '\\') {
        // Both characters are consumed as a pair, so an escaped backslash followed by 'n' yields a
        // backslash and an 'n', not a line break.
        out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : '\\');
        ++i;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

void parseMessageFile(MessageTable& t, const std::string& path, const std::vector<TextLine>& lines) {
  for (const TextLine& l : lines) {
    const std::string_view line = l.text;
    const std::string_view lead = ttrim_spacetab(line);
    if (lead.empty() || lead.front() == '#') continue;
    // The first '=' splits the line, so "A = b=c" gives the name "A" and the text " b=c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      ZV_DLOG("message file %s line %d: no '='", path, l.number);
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
  // Names must be bound before the files are parsed, because unbound names are dropped there. Null
  // ids keep the bindings of earlier calls.
  if (ids)
    for (const MessageId* m = ids; m->name; ++m) t.numberOfName[m->name] = m->number;
  std::vector<TextLine> lines;
  for (size_t i = 0; files && i < fileCount; ++i) {
    if (!readTextTable(files[i], lines)) continue;
    parseMessageFile(t, files[i], lines);
  }
}

void freeMessageTable() {
  MessageTable& t = table();
  std::unique_lock lock(t.mutex);
  t.numberOfName.clear();
  t.text.clear();
}

// Returns a copy made under the lock, so the text stays valid when the table is reloaded or freed.
// A null builtin gives "".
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
