/*
 * Converts text between UTF-16 and UTF-8, groups digits, trims, and searches or compares without
 * regard to case. Both converters walk their input once and put U+FFFD where it is ill-formed, so
 * callers have no error result to check. The search folds one code unit at a time through
 * foldCase16, so positions in folded and original text stay the same. The trimmers and wcsistr
 * return views or pointers into the caller's text, which must outlive them.
 */
#include "kvlib/text.h"

namespace kv {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
  char buf[4];
  out.append(buf, size_t(putUtf8(buf, c) - buf));
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // U+1F600 leaves 0xF600 here: its upper ten bits, 0x3D, give the unit 0xD83D and its lower
    // ten, 0x200, give 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

bool isSpaceTab(char32_t c) { return c == u' ' || c == u'\t'; }

template <class View>
View trimSpaceTab(View s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpaceTab(static_cast<char32_t>(s[b]))) ++b;
  while (e > b && isSpaceTab(static_cast<char32_t>(s[e - 1]))) --e;
  // Text of nothing but blanks brings b up to e, which yields an empty view.
  return s.substr(b, e - b);
}

}  // namespace

std::string toUtf8(std::u16string_view s) {
  std::string out;
  // A guess at one and a half bytes per unit; a unit can need three, and the string then grows by
  // itself.
  out.reserve(s.size() + s.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // The pair 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i keeps
      // the low half from being read again as an unpaired surrogate.
      appendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      appendUtf8(out, kReplacement);  // unpaired surrogate
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
}

std::string toUtf8(const char16_t* s) {
  if (!s) return "(null)";
  return toUtf8(std::u16string_view(s));
}

// Decodes by the maximal-subpart rule: each ill-formed sequence (a stray byte, a
// sequence cut short, an overlong form, a surrogate or a value above U+10FFFF)
// gives one U+FFFD and decoding resumes at the first byte that does not belong to it.
std::u16string fromUtf8(std::string_view s) {
  std::u16string out;
  // No byte yields more than one UTF-16 unit (four bytes give at most two), so this is enough for
  // any input.
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need;
    char32_t c;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the last branch
    // together with stray continuation bytes and 0xF5 upwards.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;       // overlong
      else if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;       // overlong
      else if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      // Only the second byte has a narrowed range. In E0 80 80 the first 80 is below 0xA0, so E0
      // alone gives one U+FFFD and each 80 then gives its own.
      const unsigned char lower = k == 0 ? lo : 0x80;
      const unsigned char upper = k == 0 ? hi : 0xBF;
      if (j >= n || p[j] < lower || p[j] > upper) {
        ok = false;
        break;
      }
      c = (c << 6) | (p[j] & 0x3F);
    }
    if (ok) {
      appendUtf16(out, c);
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
    }
    // On failure j is at the byte that did not fit, which is decoded afresh: E2 82 41 gives U+FFFD
    // and then "A". As j is at least i + 1, the loop always advances.
    i = j;
  }
  return out;
}

size_t u16len(const char16_t* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

std::string tocommai64(uint64_t value) {
  // The largest 64-bit value has 20 digits.
  char digits[20];
  int n = 0;
  // The body runs before the test so that 0 gives "0" and not an empty string.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  std::string out;
  out.reserve(n + n / 3);
  for (int i = n - 1; i >= 0; --i) {
    out.push_back(digits[i]);
    // i is the number of digits still to come: for 1234567 commas follow the 1 (i = 6) and the 4
    // (i = 3).
    if (i > 0 && i % 3 == 0) out.push_back(',');
  }
  return out;
}

std::u16string_view ttrim_spacetab(std::u16string_view s) { return trimSpaceTab(s); }
std::string_view ttrim_spacetab(std::string_view s) { return trimSpaceTab(s); }

char16_t foldCase16(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);     // Latin-1
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 0x20);  // Greek
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);                // Cyrillic А..Я
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);                // Cyrillic Ѐ..Џ
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 0x20);              // full-width Ａ..Ｚ
  return c;
}

const char16_t* wcsistr(const char16_t* haystack, const char16_t* needle) {
  if (!haystack || !needle) return nullptr;
  if (!*needle) return haystack;
  const char16_t first = foldCase16(*needle);
  for (const char16_t* h = haystack; *h; ++h) {
    if (foldCase16(*h) != first) continue;
    const char16_t* a = h + 1;
    const char16_t* b = needle + 1;
    while (*b && *a && foldCase16(*a) == foldCase16(*b)) ++a, ++b;
    // Tested before the haystack's end, so that a match reaching exactly to that end, such as "cd"
    // in "abcd", is still found.
    if (!*b) return h;
    if (!*a) return nullptr;  // the rest of the haystack is shorter than the needle
  }
  return nullptr;
}

bool equalsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 0x20);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 0x20);
    if (x != y) return false;
  }
  return true;
}

}  // namespace kv
