// Text helpers shared by every layer: UTF-16 <-> UTF-8, thousands separators,
// trimming and case-insensitive search. Catalogue strings are UTF-16 as on disk;
// every narrow output of the program is UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, so any name read from a
// volume converts without failure.
std::string toUtf8(std::u16string_view s);
// Null-safe overload for zero-terminated catalogue strings; null gives "(null)",
// as the C run time prints a null string.
std::string toUtf8(const char16_t* s);
// UTF-8 to UTF-16. Invalid sequences become U+FFFD.
std::u16string fromUtf8(std::string_view s);

// Writes the UTF-8 form of code point c (1 to 4 bytes) at out and returns the end.
// The caller has room for 4 bytes. A lone surrogate is written as its 3-byte form;
// toUtf8 replaces those first, the case-folded search keys keep them.
inline char* putUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = char(c);
  } else if (c < 0x800) {
    *out++ = char(0xC0 | (c >> 6));
    *out++ = char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = char(0xE0 | (c >> 12));
    *out++ = char(0x80 | ((c >> 6) & 0x3F));
    *out++ = char(0x80 | (c & 0x3F));
  } else {
    *out++ = char(0xF0 | (c >> 18));
    *out++ = char(0x80 | ((c >> 12) & 0x3F));
    *out++ = char(0x80 | ((c >> 6) & 0x3F));
    *out++ = char(0x80 | (c & 0x3F));
  }
  return out;
}

// Length of a zero-terminated UTF-16 string (0 for null).
size_t u16len(const char16_t* s);

// 1234567 -> "1,234,567".
std::string tocommai64(uint64_t value);

// Removes spaces and tabs at both ends.
std::u16string_view ttrim_spacetab(std::u16string_view s);
std::string_view ttrim_spacetab(std::string_view s);

// The case folding of wcsistr, one code unit to one: ASCII, Latin-1, Greek and
// Cyrillic capitals and the full-width Latin capitals become lower case; everything
// else is left. A pre-folded search buffer must use this same rule.
char16_t foldCase16(char16_t c);

// Case-insensitive substring search (foldCase16 on both sides; no allocation). Returns the
// position of the first match in haystack, or nullptr. An empty needle matches at
// the start.
const char16_t* wcsistr(const char16_t* haystack, const char16_t* needle);

// ASCII-only case-insensitive equality (used for fixed names such as "$Recycle.Bin").
bool equalsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);

}  // namespace kv
