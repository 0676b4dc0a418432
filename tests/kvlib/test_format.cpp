/*
 * Checks the message formatter, where %1 to %9 pick an argument by position, !n after it sets a
 * minimum width, and %% prints a percent sign.
 */
#include "kvlib/format.h"

#include <gtest/gtest.h>

namespace {

using kv::xvtsprintfdup;

TEST(Xvtsprintfdup, Placeholders) {
  struct Case {
    std::string_view format, types;
    // The list doesn't own its arguments; they live as long as cases because each entry is
    // brace-initialized in place.
    std::initializer_list<kv::FormatArg> args;
    std::string_view out;
  };
  // Padding goes on the left: 5 at width 2 gives " 5", and 日本 at width 4 gets two spaces, counted
  // in characters and not in UTF-8 bytes. A "!" without digits after it is plain text.
  const Case cases[] = {
      {"load MFT %1!2%% (%2/%3)", "ddd", {int64_t{5}, int64_t{10}, int64_t{20}}, "load MFT  5% (10/20)"},
      {"load MFT %1!2%% (%2/%3)", "ddd", {int64_t{100}, int64_t{20}, int64_t{20}}, "load MFT 100% (20/20)"},
      {"%2 then %1", "ss", {std::string("a"), std::string("b")}, "b then a"},  // reordered
      {"ボリュームを開けません。(%1)(%2)",
       "ss",
       {std::string("C:"), std::string("/dev/sdb1")},
       "ボリュームを開けません。(C:)(/dev/sdb1)"},
      {"[%1!4]", "s", {std::string("日本")}, "[  日本]"},    // width counts characters
      {"[%1!1]", "s", {std::string("long")}, "[long]"},      // width is a minimum
      {"%1%2", "d", {int64_t{-3}}, "-3"},                    // missing argument prints nothing
      {"%1", "d", {std::string("text")}, "text"},            // wrong kind printed as it is
      {"%1 %2", "", {int64_t{1}, std::string("x")}, "1 x"},  // beyond the type string
      {"100%% %0 %a %", "", {}, "100% %0 %a %"},
      {"%1!x", "d", {int64_t{7}}, "7!x"},
      {"%19", "d", {int64_t{7}}, "79"},  // one digit only
      {"強制終了しました", "", {}, "強制終了しました"},
  };
  for (const auto& c : cases) EXPECT_EQ(xvtsprintfdup(c.format, c.types, c.args), c.out) << c.format;
}

// The width has too many digits for a 64-bit integer, yet the result is 999 spaces and the "1".
TEST(Xvtsprintfdup, HugeWidthIsCapped) {
  EXPECT_EQ(xvtsprintfdup("%1!99999999999999999999", "d", {int64_t{1}}).size(), 1000u);
}

}  // namespace
