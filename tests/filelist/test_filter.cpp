// The rebuild of the file list: restriction, exclusions, check boxes and the words
// of both boxes; the folded index against the exact rule; the keyboard check.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "catalogue/catalogue_builder.h"
#include "filelist/list_filter.h"
#include "filelist/search.h"
#include "filelist/list_support.h"
#include "kvlib/pool.h"

namespace {

using zvtest::Catalogue;
using zvtest::names;
using zvtest::RecordingView;
using zvtest::rowIds;
using Ids = std::vector<std::string>;

// Two volumes:
//   slot 0: \$Extend (management) with $Quota; $Bitmap (management); \docs with
//           Report.TXT (streams Zone.Identifier and "$X:$LOGGED_UTILITY_STREAM")
//           and notes; \photos (a stream of its own and its $I30 index) with
//           cat.jpg, which has a second name cat-link.jpg in \docs; record 31
//           unnamed.
//   slot 1: readme.md in the root.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c.volume(0, 40, "/dev/a");
    c.dir(0, 11, u"$Extend", 5).marks = zv::MARK_MANAGEMENT;
    c.file(0, 24, u"$Quota", 11);
    c.file(0, 6, u"$Bitmap", 5).marks = zv::MARK_MANAGEMENT;
    c.dir(0, 20, u"docs", 5);
    c.file(0, 21, u"Report.TXT", 20, 100);
    c.stream(0, 21, u"Zone.Identifier", 26);
    c.stream(0, 21, u"$X:$LOGGED_UTILITY_STREAM", 8);
    c.dir(0, 22, u"photos", 5);
    c.stream(0, 22, u"dirstream", 3);
    c.stream(0, 22, u"$I30:$INDEX_ALLOCATION", 4096);
    c.file(0, 23, u"cat.jpg", 22, 5000);
    c.link(0, 23, u"cat-link.jpg", 20);
    c.file(0, 30, u"notes", 20);
    c.slots[0].entries[31].parentRecord = 20;  // in use but nameless: never listed
    c.volume(1, 16, "/dev/b");
    c.file(1, 8, u"readme.md", 5);
  }

  Ids rebuild(bool dirsOnly = false, bool filesOnly = false) {
    RecordingView view;
    EXPECT_FALSE(zv::insertMFTList(list, view, dirsOnly, filesOnly, c.get()));
    EXPECT_EQ(view.itemCount, list.rows.size());
    EXPECT_EQ(view.focused, list.rows.empty() ? -1 : 0);
    return rowIds(list);
  }
  Ids search(std::u16string file, std::u16string dir = u"") {
    list.search.fileSearchText = std::move(file);
    list.search.dirSearchText = std::move(dir);
    return rebuild();
  }

  Catalogue c;
  zv::FileList list;
};

TEST_F(FilterTest, EverythingInScanOrderByDefault) {
  // Management streams (names with a colon) are left out, named data streams stay.
  EXPECT_EQ(rebuild(), (Ids{"0:5:-1", "0:6:-1", "0:11:-1", "0:20:-1", "0:21:-1", "0:21:0", "0:22:-1", "0:22:0",
                            "0:23:-1", "0:23:0", "0:24:-1", "0:30:-1", "1:5:-1", "1:8:-1"}));
}

TEST_F(FilterTest, ExclusionSettings) {
  zv::ListSettings& m = list.settings;
  m.fMFTExcludeSys = true;  // management entries and entries of management folders, with their sub rows
  EXPECT_EQ(rebuild(), (Ids{"0:5:-1", "0:20:-1", "0:21:-1", "0:21:0", "0:22:-1", "0:22:0", "0:23:-1", "0:23:0",
                            "0:30:-1", "1:5:-1", "1:8:-1"}));
  m.fMFTExcludeSys = false;
  m.fMFTExcludeSysStream = false;  // attributes named with a colon come back
  rebuild();
  EXPECT_EQ(names(list, c.get()),
            (std::vector<std::string>{".", "$Bitmap", "$Extend", "docs", "Report.TXT", "Report.TXT:Zone.Identifier",
                                      "Report.TXT:$X:$LOGGED_UTILITY_STREAM", "photos", "photos:dirstream",
                                      "photos:$I30:$INDEX_ALLOCATION", "cat.jpg", "cat-link.jpg", "$Quota", "notes",
                                      ".", "readme.md"}));
  m.fMFTExcludeSysStream = true;
  m.fMFTExcludeStream = true;  // every stream goes, hard links stay
  EXPECT_EQ(rebuild(), (Ids{"0:5:-1", "0:6:-1", "0:11:-1", "0:20:-1", "0:21:-1", "0:22:-1", "0:23:-1", "0:23:0",
                            "0:24:-1", "0:30:-1", "1:5:-1", "1:8:-1"}));
}

