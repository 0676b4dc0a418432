// Sorting the file list: the rules of every column with their tie order, the fast
// keyed sorts against the plain comparison, ranks, reversal and the focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <random>
#include <string>

#include "filelist/sort.h"
#include "filelist/list_support.h"
#include "kvlib/pool.h"

namespace {

using zvtest::Catalogue;
using zvtest::RecordingView;
using zvtest::rowIds;
using Ids = std::vector<std::string>;

// A click on a column header, as the window does it.
void click(zv::FileList& list, zv::ListView& view, int column, zv::VolumeInfo* slots, bool fullSort = true) {
  zv::HeaderState& h = list.header;
  const int previous = h.sortColumn;
  const bool wasDescending = h.descending;
  h.click(column);
  if (!fullSort && h.sortColumn == previous && h.descending != wasDescending) zv::sortMFTReverse(list, view);
  else zv::sortMFT(list, view, column, previous, slots);
}

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override { list.settings.fMFTExcludeSysStream = false; }
  void rebuild(zv::VolumeInfo* slots) {
    RecordingView v;
    zv::insertMFTList(list, v, false, false, slots);
  }
  Ids sorted(int column, zv::VolumeInfo* slots) {
    rebuild(slots);
    list.header.sortColumn = -1;  // a click on a column the list is not sorted by
    click(list, view, column, slots);
    return rowIds(list);
  }
  zv::FileList list;
  RecordingView view;
};

TEST_F(SortTest, NameRuleAndItsTies) {
  Catalogue c;
  c.volume(0, 40);
  c.file(0, 20, u"abc", 5);
  c.file(0, 21, u"ABC", 5);  // equal to abc: slot, record, sub decide
  c.file(0, 22, u"ab_", 5);  // '_' (0x5F) after the letters, as upper case
  c.file(0, 23, u"abé", 5);  // non-ASCII after any ASCII unit
  c.file(0, 24, u"abè", 5);  // two non-ASCII units: by their values, è < é
  c.file(0, 25, u"Abè2", 5);
  c.stream(0, 20, u"s");  // a stream sorts with its file's name
  c.volume(1, 16);
  c.file(1, 8, u"Abc", 5);
  EXPECT_EQ(sorted(4, c.get()), (Ids{"0:5:-1", "1:5:-1", "0:20:-1", "0:20:0", "0:21:-1", "1:8:-1", "0:22:-1", "0:24:-1",
                                     "0:25:-1", "0:23:-1"}));
}

TEST_F(SortTest, EveryColumnRule) {
  Catalogue c;
  c.volume(0, 40, "/dev/a", 4096);
  c.dir(0, 11, u"$Extend", 5).marks = zv::MARK_MANAGEMENT;
  c.file(0, 24, u"$Quota", 11);                                         // "m"
  c.file(0, 6, u"$Bitmap", 5, 10, 1, 300).marks = zv::MARK_MANAGEMENT;  // "M"
  c.dir(0, 20, u"b", 5);
  c.dir(0, 21, u"a", 5);
  c.file(0, 22, u"archive.tar.gz", 21, 7000, 2, 100);
  c.file(0, 23, u"README", 20, 7000, 1, 200);
  c.stream(0, 23, u"big", 90000, 22);  // its own size and clusters
  c.file(0, 25, u"x.TXT", 21, 1, 1, 100);
  c.link(0, 22, u"second.gz", 20);
  c.totals(0, 21) = {3, 5};
  c.totals(0, 20) = {1, 1};
  c.totals(0, 5) = {9, 9};
  c.totals(0, 11) = {0, 0};
  // Ascending orders; rows are slot:record:sub.
  const std::vector<std::pair<int, Ids>> cases = {
      // MFT#: slot and record, then the name rule (entry before its sub rows when equal).
      {0,
       {"0:5:-1", "0:6:-1", "0:11:-1", "0:20:-1", "0:21:-1", "0:22:-1", "0:22:0", "0:23:-1", "0:23:0", "0:24:-1",
        "0:25:-1"}},
      // dir: files first, then directories, each in slot, record, sub order; the
      // stream of README is a file's.
      {2,
       {"0:6:-1", "0:22:-1", "0:22:0", "0:23:-1", "0:23:0", "0:24:-1", "0:25:-1", "0:5:-1", "0:11:-1", "0:20:-1",
        "0:21:-1"}},
      // directory: by the parent's path ("\" < "\$Extend" < "\a" < "\b"), in a
      // directory by name; a link by its own directory.
      {3,
       {"0:6:-1", "0:11:-1", "0:5:-1", "0:21:-1", "0:20:-1", "0:24:-1", "0:22:-1", "0:25:-1", "0:23:-1", "0:23:0",
        "0:22:0"}},
      // extension: "" (no dot, and the directories) first; a stream by its file's.
      {5,
       {"0:5:-1", "0:6:-1", "0:11:-1", "0:20:-1", "0:21:-1", "0:23:-1", "0:23:0", "0:24:-1", "0:22:-1", "0:22:0",
        "0:25:-1"}},
      // time stamp: older first, ties in slot, record, sub order.
      {6,
       {"0:5:-1", "0:11:-1", "0:20:-1", "0:21:-1", "0:24:-1", "0:22:-1", "0:22:0", "0:25:-1", "0:23:-1", "0:23:0",
        "0:6:-1"}},
      // file size: a stream by its own, a link by its file's.
      {7,
       {"0:5:-1", "0:11:-1", "0:20:-1", "0:21:-1", "0:24:-1", "0:25:-1", "0:6:-1", "0:22:-1", "0:22:0", "0:23:-1",
        "0:23:0"}},
      // clusters, then the file size.
      {8,
       {"0:5:-1", "0:11:-1", "0:20:-1", "0:21:-1", "0:24:-1", "0:25:-1", "0:6:-1", "0:23:-1", "0:22:-1", "0:22:0",
        "0:23:0"}},
      // size in the directory: rows without a value (files, sub rows) first.
      {9,
       {"0:6:-1", "0:22:-1", "0:22:0", "0:23:-1", "0:23:0", "0:24:-1", "0:25:-1", "0:11:-1", "0:20:-1", "0:21:-1",
        "0:5:-1"}},
      {10,
       {"0:6:-1", "0:22:-1", "0:22:0", "0:23:-1", "0:23:0", "0:24:-1", "0:25:-1", "0:11:-1", "0:20:-1", "0:21:-1",
        "0:5:-1"}},
      // parent MFT#: a link by its own directory.
      {11,
       {"0:5:-1", "0:6:-1", "0:11:-1", "0:20:-1", "0:21:-1", "0:24:-1", "0:22:0", "0:23:-1", "0:23:0", "0:22:-1",
        "0:25:-1"}},
      // note: empty first; "M" and "m" are equal.
      {12,
       {"0:5:-1", "0:20:-1", "0:21:-1", "0:22:-1", "0:22:0", "0:23:-1", "0:23:0", "0:25:-1", "0:6:-1", "0:11:-1",
        "0:24:-1"}},
  };
  for (const auto& [column, want] : cases) {
    SCOPED_TRACE(column);
    Ids got = sorted(column, c.get());
    if (column >= 7 && column <= 10) std::reverse(got.begin(), got.end());  // the first click lists the biggest first
    EXPECT_EQ(got, want);
  }
}

