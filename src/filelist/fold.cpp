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
    {0x0061, 0x007A, -32, 1},   {0x00E0, 0x00F6, -32, 1},   {0x00F8, 0x00FE, -32, 1},    {0x00FF, 0x00FF, 121, 1},
    {0x0101, 0x012F, -1, 2},    {0x0133, 0x0137, -1, 2},    {0x013A, 0x0148, -1, 2},     {0x014B, 0x0177, -1, 2},
    {0x017A, 0x017E, -1, 2},    {0x0180, 0x0180, 195, 1},   {0x0183, 0x0185, -1, 2},     {0x0188, 0x0188, -1, 1},
    {0x018C, 0x018C, -1, 1},    {0x0192, 0x0192, -1, 1},    {0x0195, 0x0195, 97, 1},     {0x0199, 0x0199, -1, 1},
    {0x019A, 0x019A, 163, 1},   {0x019E, 0x019E, 130, 1},   {0x01A1, 0x01A5, -1, 2},     {0x01A8, 0x01A8, -1, 1},
    {0x01AD, 0x01AD, -1, 1},    {0x01B0, 0x01B0, -1, 1},    {0x01B4, 0x01B6, -1, 2},     {0x01B9, 0x01B9, -1, 1},
    {0x01BD, 0x01BD, -1, 1},    {0x01BF, 0x01BF, 56, 1},    {0x01C6, 0x01C6, -2, 1},     {0x01C9, 0x01C9, -2, 1},
    {0x01CC, 0x01CC, -2, 1},    {0x01CE, 0x01DC, -1, 2},    {0x01DD, 0x01DD, -79, 1},    {0x01DF, 0x01EF, -1, 2},
    {0x01F3, 0x01F3, -2, 1},    {0x01F5, 0x01F5, -1, 1},    {0x01F9, 0x021F, -1, 2},     {0x0223, 0x0233, -1, 2},
    {0x023C, 0x023C, -1, 1},    {0x0242, 0x0242, -1, 1},    {0x0247, 0x024F, -1, 2},     {0x0250, 0x0250, 10783, 1},
    {0x0251, 0x0251, 10780, 1}, {0x0253, 0x0253, -210, 1},  {0x0254, 0x0254, -206, 1},   {0x0256, 0x0257, -205, 1},
    {0x0259, 0x0259, -202, 1},  {0x025B, 0x025B, -203, 1},  {0x0260, 0x0260, -205, 1},   {0x0263, 0x0263, -207, 1},
    {0x0268, 0x0268, -209, 1},  {0x0269, 0x0269, -211, 1},  {0x026B, 0x026B, 10743, 1},  {0x026F, 0x026F, -211, 1},
    {0x0271, 0x0271, 10749, 1}, {0x0272, 0x0272, -213, 1},  {0x0275, 0x0275, -214, 1},   {0x027D, 0x027D, 10727, 1},
    {0x0280, 0x0280, -218, 1},  {0x0283, 0x0283, -218, 1},  {0x0288, 0x0288, -218, 1},   {0x0289, 0x0289, -69, 1},
    {0x028A, 0x028B, -217, 1},  {0x028C, 0x028C, -71, 1},   {0x0292, 0x0292, -219, 1},   {0x0371, 0x0373, -1, 2},
    {0x0377, 0x0377, -1, 1},    {0x037B, 0x037D, 130, 1},   {0x03AC, 0x03AC, -38, 1},    {0x03AD, 0x03AF, -37, 1},
    {0x03B1, 0x03C1, -32, 1},   {0x03C3, 0x03CB, -32, 1},   {0x03CC, 0x03CC, -64, 1},    {0x03CD, 0x03CE, -63, 1},
    {0x03D7, 0x03D7, -8, 1},    {0x03D9, 0x03EF, -1, 2},    {0x03F2, 0x03F2, 7, 1},      {0x03F8, 0x03F8, -1, 1},
    {0x03FB, 0x03FB, -1, 1},    {0x0430, 0x044F, -32, 1},   {0x0450, 0x045F, -80, 1},    {0x0461, 0x0481, -1, 2},
    {0x048B, 0x04BF, -1, 2},    {0x04C2, 0x04CE, -1, 2},    {0x04CF, 0x04CF, -15, 1},    {0x04D1, 0x0523, -1, 2},
    {0x0561, 0x0586, -48, 1},   {0x1D79, 0x1D79, 35332, 1}, {0x1D7D, 0x1D7D, 3814, 1},   {0x1E01, 0x1E95, -1, 2},
    {0x1EA1, 0x1EFF, -1, 2},    {0x1F00, 0x1F07, 8, 1},     {0x1F10, 0x1F15, 8, 1},      {0x1F20, 0x1F27, 8, 1},
    {0x1F30, 0x1F37, 8, 1},     {0x1F40, 0x1F45, 8, 1},     {0x1F51, 0x1F57, 8, 2},      {0x1F60, 0x1F67, 8, 1},
    {0x1F70, 0x1F71, 74, 1},    {0x1F72, 0x1F75, 86, 1},    {0x1F76, 0x1F77, 100, 1},    {0x1F78, 0x1F79, 128, 1},
    {0x1F7A, 0x1F7B, 112, 1},   {0x1F7C, 0x1F7D, 126, 1},   {0x1F80, 0x1F87, 8, 1},      {0x1F90, 0x1F97, 8, 1},
    {0x1FA0, 0x1FA7, 8, 1},     {0x1FB0, 0x1FB1, 8, 1},     {0x1FB3, 0x1FB3, 9, 1},      {0x1FC3, 0x1FC3, 9, 1},
    {0x1FD0, 0x1FD1, 8, 1},     {0x1FE0, 0x1FE1, 8, 1},     {0x1FE5, 0x1FE5, 7, 1},      {0x1FF3, 0x1FF3, 9, 1},
    {0x214E, 0x214E, -28, 1},   {0x2170, 0x217F, -16, 1},   {0x2184, 0x2184, -1, 1},     {0x24D0, 0x24E9, -26, 1},
    {0x2C30, 0x2C5E, -48, 1},   {0x2C61, 0x2C61, -1, 1},    {0x2C65, 0x2C65, -10795, 1}, {0x2C66, 0x2C66, -10792, 1},
    {0x2C68, 0x2C6C, -1, 2},    {0x2C73, 0x2C73, -1, 1},    {0x2C76, 0x2C76, -1, 1},     {0x2C81, 0x2CE3, -1, 2},
    {0x2D00, 0x2D25, -7264, 1}, {0xA641, 0xA65F, -1, 2},    {0xA663, 0xA66D, -1, 2},     {0xA681, 0xA697, -1, 2},
    {0xA723, 0xA72F, -1, 2},    {0xA733, 0xA76F, -1, 2},    {0xA77A, 0xA77C, -1, 2},     {0xA77F, 0xA787, -1, 2},
    {0xA78C, 0xA78C, -1, 1},    {0xFF41, 0xFF5A, -32, 1},
};

