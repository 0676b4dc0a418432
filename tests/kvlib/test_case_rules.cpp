// The case rules of kvlib/case_rules.h, each over a table of the cases where the
// rules differ from one another.
#include "kvlib/case_rules.h"

#include <gtest/gtest.h>

#include "kvlib/text.h"

namespace {

TEST(CompareNameAscii, Table) {
  struct Case {
    const char16_t *a, *b;
    int result;
    bool equal;
  };
  const Case cases[] = {
      {u"", u"", 0, true},       {u"", u"a", -1, false},  {u"a", u"", 1, false},   {u"abc", u"ABC", 0, true},
      {u"a_", u"aB", 1, false},  {u"é", u"z", 1, false},  {u"z", u"é", -1, false}, {u"é", u"è", 0, false},
      {u"éa", u"éb", -1, false}, {nullptr, u"", 0, true},
  };
  for (const Case& k : cases) {
    bool equal = !k.equal;
    EXPECT_EQ(kv::compareNameAscii(k.a, k.b, equal), k.result) << kv::toUtf8(k.a ? k.a : u"(null)");
    EXPECT_EQ(equal, k.equal);
  }
  // The name rule decides the undecided case by the differing units, so that it is
  // transitive: Xé > xè, xè = Xè, Xé > Xè.
  EXPECT_EQ(kv::compareNameOrder(u"Xé", u"xè"), 1);
  EXPECT_EQ(kv::compareNameOrder(u"xè", u"Xè"), 0);
  EXPECT_EQ(kv::compareNameOrder(u"Xé", u"Xè"), 1);
}

// The drive list folds ASCII letters to lower case: '_' (0x5F) sorts before the
// letters there, after them in the file list's sorts (which fold to upper case).
TEST(CompareAsciiNoCase, Table) {
  struct Case {
    const char *a, *b;
    int result;
  };
  const Case cases[] = {
      {"", "", 0},   {"sda", "SDA", 0},           {"a_", "aB", -1}, {"ab", "abc", -1},
      {"b", "A", 1}, {"\xC3\xA9", "\xC3\x89", 1},  // é vs É: bytes by value, no folding beyond ASCII
  };
  for (const Case& k : cases) {
    EXPECT_EQ(kv::compareAsciiNoCase(k.a, k.b), k.result) << k.a << " / " << k.b;
    EXPECT_EQ(kv::compareAsciiNoCase(k.b, k.a), -k.result) << k.b << " / " << k.a;
  }
}

// Only ASCII letters fold in command-line words, whatever the locale's toupper
// would make of other bytes.
TEST(EqualsAsciiNoCase, Table) {
  EXPECT_TRUE(kv::equalsAsciiNoCase("Size", "sIZE"));
  EXPECT_FALSE(kv::equalsAsciiNoCase("size", "sizes"));
  EXPECT_FALSE(kv::equalsAsciiNoCase("\xC3\xA9", "\xC3\x89"));
  EXPECT_EQ(kv::upperAscii('i'), 'I');
  EXPECT_EQ(kv::upperAscii('_'), '_');
  EXPECT_EQ(kv::upperAscii(char(0xFD)), char(0xFD));
}

}  // namespace
