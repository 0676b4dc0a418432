// Shared set-up of the fuzz targets: the debug log and the message boxes go to a
// sink that drops them (their formatting still runs), and the trace and result
// files can be opened on /dev/null so that every dump line is formatted too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/msgbox.h"
#include "kvlib/trace.h"

namespace zvfuzz {

inline void quietOnce() {
  static const bool done = [] {
    kv::setDebugLogSink([](std::string_view) {});
    kv::setMessageBoxPresenter([](const std::string&, const std::string&) { return 1; });
    return true;
  }();
  (void)done;
}

// Opens (once) the trace and result files on /dev/null, or closes them again.
inline void traceFiles(bool open) {
  static FILE* trace = std::fopen("/dev/null", "w");
  static FILE* result = std::fopen("/dev/null", "w");
  kv::traceFile = open ? trace : nullptr;
  kv::resultFile = open ? result : nullptr;
}

// An exact-size heap copy, so that AddressSanitizer sees a read one byte past it.
inline std::vector<std::byte> copyOf(const uint8_t* data, size_t size) {
  std::vector<std::byte> v(size);
  if (size) std::memcpy(v.data(), data, size);
  return v;
}

}  // namespace zvfuzz
