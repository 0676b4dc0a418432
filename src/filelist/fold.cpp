#include "filelist/fold.h"

#include <array>
#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kvlib/text.h"

namespace zv {

namespace {

// The NTFS upcase table as ranges: code units first..last, every step-th one, map
// to unit + delta; all others map to themselves. Made by
// src/filelist/make_upcase_ranges.py from $UpCase of a Windows 10 volume
// (identical on Windows XP and mkntfs volumes).
struct UpcaseRange {
  uint16_t first, last;
  int32_t delta;
  uint8_t step;
};
constexpr UpcaseRange kUpcaseRanges[] = {
    {0x0061, 0x007A, -32, 1},
    {0x00E0, 0x00F6, -32, 1},
    {0x00F8, 0x00FE, -32, 1},
    {0x00FF, 0x00FF, 121, 1},
    {0x0101, 0x012F, -1, 2},
    {0x0133, 0x0137, -1, 2},
    {0x013A, 0x0148, -1, 2},
    {0x014B, 0x0177, -1, 2},
    {0x017A, 0x017E, -1, 2},
    {0x0180, 0x0180, 195, 1},
    {0x0183, 0x0185, -1, 2},
    {0x0188, 0x0188, -1, 1},
    {0x018C, 0x018C, -1, 1},
    {0x0192, 0x0192, -1, 1},
    {0x0195, 0x0195, 97, 1},
    {0x0199, 0x0199, -1, 1},
    {0x019A, 0x019A, 163, 1},
    {0x019E, 0x019E, 130, 1},
    {0x01A1, 0x01A5, -1, 2},
    {0x01A8, 0x01A8, -1, 1},
    {0x01AD, 0x01AD, -1, 1},
    {0x01B0, 0x01B0, -1, 1},
    {0x01B4, 0x01B6, -1, 2},
    {0x01B9, 0x01B9, -1, 1},
    {0x01BD, 0x01BD, -1, 1},
    {0x01BF, 0x01BF, 56, 1},
    {0x01C6, 0x01C6, -2, 1},
    {0x01C9, 0x01C9, -2, 1},
    {0x01CC, 0x01CC, -2, 1},
    {0x01CE, 0x01DC, -1, 2},
    {0x01DD, 0x01DD, -79, 1},
    {0x01DF, 0x01EF, -1, 2},
    {0x01F3, 0x01F3, -2, 1},
    {0x01F5, 0x01F5, -1, 1},
    {0x01F9, 0x021F, -1, 2},
    {0x0223, 0x0233, -1, 2},
    {0x023C, 0x023C, -1, 1},
    {0x0242, 0x0242, -1, 1},
    {0x0247, 0x024F, -1, 2},
    {0x0250, 0x0250, 10783, 1},
    {0x0251, 0x0251, 10780, 1},
    {0x0253, 0x0253, -210, 1},
    {0x0254, 0x0254, -206, 1},
    {0x0256, 0x0257, -205, 1},
    {0x0259, 0x0259, -202, 1},
    {0x025B, 0x025B, -203, 1},
    {0x0260, 0x0260, -205, 1},
    {0x0263, 0x0263, -207, 1},
    {0x0268, 0x0268, -209, 1},
    {0x0269, 0x0269, -211, 1},
    {0x026B, 0x026B, 10743, 1},
    {0x026F, 0x026F, -211, 1},
    {0x0271, 0x0271, 10749, 1},
    {0x0272, 0x0272, -213, 1},
    {0x0275, 0x0275, -214, 1},
    {0x027D, 0x027D, 10727, 1},
    {0x0280, 0x0280, -218, 1},
    {0x0283, 0x0283, -218, 1},
    {0x0288, 0x0288, -218, 1},
    {0x0289, 0x0289, -69, 1},
    {0x028A, 0x028B, -217, 1},
    {0x028C, 0x028C, -71, 1},
    {0x0292, 0x0292, -219, 1},
    {0x0371, 0x0373, -1, 2},
    {0x0377, 0x0377, -1, 1},
    {0x037B, 0x037D, 130, 1},
    {0x03AC, 0x03AC, -38, 1},
    {0x03AD, 0x03AF, -37, 1},
    {0x03B1, 0x03C1, -32, 1},
    {0x03C3, 0x03CB, -32, 1},
    {0x03CC, 0x03CC, -64, 1},
    {0x03CD, 0x03CE, -63, 1},
    {0x03D7, 0x03D7, -8, 1},
    {0x03D9, 0x03EF, -1, 2},
    {0x03F2, 0x03F2, 7, 1},
    {0x03F8, 0x03F8, -1, 1},
    {0x03FB, 0x03FB, -1, 1},
    {0x0430, 0x044F, -32, 1},
    {0x0450, 0x045F, -80, 1},
    {0x0461, 0x0481, -1, 2},
    {0x048B, 0x04BF, -1, 2},
    {0x04C2, 0x04CE, -1, 2},
    {0x04CF, 0x04CF, -15, 1},
    {0x04D1, 0x0523, -1, 2},
    {0x0561, 0x0586, -48, 1},
    {0x1D79, 0x1D79, 35332, 1},
    {0x1D7D, 0x1D7D, 3814, 1},
    {0x1E01, 0x1E95, -1, 2},
    {0x1EA1, 0x1EFF, -1, 2},
    {0x1F00, 0x1F07, 8, 1},
    {0x1F10, 0x1F15, 8, 1},
    {0x1F20, 0x1F27, 8, 1},
    {0x1F30, 0x1F37, 8, 1},
    {0x1F40, 0x1F45, 8, 1},
    {0x1F51, 0x1F57, 8, 2},
    {0x1F60, 0x1F67, 8, 1},
    {0x1F70, 0x1F71, 74, 1},
    {0x1F72, 0x1F75, 86, 1},
    {0x1F76, 0x1F77, 100, 1},
    {0x1F78, 0x1F79, 128, 1},
    {0x1F7A, 0x1F7B, 112, 1},
    {0x1F7C, 0x1F7D, 126, 1},
    {0x1F80, 0x1F87, 8, 1},
    {0x1F90, 0x1F97, 8, 1},
    {0x1FA0, 0x1FA7, 8, 1},
    {0x1FB0, 0x1FB1, 8, 1},
    {0x1FB3, 0x1FB3, 9, 1},
    {0x1FC3, 0x1FC3, 9, 1},
    {0x1FD0, 0x1FD1, 8, 1},
    {0x1FE0, 0x1FE1, 8, 1},
    {0x1FE5, 0x1FE5, 7, 1},
    {0x1FF3, 0x1FF3, 9, 1},
    {0x214E, 0x214E, -28, 1},
    {0x2170, 0x217F, -16, 1},
    {0x2184, 0x2184, -1, 1},
    {0x24D0, 0x24E9, -26, 1},
    {0x2C30, 0x2C5E, -48, 1},
    {0x2C61, 0x2C61, -1, 1},
    {0x2C65, 0x2C65, -10795, 1},
    {0x2C66, 0x2C66, -10792, 1},
    {0x2C68, 0x2C6C, -1, 2},
    {0x2C73, 0x2C73, -1, 1},
    {0x2C76, 0x2C76, -1, 1},
    {0x2C81, 0x2CE3, -1, 2},
    {0x2D00, 0x2D25, -7264, 1},
    {0xA641, 0xA65F, -1, 2},
    {0xA663, 0xA66D, -1, 2},
    {0xA681, 0xA697, -1, 2},
    {0xA723, 0xA72F, -1, 2},
    {0xA733, 0xA76F, -1, 2},
    {0xA77A, 0xA77C, -1, 2},
    {0xA77F, 0xA787, -1, 2},
    {0xA78C, 0xA78C, -1, 1},
    {0xFF41, 0xFF5A, -32, 1},
};

struct UpcaseTable {
  std::array<char16_t, 65536> map;
  UpcaseTable() {
    for (uint32_t c = 0; c < 65536; ++c) map[c] = char16_t(c);
    for (const UpcaseRange& r : kUpcaseRanges)
      for (uint32_t c = r.first; c <= r.last; c += r.step) map[c] = char16_t(int32_t(c) + r.delta);
  }
};

const UpcaseTable& table() {
  static const UpcaseTable t;
  return t;
}

}  // namespace

char16_t upcaseUnit(char16_t c) { return table().map[c]; }

size_t foldedBytes(std::u16string_view s) {
  const auto& m = table().map;
  size_t n = 0;
  for (char16_t c : s) n += foldedUnitBytes(m[c]);
  return n;
}

char* writeFolded(char* out, std::u16string_view s) {
  const auto& m = table().map;
  for (char16_t c : s) out = kv::putUtf8(out, m[c]);
  return out;
}

// The upcase of each ASCII unit, as the table has it: ASCII folds to ASCII.
constexpr std::array<char, 128> kAsciiUpcase = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) t[size_t(c)] = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return t;
}();

