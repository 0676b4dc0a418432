// The folding of zero-terminated names (eight units at a time over ASCII) against
// the unit-by-unit folding of the same text, at every start alignment, with the
// first unit that ends the fast path at every position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filelist/fold.h"
#include "kvlib/text.h"

namespace {

TEST(Fold, ZeroTerminatedAgreesWithUnitByUnit) {
  const std::u16string tails[] = {u"", u"é", u"日", u"\xD83D\xDE00", u"\xDC00", u"a\x7F\x80z"};
  // Room for the longest text at any of the eight offsets from a 16-byte boundary.
  alignas(16) char16_t room[80];
  for (size_t length = 0; length <= 40; ++length)
    for (const std::u16string& tail : tails)
      for (size_t at = 0; at <= length; at += tail.empty() ? length + 1 : 1)
        for (size_t offset = 0; offset < 8; ++offset) {
          std::u16string text;
          for (size_t i = 0; i < length; ++i) text.push_back(char16_t(u"aZ.09_~`{@["[i % 11]));
          text.insert(at, tail);
          ASSERT_LT(offset + text.size(), std::size(room));
          std::copy(text.begin(), text.end(), room + offset);
          room[offset + text.size()] = 0;
          const char16_t* s = room + offset;
          SCOPED_TRACE(kv::toUtf8(text) + " at offset " + std::to_string(offset));
          const std::string expected = zv::foldedText(text);
          ASSERT_EQ(zv::foldedBytes(s), expected.size());
          std::string out(expected.size() + 1, '#');
          char* end = zv::writeFolded(out.data(), s);
          ASSERT_EQ(size_t(end - out.data()), expected.size());
          EXPECT_EQ(out.substr(0, expected.size()), expected);
          EXPECT_EQ(out.back(), '#');  // nothing written past the folded text
        }
  EXPECT_EQ(zv::foldedBytes(static_cast<const char16_t*>(nullptr)), 0u);
}

}  // namespace
