/*
 * Loads a small text table into numbered UTF-8 lines. readTextTable takes the whole file from
 * readBoundedFile, chooses the decoding by its first bytes and only then splits it, so the line
 * loop sees nothing but UTF-8. Its outputs are cleared on entry, so a failed read leaves no lines
 * of an earlier table.
 */
#include "kvlib/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kvlib/debuglog.h"
#include "kvlib/text.h"

namespace kv {

namespace {

// Reads a whole regular file of at most kMaxTableFileBytes; the reason in why.
bool readBoundedFile(const std::string& path, std::string& out, const char*& why) {
  // O_NONBLOCK lets the open of a FIFO without a writer return, so that the type check can refuse
  // it. That check uses the descriptor, not the path, so the file tested is the file read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A null reason marks an absent file, which the caller neither logs nor reports as a problem.
    why = errno == ENOENT ? nullptr : "cannot be opened";
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "is not a regular file";
    return false;
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxTableFileBytes) {
    ::close(fd);
    why = "is too large (more than 1 MiB)";
    return false;
  }
  out.clear();
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      why = "cannot be read";
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The size from fstat is only a snapshot, so the limit is checked again after each block; out
    // exceeds it by at most one buffer.
    if (out.size() > kMaxTableFileBytes) {  // grew while being read
      ::close(fd);
      why = "is too large";
      return false;
    }
  }
  ::close(fd);
  return true;
}

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::u16string u;
  u.reserve(bytes.size() / 2);
  // An odd byte at the end is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    u.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  return toUtf8(u);
}

}  // namespace

bool readTextTable(const std::string& path, std::vector<TextLine>& lines, std::string* problem) {
  lines.clear();
  if (problem) problem->clear();
  std::string raw;
  const char* why = nullptr;
  if (!readBoundedFile(path, raw, why)) {
    if (why) ZV_DLOG("table file %s %s", path, why);
    if (why && problem) *problem = why;
    return false;
  }
  std::string text;
  if (raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE') {
    text = utf16ToUtf8(std::string_view(raw).substr(2), false);
  } else if (raw.size() >= 2 && raw[0] == '\xFE' && raw[1] == '\xFF') {
    text = utf16ToUtf8(std::string_view(raw).substr(2), true);
  } else {
    std::string_view v(raw);
    if (v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
    if (v.find('\0') != std::string_view::npos) {
      ZV_DLOG("table file %s is not text (NUL byte; UTF-16 needs a byte-order mark)", path);
      if (problem) *problem = "is not text";
      return false;
    }
    text = toUtf8(fromUtf8(v));  // invalid sequences become U+FFFD
  }
  std::string_view rest(text);
  int number = 0;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A final line break adds no empty line: "a\n" gives one line, while "a\n\nb" gives three, the
    // second empty.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    // Counted before the length test, so lines after an ignored one keep their true numbers.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxTableLineBytes) {
      ZV_DLOG("table file %s line %d: longer than %d bytes, ignored", path, number, int(kMaxTableLineBytes));
      continue;
    }
    lines.push_back({number, std::string(line)});
  }
  return true;
}

}  // namespace kv