struct UpcaseTable {
  std::array<char16_t, 65536> map;
  UpcaseTable() {
    for (uint32_t c = 0; c < 65536; ++c) map[c] = char16_t(c);
    for (const UpcaseRange& r : kUpcaseRanges)
      for (uint32_t c = r.first; c <= r.last; c += r.step) map[c] = char16_t(int32_t(c) + r.delta);
  }
};

const UpcaseTable& upcaseTable() {
  static const UpcaseTable t;
  return t;
}

// kWidthFold[u - 0xFF00]: the <wide> or <narrow> decomposition of u in
// UnicodeData.txt (one unit each), 0 where u has none.
constexpr char16_t kWidthFold[0xF0] = {
    0x0000, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D,
    0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049,
    0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065,
    0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073,
    0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2985, 0x2986, 0x3002,
    0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3,
    0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9,
    0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2,
    0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB,
    0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x3099, 0x309A, 0x3164, 0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136, 0x3137,
    0x3138, 0x3139, 0x313A, 0x313B, 0x313C, 0x313D, 0x313E, 0x313F, 0x3140, 0x3141, 0x3142, 0x3143, 0x3144, 0x3145,
    0x3146, 0x3147, 0x3148, 0x3149, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E, 0x0000, 0x0000, 0x0000, 0x314F, 0x3150,
    0x3151, 0x3152, 0x3153, 0x3154, 0x0000, 0x0000, 0x3155, 0x3156, 0x3157, 0x3158, 0x3159, 0x315A, 0x0000, 0x0000,
    0x315B, 0x315C, 0x315D, 0x315E, 0x315F, 0x3160, 0x0000, 0x0000, 0x3161, 0x3162, 0x3163, 0x0000, 0x0000, 0x0000,
    0x00A2, 0x00A3, 0x00AC, 0x00AF, 0x00A6, 0x00A5, 0x20A9, 0x0000, 0x2502, 0x2190, 0x2191, 0x2192, 0x2193, 0x25A0,
    0x25CB, 0x0000,
};
// Kana and a combining voiced (U+3099) or semi-voiced (U+309A) mark that
// canonical composition makes one character of: {base, mark, composed}.
constexpr char16_t kKanaCompose[][3] = {
    {0x3046, 0x3099, 0x3094}, {0x304B, 0x3099, 0x304C}, {0x304D, 0x3099, 0x304E}, {0x304F, 0x3099, 0x3050},
    {0x3051, 0x3099, 0x3052}, {0x3053, 0x3099, 0x3054}, {0x3055, 0x3099, 0x3056}, {0x3057, 0x3099, 0x3058},
    {0x3059, 0x3099, 0x305A}, {0x305B, 0x3099, 0x305C}, {0x305D, 0x3099, 0x305E}, {0x305F, 0x3099, 0x3060},
    {0x3061, 0x3099, 0x3062}, {0x3064, 0x3099, 0x3065}, {0x3066, 0x3099, 0x3067}, {0x3068, 0x3099, 0x3069},
    {0x306F, 0x3099, 0x3070}, {0x306F, 0x309A, 0x3071}, {0x3072, 0x3099, 0x3073}, {0x3072, 0x309A, 0x3074},
    {0x3075, 0x3099, 0x3076}, {0x3075, 0x309A, 0x3077}, {0x3078, 0x3099, 0x3079}, {0x3078, 0x309A, 0x307A},
    {0x307B, 0x3099, 0x307C}, {0x307B, 0x309A, 0x307D}, {0x30A6, 0x3099, 0x30F4}, {0x30AB, 0x3099, 0x30AC},
    {0x30AD, 0x3099, 0x30AE}, {0x30AF, 0x3099, 0x30B0}, {0x30B1, 0x3099, 0x30B2}, {0x30B3, 0x3099, 0x30B4},
    {0x30B5, 0x3099, 0x30B6}, {0x30B7, 0x3099, 0x30B8}, {0x30B9, 0x3099, 0x30BA}, {0x30BB, 0x3099, 0x30BC},
    {0x30BD, 0x3099, 0x30BE}, {0x30BF, 0x3099, 0x30C0}, {0x30C1, 0x3099, 0x30C2}, {0x30C4, 0x3099, 0x30C5},
    {0x30C6, 0x3099, 0x30C7}, {0x30C8, 0x3099, 0x30C9}, {0x30CF, 0x3099, 0x30D0}, {0x30CF, 0x309A, 0x30D1},
    {0x30D2, 0x3099, 0x30D3}, {0x30D2, 0x309A, 0x30D4}, {0x30D5, 0x3099, 0x30D6}, {0x30D5, 0x309A, 0x30D7},
    {0x30D8, 0x3099, 0x30D9}, {0x30D8, 0x309A, 0x30DA}, {0x30DB, 0x3099, 0x30DC}, {0x30DB, 0x309A, 0x30DD},
    {0x30EF, 0x3099, 0x30F7}, {0x30F0, 0x3099, 0x30F8}, {0x30F1, 0x3099, 0x30F9}, {0x30F2, 0x3099, 0x30FA},
};

