#include "kvlib/debuglog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kvlib/outfile.h"

namespace kv {

namespace detail {
std::atomic<bool> debugLogOn{false};
}

namespace {

struct LogState {
  std::mutex mutex;
  FILE* file = nullptr;  // written through its descriptor only, never through stdio
  std::string path;
  std::function<void(std::string_view)> sink;
};

// Never destroyed, so threads and static destructors may still log at exit.
LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

void updateActive(const LogState& s) {
  detail::debugLogOn.store(s.file != nullptr || static_cast<bool>(s.sink), std::memory_order_relaxed);
}

thread_local const char* tagId = nullptr;
thread_local int tagLine = 0;
thread_local bool inSink = false;
thread_local std::string* capturing = nullptr;

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // a full disk loses log lines, nothing else
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// "@(#)ro3 version=971" -> "ro3".
std::string_view shortId(const char* id) {
  std::string_view s(id);
  if (s.substr(0, 4) == "@(#)") s.remove_prefix(4);
  const size_t sp = s.find(' ');
  return sp == std::string_view::npos ? s : s.substr(0, sp);
}

// Copies the closed log to its final name when a rename cannot (another file system).
bool copyFile(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rbe");
  if (!in) return false;
  FILE* out = openOutputFile(to, "w");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char buf[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
    if (std::fwrite(buf, 1, n, out) != n) {
      ok = false;
      break;
    }
  std::fclose(in);
  if (!closeOutputFile(out)) ok = false;
  return ok;
}

}  // namespace

bool createDebugLog(const std::string& path, OsError* error) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.file) closeOutputFile(s.file);
  s.file = openOutputFile(path, "w", error);
  s.path = s.file ? path : std::string();
  updateActive(s);
  return s.file != nullptr;
}

void closeDebugLog(const std::string& finalPath) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.file) return;
  closeOutputFile(s.file);  // a full disk loses log lines, nothing else
  s.file = nullptr;
  updateActive(s);
  if (finalPath.empty() || finalPath == s.path) return;
  // The final name may only replace a regular file, and none that the opener
  // refuses (a volume being read, an image, another output): a symbolic link, a
  // device or a FIFO planted there stays as it is, and the log keeps its working name.
  struct stat st;
  if ((::lstat(finalPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) || !mayReplace(finalPath)) {
    s.path.clear();
    return;
  }
  if (std::rename(s.path.c_str(), finalPath.c_str()) != 0 && errno == EXDEV) {
    if (copyFile(s.path, finalPath)) ::unlink(s.path.c_str());
  }
  s.path.clear();
}

void setDebugLogSink(std::function<void(std::string_view line)> sink) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
  updateActive(s);
}

void dwprintsetFile(const char* sourceId, int line) {
  tagId = sourceId;
  tagLine = line;
}

void dwputX(std::string_view text) {
  const char* id = tagId;
  const int lineNo = tagLine;
  tagId = nullptr;
  if (!debugLogActive() || inSink) return;

  std::string line;
  line.reserve(text.size() + 24);
  if (id) {
    line += '[';
    line += shortId(id);
    line += ':';
    line += std::to_string(lineNo);
    line += "] ";
  }
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  if (capturing) {
    *capturing += line;
    return;
  }

  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.file) writeAll(fileno(s.file), line.data(), line.size());
  if (s.sink) {
    struct Guard {
      Guard() { inSink = true; }
      ~Guard() { inSink = false; }
    } guard;
    s.sink(std::string_view(line.data(), line.size() - 1));
  }
}

void setDebugLogCapture(std::string* capture) { capturing = capture; }

void dwputCaptured(std::string_view lines) {
  if (lines.empty() || !debugLogActive() || inSink) return;
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.file) writeAll(fileno(s.file), lines.data(), lines.size());
  if (s.sink) {
    struct Guard {
      Guard() { inSink = true; }
      ~Guard() { inSink = false; }
    } guard;
    // One call per line, without its line break, as dwputX makes them.
    for (size_t at = 0; at < lines.size();) {
      size_t end = lines.find('\n', at);
      if (end == std::string_view::npos) end = lines.size();
      s.sink(lines.substr(at, end - at));
      at = end + 1;
    }
  }
}

void logInternalErrorX() { dwputX("internal error"); }

void debugbreak(const char* sourceId, int line) {
  dwprintsetFile(sourceId, line);
  dwputX("debugbreak");
}

}  // namespace kv
