// Decimal numbers as the list shows them, with or without a comma between groups
// of three digits, two digits at a time, for the window's cells (UTF-16) and the
// export (UTF-8) alike.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zv {

namespace number_text {

// "00" to "99".
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text{} {
    for (int i = 0; i < 100; ++i) text[2 * i] = char('0' + i / 10), text[2 * i + 1] = char('0' + i % 10);
  }
};
inline constexpr DigitPairs kPairs;

// 10 to the 0th to 19th power.
struct Powers {
  uint64_t ten[20];
  constexpr Powers() : ten{} {
    ten[0] = 1;
    for (int i = 1; i < 20; ++i) ten[i] = ten[i - 1] * 10;
  }
};
inline constexpr Powers kPowers;

}  // namespace number_text

// The length of v's text (at most 26: 20 digits and 6 commas).
inline size_t numberLength(uint64_t v, bool grouped) {
  int digits = 1;
  while (digits < 20 && v >= number_text::kPowers.ten[digits]) ++digits;
  return size_t(grouped ? digits + (digits - 1) / 3 : digits);
}

// Writes v's text at o, which has room for numberLength(v, grouped) units, from
// the last digit back; returns the end.
template <class Char>
Char* putNumber(Char* o, uint64_t v, bool grouped) {
  const char* pairs = number_text::kPairs.text;
  const size_t length = numberLength(v, grouped);
  Char* p = o + length;
  if (grouped) {
    for (; v >= 1000; v /= 1000) {
      const unsigned g = unsigned(v % 1000);
      p -= 4;
      p[0] = Char(',');
      p[1] = Char('0' + g / 100);
      p[2] = Char(pairs[2 * (g % 100)]);
      p[3] = Char(pairs[2 * (g % 100) + 1]);
    }
  }
  for (; v >= 100; v /= 100) {
    p -= 2;
    p[0] = Char(pairs[2 * (v % 100)]);
    p[1] = Char(pairs[2 * (v % 100) + 1]);
  }
  if (v >= 10) {
    p -= 2;
    p[0] = Char(pairs[2 * v]);
    p[1] = Char(pairs[2 * v + 1]);
  } else {
    *--p = Char('0' + v);
  }
  return o + length;
}

}  // namespace zv
