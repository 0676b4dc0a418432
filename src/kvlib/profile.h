// The settings profile: an ini text file as Windows profiles are, UTF-8:
//   [section]
//   key=value
// Lines starting with ';' or '#' are comments; names of sections and keys compare
// without regard to ASCII case. The file is read once and written back whole
// (atomically: a new file in the same folder, fsync, rename), so a crash or a full
// disk during the write never leaves a truncated profile.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

class Profile {
 public:
  // Reads the file (a missing or unreadable one gives an empty profile; the
  // reasons go to the debug log with file and line). Remembers the path.
  void open(const std::string& path);
  const std::string& path() const { return path_; }

  // The value of key in section, or none. lineOf gives the line it came from
  // (0 when it was set since), for debug-log lines about bad values.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  int lineOf(std::string_view section, std::string_view key) const;
  void set(std::string_view section, std::string_view key, std::string value);

  // Writes every section to path (empty: the opened path). False when it cannot.
  bool flush(const std::string& path = {}) const;
  // The text flush writes.
  std::string text() const;

 private:
  struct Entry {
    std::string key, value;
    int line = 0;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  Section* find(std::string_view name);
  const Section* find(std::string_view name) const;
  void parse(const std::string& path);

  std::string path_;
  std::vector<Section> sections_;
};

// Replaces path with data: writes a temporary file beside it, fsyncs it, renames it
// over path and fsyncs the folder. On any failure path is left as it was; a file
// that an output may not replace (kv::mayReplace: a volume being read, one that
// holds a boot sector, another output) is refused.
bool writeFileAtomically(const std::string& path, std::string_view data);

}  // namespace kv
