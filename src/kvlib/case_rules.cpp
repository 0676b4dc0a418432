/*
 * Compares names and byte strings without regard to the case of ASCII letters. compareNameAscii
 * decides what ASCII alone can decide, and compareNameOrder settles the rest by unit value. Names
 * are folded to upper case but byte strings to lower, so "a" sorts before "_" as a name and after
 * it as a byte string.
 */
#include "kvlib/case_rules.h"

#include <algorithm>
#include <cstddef>

namespace kv {

namespace {

char16_t upperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c; }
unsigned char lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 0x20) : c; }

}  // namespace

// A result of 0 with equal false means undecided: the first difference is between two non-ASCII
// units. Null counts as an empty name.
int compareNameAscii(const char16_t* a, const char16_t* b, bool& equal) {
  equal = false;
  if (!a) a = u"";
  if (!b) b = u"";
  for (size_t i = 0;; ++i) {
    char16_t x = a[i], y = b[i];
    if (!x) {
      if (y) return -1;
      equal = true;
      return 0;
    }
    if (!y) return 1;
    if (x == y) continue;
    if (x >= 0x80) return y >= 0x80 ? 0 : 1;
    if (y >= 0x80) return -1;
    x = upperAscii(x);
    y = upperAscii(y);
    if (x != y) return x > y ? 1 : -1;
  }
}

int compareNameOrder(const char16_t* a, const char16_t* b) {
  bool equal = false;
  if (int c = compareNameAscii(a, b, equal)) return c;
  if (equal) return 0;
  // Undecided: the first position where the two differ holds two different
  // non-ASCII units (every earlier one is equal, ASCII letters without case).
  for (size_t i = 0;; ++i) {
    // No end test is needed: a terminating zero is ASCII, so an undecided pair differs before
    // either name ends. Null names are decided above.
    const char16_t x = upperAscii(a[i]), y = upperAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
}

int compareAsciiNoCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = lowerAscii(static_cast<unsigned char>(a[i]));
    const unsigned char y = lowerAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(static_cast<unsigned char>(a[i])) != lowerAscii(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace kv