TEST_F(FilterTest, CheckBoxes) {
  // Directories only: no link or stream row, not even a directory's own stream.
  EXPECT_EQ(rebuild(true, false), (Ids{"0:5:-1", "0:11:-1", "0:20:-1", "0:22:-1", "1:5:-1"}));
  // Files only: a directory goes with its streams.
  EXPECT_EQ(rebuild(false, true),
            (Ids{"0:6:-1", "0:21:-1", "0:21:0", "0:23:-1", "0:23:0", "0:24:-1", "0:30:-1", "1:8:-1"}));
}

TEST_F(FilterTest, DirectoryRestriction) {
  zv::SearchState& st = list.search;
  st.restrictVolume = 0;
  st.restrictDir = 20;
  // The link's own directory decides (its file lies in \photos); a stream follows
  // its file; the other volume is skipped.
  EXPECT_EQ(rebuild(), (Ids{"0:21:-1", "0:21:0", "0:23:0", "0:30:-1"}));
  // The root is its own parent, so it is listed among its children.
  st.restrictDir = 5;
  EXPECT_EQ(rebuild(), (Ids{"0:5:-1", "0:6:-1", "0:11:-1", "0:20:-1", "0:22:-1", "0:22:0"}));
  st.restrictVolume = 1;
  EXPECT_EQ(rebuild(), (Ids{"1:5:-1", "1:8:-1"}));
}

TEST_F(FilterTest, SearchWords) {
  for (bool index : {true, false}) {
    SCOPED_TRACE(index ? "index" : "exact rule");
    list.useSearchIndex = index;
    // A stream matches by its own name or its file's; case does not matter.
    EXPECT_EQ(search(u"zone"), (Ids{"0:21:0"}));
    EXPECT_EQ(search(u"REPORT"), (Ids{"0:21:-1", "0:21:0"}));
    EXPECT_EQ(search(u"report zone"), (Ids{"0:21:0"}));  // every word, each in either name
    EXPECT_EQ(search(u"  cat   jpg "), (Ids{"0:23:-1", "0:23:0"}));
    EXPECT_EQ(search(u"ｃａｔ"), (Ids{"0:23:-1", "0:23:0"}));  // full-width letters fold to ASCII ones
    EXPECT_EQ(search(u"cat\tjpg"), (Ids{}));                   // a tab is no separator
    // Directory words match the path of the containing directory; a link is matched
    // by its own directory, a stream by its file's.
    EXPECT_EQ(search(u"", u"DOCS"), (Ids{"0:21:-1", "0:21:0", "0:23:0", "0:30:-1"}));
    EXPECT_EQ(search(u"", u"\\"), search(u""));  // every path holds a backslash: all but nothing lost
    EXPECT_EQ(search(u"jpg", u"photos"), (Ids{"0:23:-1"}));
    EXPECT_EQ(search(u"", u"photos docs"), (Ids{}));
  }
}

TEST_F(FilterTest, TheThirtyThirdWordIsIgnored) {
  std::u16string words;
  for (int i = 0; i < 32; ++i) words += u"cat ";
  EXPECT_EQ(search(words + u"nomatch"), (Ids{"0:23:-1", "0:23:0"}));
  EXPECT_EQ(search(words.substr(0, 31 * 4) + u"nomatch"), (Ids{}));
  EXPECT_EQ(zv::splitSearchWords(words + u"x").size(), 32u);
}

// A reload may put other names where the old ones were (same tables, same
// addresses): the reset before it starts a new load generation, and the search
// index of the old names is not used again.
TEST_F(FilterTest, AReloadGetsANewSearchIndex) {
  EXPECT_EQ(search(u"notes"), (Ids{"0:30:-1"}));
  RecordingView view;
  zv::resetMFTList(list, view);
  EXPECT_TRUE(list.rows.empty());
  c.slots[0].entries[30].name = c.str(0, u"minutes");
  EXPECT_EQ(search(u"minutes"), (Ids{"0:30:-1"}));
  EXPECT_EQ(search(u"notes"), (Ids{}));
}