TEST_F(SortTest, SizeColumnFirstBiggestThenReversed) {
  Catalogue c;
  c.volume(0, 30);
  c.file(0, 20, u"small", 5, 1);
  c.file(0, 21, u"big", 5, 100);
  c.file(0, 22, u"mid", 5, 50);
  rebuild(c.get());
  view.focused = 1;  // the row of "small"
  const zv::ListRow focused = list.rows[1];
  click(list, view, 7, c.get(), false);
  EXPECT_TRUE(list.header.descending);
  EXPECT_EQ(rowIds(list), (Ids{"0:21:-1", "0:22:-1", "0:20:-1", "0:5:-1"}));
  EXPECT_EQ(list.rows[size_t(view.focused)], focused);
  click(list, view, 7, c.get(), false);  // the same column again: reversed, no new sort
  EXPECT_FALSE(list.header.descending);
  EXPECT_EQ(rowIds(list), (Ids{"0:5:-1", "0:20:-1", "0:22:-1", "0:21:-1"}));
  EXPECT_EQ(list.rows[size_t(view.focused)], focused);
}

// Random names (case, non-ASCII, shared long prefixes, duplicates): every column,
// both directions, with one thread and four, gives the order of a plain sort with
// the row comparison; a second sort by name uses the ranks and agrees too. The
// parallel minimum is lowered so that a small list takes the parallel paths.
TEST_F(SortTest, KeyedSortsAgreeWithTheComparison) {
  Catalogue c;
  std::mt19937 rng(11);
  const std::vector<std::u16string> parts = {u"a",
                                             u"A",
                                             u"b",
                                             u"_",
                                             u".",
                                             u"é",
                                             u"É",
                                             u"è",
                                             u"日",
                                             u"x",
                                             u"My Documents Project Summary ",
                                             u"Xé",
                                             u"xè",
                                             u"Xè",
                                             u"1",
                                             u".gz",
                                             u"フ",
                                             u"\x3FFF",
                                             u"\x4000",
                                             u"\xFFFF",
                                             u"\xD83D\xDE00",
                                             u"写真フォルダ_"};
  auto name = [&] {
    std::u16string s;
    for (size_t n = rng() % 4 + 1; n; --n) s += parts[rng() % parts.size()];
    return s;
  };
  for (int v = 0; v < 2; ++v) {
    const uint32_t count = v ? 2000 : 6000;
    c.volume(v, count, "/dev/r", v ? 512 : 4096, v == 0);
    std::vector<uint32_t> dirs{5};
    for (uint32_t i = 16; i < count; ++i) {
      const uint32_t parent = dirs[rng() % dirs.size()];
      if (rng() % 10 == 0) {
        zv::MftEntry& d = c.dir(v, i, name(), parent);
        if (rng() % 20 == 0) d.marks = zv::MARK_MANAGEMENT;
        dirs.push_back(i);
        if (c.slots[v].dirTotals) c.totals(v, i) = {uint32_t(rng() % 5), uint32_t(rng() % 9)};
      } else {
        zv::MftEntry& f = c.file(v, i, name(), parent, rng() % 4 * 1000, rng() % 3, rng() % 4);
        (void)f;
        if (rng() % 5 == 0) c.stream(v, i, name(), rng() % 3, rng() % 2);
        if (rng() % 7 == 0) c.link(v, i, name(), dirs[rng() % dirs.size()]);
      }
    }
  }
  for (unsigned threads : {1u, 4u}) {
    kv::ScopedThreadConfig config({.threads = threads, .listParallelRows = 1000});
    for (int column = 0; column < zv::kListColumns; ++column)
      for (bool descending : {false, true}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads << " column " << column << " desc " << descending);
        rebuild(c.get());
        std::vector<zv::ListRow> want = list.rows;
        const zv::SortContext ctx{column, descending, c.get()};  // ranks not valid: the rules themselves
        std::stable_sort(want.begin(), want.end(),
                         [&](const zv::ListRow& a, const zv::ListRow& b) { return zv::compareRows(a, b, ctx) < 0; });
        list.header.sortColumn = column;
        list.header.descending = descending;
        zv::sortMFT(list, view, column, column, c.get());
        ASSERT_TRUE(list.rows == want);
        if (column == 4 || column == 3) {
          // Ranks now valid: sorting by another column and back gives the same order.
          ASSERT_TRUE(column == 4 ? list.nameRanksValid : list.dirRanksValid);
          zv::sortMFT(list, view, 7, 7, c.get());
          zv::sortMFT(list, view, column, column, c.get());
          ASSERT_TRUE(list.rows == want);
        }
      }
  }
}

