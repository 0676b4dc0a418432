/*
 * Checks the text helpers against fixed expectations: conversion between UTF-16 and UTF-8, length,
 * digit grouping, trimming, caseless search and comparison, and a printf that accepts wide
 * strings. Most tests walk a local table of inputs and results, so a new case is usually one more
 * row. The tests share no state and need no order.
 */
#include "kvlib/text.h"

#include <gtest/gtest.h>

#include "kvlib/printf.h"

namespace {

using kv::fromUtf8;
using kv::toUtf8;

TEST(Utf8, Utf16ToUtf8) {
  struct Case {
    // Strings that carry their own length let the row with an embedded NUL be compared over all
    // three characters.
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9\u65e5\u672c", "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},                            // surrogate pair
      {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},          // lone high
      {std::u16string(1, char16_t(0xDC00)) + u"x", "\xEF\xBF\xBDx"},  // lone low
      {std::u16string{char16_t(0xDBFF), u'a', char16_t(0xDFFF)},
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(toUtf8(c.in), c.out) << testing::PrintToString(c.out);
  EXPECT_EQ(toUtf8(static_cast<const char16_t*>(nullptr)), "(null)");
}

// The count of U+FFFD matters, not just its presence. E6 97 is a valid beginning cut short and
// gives one, while in E0 80 AF the 80 may not follow E0, so each of the three bytes gives its own.
TEST(Utf8, Utf8ToUtf16) {
  const std::u16string fffd(1, char16_t(0xFFFD));
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"abc", u"abc"},
      {"\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA", u"メモリ"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\x80", fffd},                                   // stray continuation byte
      {"\xC0\xAF", fffd + fffd},                        // overlong lead, continuation
      {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // encoded surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE6\x97", fffd},                               // cut short at the end
      {"\xE6\x97"
       "a",
       fffd + u"a"},  // cut short before ASCII
      {"\xFF"
       "b",
       fffd + u"b"},
  };
  for (const auto& c : cases) EXPECT_EQ(fromUtf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8, RoundTripOfEveryBmpCharacterAndAPair) {
  std::u16string all;
  // The counter is wider than 16 bits because a char16_t would wrap from 0xFFFF to 0 and never end
  // the loop. Surrogates are left out since a lone one comes back as U+FFFD.
  for (char32_t c = 1; c < 0x10000; ++c)
    if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<char16_t>(c));
  // The first and last code points that need a surrogate pair.
  all += u"\U00010000\U0010FFFF";
  EXPECT_EQ(fromUtf8(toUtf8(all)), all);
}

TEST(Text, U16len) {
  EXPECT_EQ(kv::u16len(nullptr), 0u);
  EXPECT_EQ(kv::u16len(u""), 0u);
  // Counts UTF-16 units; the same text takes 10 bytes in UTF-8.
  EXPECT_EQ(kv::u16len(u"日本語x"), 4u);
}

TEST(Text, Tocommai64) {
  struct Case {
    uint64_t v;
    const char* s;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {10485760, "10,485,760"},
      {1234567, "1,234,567"},
      {100000, "100,000"},
      {UINT64_MAX, "18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) EXPECT_EQ(kv::tocommai64(c.v), c.s);
}

TEST(Text, TrimSpaceTab) {
  struct Case {
    std::u16string_view in, out;
  } cases[] = {
      {u"", u""}, {u" \t ", u""}, {u"\tabc  ", u"abc"}, {u"a b", u"a b"}, {u"\u3000x\n", u"\u3000x\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::ttrim_spacetab(c.in), c.out);
    // The UTF-8 string is a temporary that lives until this statement ends, so a view of it must
    // not be kept for later.
    EXPECT_EQ(kv::ttrim_spacetab(std::string_view(toUtf8(c.in))), toUtf8(c.out));
  }
}

// In aaab the match for AAB begins at 1: after failing on the third character, the search has to
// resume one position on, not past the mismatch.
TEST(Text, Wcsistr) {
  struct Case {
    const char16_t* hay;
    const char16_t* needle;
    int pos;  // -1: no match
  } cases[] = {
      {u"Windows", u"", 0},
      {u"", u"a", -1},
      {u"Program Files", u"FILES", 8},
      {u"program files", u"Files", 8},
      {u"aaab", u"AAB", 1},
      {u"abc", u"abcd", -1},
      {u"ab", u"b", 1},
      {u"Ｆｉｌｅ", u"ｆＩＬＥ", 0},  // full-width Latin folds
      {u"ÉCOLE", u"école", 0},        // Latin-1
      {u"ДОКУМЕНТ", u"кумент", 2},    // Cyrillic
      {u"日本語テキスト", u"テキ", 3},
      {u"\u0130", u"i", -1},  // no special cases beyond the simple rule
  };
  for (const auto& c : cases) {
    const char16_t* r = kv::wcsistr(c.hay, c.needle);
    EXPECT_EQ(r ? static_cast<int>(r - c.hay) : -1, c.pos) << toUtf8(c.hay) << " / " << toUtf8(c.needle);
  }
  EXPECT_EQ(kv::wcsistr(nullptr, u"a"), nullptr);
}

TEST(Text, EqualsIgnoreAsciiCase) {
  EXPECT_TRUE(kv::equalsIgnoreAsciiCase(u"$Recycle.Bin", u"$RECYCLE.BIN"));
  EXPECT_FALSE(kv::equalsIgnoreAsciiCase(u"$Recycle.Bin", u"$Recycle.Bi"));
  EXPECT_FALSE(kv::equalsIgnoreAsciiCase(u"École", u"école"));  // ASCII only
  // They differ by bit 0x20, just as A and a do, so folding that bit without a letter check would
  // make them equal.
  EXPECT_FALSE(kv::equalsIgnoreAsciiCase(u"@", u"`"));          // 0x40 vs 0x60 are not letters
}

TEST(Printf, WideArgumentsBecomeUtf8) {
  const std::u16string name = u"ファイル";
  const char16_t* none = nullptr;
  EXPECT_EQ(kv::printfText("%s|%s|%s|%5d|%lld", name, std::u16string_view(u"ab"), u"c", 42, -7LL),
            "ファイル|ab|c|   42|-7");
  EXPECT_EQ(kv::printfText("[%s][%s]", none, static_cast<const char*>(nullptr)), "[(null)][(null)]");
}

}  // namespace