TEST_F(FilterTest, EmptyFirstSlotListsNothing) {
  zv::freeMFT1(c.slots[0]);
  c.slots[0].volumeName.clear();
  EXPECT_EQ(rebuild(), (Ids{}));
}

TEST_F(FilterTest, RebuildClearsRanksAndTheSortMark) {
  list.nameRanksValid = list.dirRanksValid = true;
  list.header.sortColumn = 4;
  list.header.descending = true;
  rebuild();
  EXPECT_FALSE(list.nameRanksValid);
  EXPECT_FALSE(list.dirRanksValid);
  EXPECT_EQ(list.header.sortColumn, -1);  // scan order: no column marked
  EXPECT_FALSE(list.header.descending);
  // Re-sorting after the search re-applies the header's sort.
  list.settings.fMFTISearchNotSort = false;
  list.header.sortColumn = 7;
  list.header.descending = true;
  search(u"a");
  // Biggest first; cat.jpg and its link have the same size and stay in reversed
  // slot, record, sub order.
  EXPECT_EQ(rowIds(list), (Ids{"0:23:0", "0:23:-1", "0:22:0", "1:8:-1", "0:24:-1", "0:6:-1"}));
  EXPECT_EQ(list.header.sortColumn, 7);
}

TEST(FilterLimits, SubEntriesFrom65535OnAreNotListed) {
  Catalogue c;
  zv::FileList list;
  c.volume(0, 8);
  c.file(0, 6, u"many", 5);
  for (int i = 0; i < 65537; ++i) c.stream(0, 6, u"s");
  RecordingView view;
  zv::insertMFTList(list, view, false, false, c.get());
  ASSERT_EQ(list.rows.size(), 2u + 65535u);  // the root, the file, streams 0..65534
  EXPECT_EQ(list.rows.back().sub, 65534);
}

// A random catalogue: the index must give exactly the rows of the exact rule.
TEST(FilterIndex, AgreesWithTheExactRule) {
  Catalogue c;
  zv::FileList list;
  std::mt19937 rng(7);
  const std::u16string alphabet = u"abcAB.:_ éÉωΩяЯＡａ\xD83D\xDE00\xD800日";
  auto text = [&](size_t max) {
    std::u16string s;
    for (size_t n = rng() % max + 1; n; --n) s.push_back(alphabet[rng() % alphabet.size()]);
    return s;
  };
  for (int v = 0; v < 2; ++v) {
    const uint32_t count = v ? 3000 : 70000;  // volume 0 spans two parts of the index build (65536 records)
    c.volume(v, count);
    std::vector<uint32_t> dirs{5};
    for (uint32_t i = 16; i < count; ++i) {
      if (rng() % 10 == 0) continue;  // not in use
      const uint32_t parent = dirs[rng() % dirs.size()];
      if (rng() % 8 == 0) {
        c.dir(v, i, text(6), parent);
        dirs.push_back(i);
      } else {
        c.file(v, i, text(8), parent);
        if (rng() % 6 == 0) c.stream(v, i, text(5));
        if (rng() % 9 == 0) c.link(v, i, text(5), dirs[rng() % dirs.size()]);
      }
    }
  }
  const std::vector<std::pair<std::u16string, std::u16string>> searches = {
      {u"a", u""},      {u"AB", u""},     {u"é", u""},    {u"Ω a", u""}, {u"ａ", u""},
      {u"\xD83D", u""}, {u"\xDE00", u""}, {u"b. :", u""}, {u"", u"a"},   {u"", u"Я ω"},
      {u"a", u"b"},     {u"日", u"é"},    {u"zzz", u""},  {u"", u"\\"},  {u"a b c", u"a"}};
  for (unsigned threads : {1u, 4u}) {
    kv::ScopedThreadConfig config({.threads = threads});
    for (bool dirsOnly : {false, true})
      for (const auto& [file, dir] : searches) {
        SCOPED_TRACE(kv::toUtf8(file) + " / " + kv::toUtf8(dir));
        list.search.fileSearchText = file;
        list.search.dirSearchText = dir;
        RecordingView view;
        list.useSearchIndex = false;
        zv::insertMFTList(list, view, dirsOnly, false, c.get());
        const Ids exact = rowIds(list);
        list.useSearchIndex = true;
        zv::insertMFTList(list, view, dirsOnly, false, c.get());
        EXPECT_EQ(rowIds(list), exact);
      }
  }
}

