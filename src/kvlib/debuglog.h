// The debug log: one line per call, tagged with the source identification and the
// line number given just before it (dwprintsetFile). Lines come from every thread;
// the tag is kept per thread, so a tag and its line stay together.
//
// The log is off until createDebugLog (or a sink) is set; then each call formats
// printf-style with fmt::sprintf. Wide (UTF-16) arguments are accepted wherever a
// "%s" stands and are written as UTF-8.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kvlib/msgbox.h"
#include "kvlib/printf.h"

namespace kv {

// Opens (truncates) the log file through openOutputFile; false with error when it
// cannot be created or is refused. Lines are written unbuffered-by-line so a crash
// keeps what was logged.
bool createDebugLog(const std::string& path, OsError* error = nullptr);
// Closes the log and renames it to finalPath (when not empty). A finalPath that
// exists and is not a regular file (a symbolic link, a device, a FIFO) is left
// alone, and the log keeps the name it was created with.
void closeDebugLog(const std::string& finalPath);
// Additional receiver of every line (tests, the debug window). Empty to remove.
// The line comes with its tag and without its line break. The sink is called under
// the log's lock, one line at a time (a line the sink itself logs is dropped), so
// it must not wait for other threads; once this returns, the old sink is not called.
void setDebugLogSink(std::function<void(std::string_view line)> sink);

namespace detail {
extern std::atomic<bool> debugLogOn;
}
// True when a log file or a sink receives lines: one relaxed atomic load.
inline bool debugLogActive() { return detail::debugLogOn.load(std::memory_order_relaxed); }

// Tags the calling thread's next line. sourceId must live as long as the program
// (a literal).
void dwprintsetFile(const char* sourceId, int line);
// Writes one line (a line break is added unless the text ends with one), prefixed
// with the thread's tag as "[ro3:123] " (the word after "@(#)" and the line number);
// the tag is used up by the line. Each line is one write(2) to the file.
void dwputX(std::string_view text);

template <class... A>
void dwprintfX(const char* format, const A&... args) {
  if (!debugLogActive()) return;
  dwputX(printfText(format, args...));
}

// Holds back the calling thread's lines: while a capture is set, each line (tag and
// line break included) is appended to it instead of being written. Threads that
// work on pieces of an ordered job in parallel capture per piece and write the
// pieces in order with dwputCaptured, so the log reads as if one thread had run.
// Null ends the capture.
void setDebugLogCapture(std::string* capture);
// Writes lines captured by setDebugLogCapture, as they were captured.
void dwputCaptured(std::string_view lines);

// An internal inconsistency: logs "internal error" with the tag.
void logInternalErrorX();
// A caller error such as an index out of range: logs it with the tag and returns.
void debugbreak(const char* sourceId, int line);

}  // namespace kv

// Source identification of the program's debug-log lines.
#define ZV_SRCID "@(#)ro3 version=971"
// One tagged debug-log line.
#define ZV_DLOG(...) (::kv::dwprintsetFile(ZV_SRCID, __LINE__), ::kv::dwprintfX(__VA_ARGS__))
#define ZV_DEBUGBREAK() ::kv::debugbreak(ZV_SRCID, __LINE__)
#define ZV_INTERNAL_ERROR() (::kv::dwprintsetFile(ZV_SRCID, __LINE__), ::kv::logInternalErrorX())