// Directories and extensions that differ first in non-ASCII letters sort by the
// units' values whatever the process locale: 'É' (U+00C9) before 'à' (U+00E0),
// 'Ω' (U+03A9) before 'ω' (U+03C9). A rule that folds case under the locale put
// "\à" before "\É" under C.UTF-8 and after it under C.
TEST_F(SortTest, DirectoryAndExtensionOrdersDoNotDependOnTheLocale) {
  Catalogue c;
  c.volume(0, 40);
  c.dir(0, 20, u"\u00C9", 5);
  c.dir(0, 21, u"\u00E0", 5);
  c.dir(0, 22, u"\u03A9", 5);
  c.dir(0, 23, u"\u03C9", 5);
  c.file(0, 30, u"f", 20);
  c.file(0, 31, u"f", 21);
  c.file(0, 32, u"f", 22);
  c.file(0, 33, u"f", 23);
  c.file(0, 34, u"x.\u00E0", 5);
  c.file(0, 35, u"x.\u00C9", 5);
  c.file(0, 36, u"y.\u03C9", 5);
  c.file(0, 37, u"y.\u03A9", 5);
  const std::string before = std::setlocale(LC_ALL, nullptr);
  Ids byLocale[2][2];
  const char* locales[2] = {"C", "C.UTF-8"};
  for (int l = 0; l < 2; ++l) {
    ASSERT_NE(std::setlocale(LC_ALL, locales[l]), nullptr) << locales[l];
    byLocale[l][0] = sorted(3, c.get());
    byLocale[l][1] = sorted(5, c.get());
  }
  std::setlocale(LC_ALL, before.c_str());
  auto at = [](const Ids& ids, const std::string& row) { return std::find(ids.begin(), ids.end(), row) - ids.begin(); };
  for (int l = 0; l < 2; ++l) {
    SCOPED_TRACE(locales[l]);
    const Ids& dir = byLocale[l][0];
    EXPECT_LT(at(dir, "0:30:-1"), at(dir, "0:31:-1"));
    EXPECT_LT(at(dir, "0:32:-1"), at(dir, "0:33:-1"));
    EXPECT_LT(at(dir, "0:31:-1"), at(dir, "0:32:-1"));
    const Ids& ext = byLocale[l][1];
    EXPECT_LT(at(ext, "0:35:-1"), at(ext, "0:34:-1"));
    EXPECT_LT(at(ext, "0:37:-1"), at(ext, "0:36:-1"));
    EXPECT_LT(at(ext, "0:34:-1"), at(ext, "0:37:-1"));
  }
  EXPECT_EQ(byLocale[0][0], byLocale[1][0]);
  EXPECT_EQ(byLocale[0][1], byLocale[1][1]);
}

TEST(ExtensionOf, AfterTheLastDot) {
  EXPECT_STREQ(reinterpret_cast<const char*>(kv::toUtf8(zv::extensionOf(u"archive.tar.gz")).c_str()), "gz");
  EXPECT_EQ(kv::toUtf8(zv::extensionOf(u"README")), "");
  EXPECT_EQ(kv::toUtf8(zv::extensionOf(u".gitignore")), "gitignore");
}

}  // namespace