// The index keeps 16 bits of each name's start from the start of its group of 64
// names: a hit must name its own record at the edges of a group, after a long
// name, after a run of empty names, in the last partial group, and in groups that
// span volumes (the second has fewer records than a group).
TEST(FilterIndex, HitsAtTheEdgesOfTheNameGroups) {
  Catalogue c;
  const uint32_t counts[] = {300, 16, 100};  // global records 0, 300, 316 on
  const std::vector<std::vector<uint32_t>> hit = {{16, 63, 64, 66, 127, 128, 192, 255, 256, 299}, {8}, {3, 70, 99}};
  std::vector<uint32_t> want;
  for (int v = 0, base = 0; v < 3; base += int(counts[v]), ++v) {
    c.volume(v, counts[v]);
    for (uint32_t i = 5; i < counts[v]; ++i) {
      if (i > 128 && i < 192) continue;  // no name
      std::u16string name = u"n" + std::u16string(i == 65 ? 250 : i % 7, u'あ');
      if (std::find(hit[v].begin(), hit[v].end(), i) != hit[v].end()) {
        name = i % 2 ? u"Q7" : name + u"q7";
        want.push_back(uint32_t(base) + i);
      }
      c.file(v, i, name, 5);
    }
  }
  zv::SearchIndex index;
  ASSERT_TRUE(zv::buildSearchIndex(c.get(), index));
  for (unsigned threads : {1u, 4u}) {
    kv::ScopedThreadConfig config({.threads = threads});
    zv::Bitmap hits;
    zv::scanNames(index, "Q7", hits);
    std::vector<uint32_t> got;
    for (uint32_t s = 0; s < index.nameSlots(); ++s)
      if (zv::testBit(hits, s)) got.push_back(s);
    EXPECT_EQ(got, want) << threads;
  }
}

// 64 names in a row longer than the 16-bit offsets reach (NTFS names are at most
// 255 code units): no index, and the search keeps its rows by the exact rule.
TEST(FilterIndex, OverlongNamesLeaveTheExactRule) {
  Catalogue c;
  c.volume(0, 100);
  for (uint32_t i = 16; i < 90; ++i) c.file(0, i, std::u16string(600, u'あ') + (i == 50 ? u"q" : u""), 5);
  zv::SearchIndex index;
  EXPECT_FALSE(zv::buildSearchIndex(c.get(), index));
  zv::FileList list;
  list.search.fileSearchText = u"Q";
  RecordingView view;
  zv::insertMFTList(list, view, false, false, c.get());
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].record, 50u);
}

// A keystroke is looked for at records 0, 10000, 20000 ... of each volume, once
// 50 ms have passed; the rows found up to and including that record stay, unsorted.
TEST(FilterInterruption, AKeystrokeEndsTheRebuild) {
  Catalogue c;
  zv::FileList list;
  c.volume(0, 35000);
  for (uint32_t i = 0; i < 35000; ++i)
    if (i != zv::kRootRecord) c.file(0, i, u"f", 5);
  c.dir(0, 10000, u"d", 5);  // the check boxes drop it when only files are listed
  list.settings.fMFTISearchNotSort = false;
  list.header.sortColumn = 7;
  zvtest::LogCapture log;
  for (unsigned threads : {1u, 4u}) {
    kv::ScopedThreadConfig config({.threads = threads});
    struct Case {
      int keyAt;
      bool filesOnly;
      size_t rows;
      int checks;
    };
    // Filtering files only drops the root (5) and the directory at 10000, which
    // then reach no check.
    for (const Case& k :
         {Case{2, false, 10001, 2}, Case{1, false, 1, 1}, Case{2, true, 19999, 2}, Case{0, false, 35000, 4}}) {
      SCOPED_TRACE(testing::Message() << "threads " << threads << " key at " << k.keyAt);
      RecordingView view;
      view.keyPressAt = k.keyAt;
      const bool interrupted = zv::insertMFTList(list, view, false, k.filesOnly, c.get());
      EXPECT_EQ(interrupted, k.keyAt != 0);
      EXPECT_EQ(view.checks, k.checks);
      ASSERT_EQ(list.rows.size(), k.rows);
      EXPECT_EQ(view.itemCount, k.rows);
      if (interrupted) {
        // Scan order: nothing was sorted.
        for (size_t i = 1; i < list.rows.size(); ++i) ASSERT_LT(list.rows[i - 1].record, list.rows[i].record);
      }
    }
  }
  EXPECT_GE(log.count("keyinput break(41) "), 6u);
}

}  // namespace
