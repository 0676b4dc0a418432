// Collects the debug-log lines written while it lives (tests only). Lines may come
// from any thread; every reader takes a copy under the capture's lock.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/debuglog.h"

namespace zvtest {

class LogCapture {
 public:
  // untagged: keep each line without its "[ro3:123] " tag.
  explicit LogCapture(bool untagged = false) {
    kv::setDebugLogSink([this, untagged](std::string_view line) {
      if (untagged) {
        const size_t close = line.find("] ");
        if (close != std::string_view::npos) line.remove_prefix(close + 2);
      }
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { kv::setDebugLogSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines containing text.
  size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  // Lines starting with prefix.
  size_t countStarting(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  bool contains(std::string_view text) const { return count(text) != 0; }
  // Every line, each ended by a line break (for failure messages).
  std::string all() const {
    std::string s;
    for (const auto& l : lines()) s += l + "\n";
    return s;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace zvtest
