// Collects the debug-log lines written while it lives (tests only).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/debuglog.h"

namespace zvtest {

class LogCapture {
 public:
  LogCapture() {
    kv::setDebugLogSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { kv::setDebugLogSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines containing text.
  size_t count(std::string_view text) const {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  bool contains(std::string_view text) const { return count(text) != 0; }
  // Every line, each ended by a line break (for failure messages).
  std::string all() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }

  std::vector<std::string> lines;
};

}  // namespace zvtest
