// Reading the small text tables a user may edit (settings profile, dialog table,
// menus, help texts). Every one of them is outside input: the reader accepts only
// a regular file of bounded size, never blocks on a FIFO, decodes UTF-8 (with or
// without a byte-order mark) and UTF-16 with a byte-order mark, and splits lines
// at LF or CRLF. Problems are written to the debug log with the file and line.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace kv {

struct TextLine {
  int number = 0;    // 1-based line number in the file
  std::string text;  // UTF-8, without the line break
};

// Limits that keep a damaged file from costing memory: a table is a few kilobytes.
inline constexpr size_t kMaxTableFileBytes = 1 << 20;
inline constexpr size_t kMaxTableLineBytes = 4096;

// Reads path into lines. False (with a debug-log line unless the file is simply
// absent) when the file is missing, not a regular file, too large, or binary (a NUL
// byte in what should be UTF-8 text, as a UTF-16 file without byte-order mark has).
// Lines longer than kMaxTableLineBytes are logged and left out. Invalid UTF-8 and
// unpaired surrogates become U+FFFD. problem (when given) receives why a file that
// exists was not read ("is not a regular file", "is too large", ...); it stays
// empty for a missing file.
bool readTextTable(const std::string& path, std::vector<TextLine>& lines, std::string* problem = nullptr);

}  // namespace kv