// The search's folding of one unit: the width form first (full-width ASCII to
// ASCII, half-width kana to full-width kana, U+3000 to a space), then the upcase.
// compose[base - 0x3040][mark - 0x3099]: the kana that base and a following
// combining mark fold to together, 0 when they stay two units.
struct SearchTable {
  std::array<char16_t, 65536> map;
  std::array<std::array<char16_t, 2>, 0xC0> compose{};
  SearchTable() {
    const auto& up = upcaseTable().map;
    for (uint32_t c = 0; c < 65536; ++c) {
      char16_t w = char16_t(c);
      if (c == 0x3000) w = u' ';
      else if (c >= 0xFF00 && c < 0xFFF0 && kWidthFold[c - 0xFF00]) w = kWidthFold[c - 0xFF00];
      map[c] = up[w];
    }
    for (const auto& k : kKanaCompose) compose[size_t(k[0] - 0x3040)][size_t(k[1] - 0x3099)] = k[2];
  }
};

const SearchTable& table() {
  static const SearchTable t;
  return t;
}

inline bool isMark(char16_t u) { return u == 0x3099 || u == 0x309A; }

// The kana that prev (folded) and the folded mark make, 0 when none.
inline char16_t composeKana(char16_t prev, char16_t mark) {
  if (prev < 0x3040 || prev >= 0x3100) return 0;
  return table().compose[size_t(prev - 0x3040)][size_t(mark - 0x3099)];
}

}  // namespace