// In the loops below one compare a unit finds both the end (0) and the end of a
// run of ASCII units (0x80 and up): c - 1 is below 0x7F only for 1 to 0x7F.
inline bool asciiUnit(unsigned c) { return c - 1u < 0x7Fu; }

#if defined(__SSE2__)
// Eight units at a time from a 16-byte boundary: an aligned load never crosses a
// page, so the units after the terminator in its block can be read (the address
// sanitizer, which checks whole loads, is told so). The mask has two bits per
// unit, set for the ASCII units other than 0.
#define ZV_READS_PAST_THE_END __attribute__((no_sanitize_address))
inline unsigned asciiMask(const char16_t* s) {
  const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i below = _mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(1)), _mm_set1_epi16(0x7E));
  return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(below, _mm_setzero_si128())));
}
inline bool aligned16(const char16_t* s) { return (reinterpret_cast<uintptr_t>(s) & 15) == 0; }
#else
#define ZV_READS_PAST_THE_END
#endif

// The end of the run of ASCII units (other than 0) that starts at s.
ZV_READS_PAST_THE_END const char16_t* asciiRunEnd(const char16_t* s) {
#if defined(__SSE2__)
  while (!aligned16(s) && asciiUnit(*s)) ++s;
  if (!aligned16(s)) return s;
  for (;; s += 8) {
    const unsigned mask = asciiMask(s);
    if (mask != 0xFFFF) return s + std::countr_one(mask) / 2;
  }
#else
  while (asciiUnit(*s)) ++s;
  return s;
#endif
}