char16_t upcaseUnit(char16_t c) { return upcaseTable().map[c]; }

char16_t searchFoldUnit(char16_t c) { return table().map[c]; }

// Folds the units from s to end (or to the terminator when end is null) after the
// folded unit prev; a mark that composes with the unit before it replaces that
// unit's 3 bytes. Returns the end of the output (bytes only counted when out is null).
template <bool kWrite>
size_t foldUnits(char* out, size_t n, const char16_t*& s, const char16_t* end, char16_t& prev) {
  const auto& m = table().map;
  for (; end ? s < end : *s != 0; ++s) {
    const char16_t u = m[*s];
    if (isMark(u)) {
      if (const char16_t c = composeKana(prev, u)) {
        if constexpr (kWrite) kv::putUtf8(out + n - 3, c);
        prev = c;
        continue;
      }
    }
    if constexpr (kWrite) kv::putUtf8(out + n, u);
    n += foldedUnitBytes(u);
    prev = u;
  }
  return n;
}

size_t foldedBytes(std::u16string_view s) {
  const char16_t* p = s.data();
  char16_t prev = 0;
  return foldUnits<false>(nullptr, 0, p, s.data() + s.size(), prev);
}

char* writeFolded(char* out, std::u16string_view s) {
  const char16_t* p = s.data();
  char16_t prev = 0;
  return out + foldUnits<true>(out, 0, p, s.data() + s.size(), prev);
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

// The unit after an ASCII run is folded with the units up to the next ASCII unit
// (a mark composes only with kana, never with an ASCII unit before it).
inline const char16_t* nonAsciiRunEnd(const char16_t* s) {
  while (*s && !asciiUnit(*s)) ++s;
  return s;
}

size_t foldedBytes(const char16_t* s) {
  if (!s) return 0;
  size_t n = 0;
  for (;;) {
    const char16_t* const run = s;
    s = asciiRunEnd(s);
    n += size_t(s - run);
    if (*s == 0) return n;
    char16_t prev = 0;
    n = foldUnits<false>(nullptr, n, s, nonAsciiRunEnd(s), prev);
  }
}

// Writes the upcase of the run of ASCII units from s to end.
char* writeAsciiRun(char* out, const char16_t* s, const char16_t* end) {
#if defined(__SSE2__)
  for (; end - s >= 8; s += 8, out += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_packus_epi16(v, v);  // the units are below 0x80
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('a' - 1)),
                                        _mm_cmplt_epi8(b, _mm_set1_epi8('z' + 1)));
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
    char16_t prev = 0;
    out += foldUnits<true>(out, 0, s, nonAsciiRunEnd(s), prev);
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
  thread_local std::string h;
  h.resize(foldedBytes(haystack));
  writeFolded(h.data(), haystack);
  return h.find(foldedText(needle)) != std::string::npos;
}

}  // namespace zv