size_t foldedBytes(const char16_t* s) {
  if (!s) return 0;
  size_t n = 0;
  const auto& m = table().map;
  for (;;) {
    const char16_t* const run = s;
    s = asciiRunEnd(s);
    n += size_t(s - run);
    if (*s == 0) return n;
    n += foldedUnitBytes(m[*s++]);
  }
}

// Writes the upcase of the run of ASCII units from s to end.
char* writeAsciiRun(char* out, const char16_t* s, const char16_t* end) {
#if defined(__SSE2__)
  for (; end - s >= 8; s += 8, out += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_packus_epi16(v, v);  // the units are below 0x80
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(b, _mm_set1_epi8('z' + 1)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_sub_epi8(b, _mm_and_si128(lower, _mm_set1_epi8(32))));
  }
#endif
  for (; s < end; ++s) *out++ = kAsciiUpcase[*s];
  return out;
}

char* writeFolded(char* out, const char16_t* s) {
  if (!s) return out;
  for (;;) {
    const char16_t* const end = asciiRunEnd(s);
    out = writeAsciiRun(out, s, end);
    s = end;
    if (*s == 0) return out;
    out = kv::putUtf8(out, table().map[*s++]);
  }
}

void appendFolded(std::string& out, std::u16string_view s) {
  const size_t at = out.size();
  out.resize(at + foldedBytes(s));
  writeFolded(out.data() + at, s);
}

std::string foldedText(std::u16string_view s) {
  std::string out;
  appendFolded(out, s);
  return out;
}

bool containsFolded(const char16_t* haystack, std::u16string_view needle) {
  if (!haystack) return false;
  if (needle.empty()) return true;
  const auto& m = table().map;
  const char16_t first = m[needle[0]];
  for (const char16_t* h = haystack; *h; ++h) {
    if (m[*h] != first) continue;
    size_t k = 1;
    while (k < needle.size() && h[k] && m[h[k]] == m[needle[k]]) ++k;
    if (k == needle.size()) return true;
    if (!h[k]) return false;  // the rest of the haystack is shorter than the needle
  }
  return false;
}

}  // namespace zv
