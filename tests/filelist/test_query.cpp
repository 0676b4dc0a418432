// The search's query language: the table of queries against the known volume
// (with and without the index, on one and on four threads), the words that cannot
// be used and what they say, the size and date ranges at their edges (also in a
// zone with daylight saving), and wildcards over surrogates.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "filelist/cell_text.h"
#include "filelist/fold.h"
#include "filelist/list_filter.h"
#include "filelist/local_time.h"
#include "filelist/query.h"
#include "kvlib/pool.h"
#include "list_support.h"
#include "query_volume.h"

namespace {

using zvtest::Catalogue;

// Holds a zone in TZ for the length of a scope and puts the former setting back at its end. TZ
// belongs to the whole process, so an object must be gone before the next test or block relies on
// its own zone.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // getenv's pointer can go stale once setenv runs, so the value is copied before set() is
    // called. had_ keeps an unset TZ apart from an empty one, which are different settings.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    set(tz);
  }
  ~TimeZone() {
    if (had_) set(old_.c_str());
    else {
      ::unsetenv("TZ");
      ::tzset();
      zv::forgetLocalOffsets();
    }
  }

 private:
  // The order matters: setenv changes only the text, tzset makes the C library read it, and only
  // then are the kept offsets dropped, so that none from the former zone serves the next date.
  static void set(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
    zv::forgetLocalOffsets();
  }
  std::string old_;
  bool had_ = false;
};

// One list serves every query, so each search must fully replace the rows of the one before. The
// zone is fixed because date words are read as local time.
TEST(QueryTable, EachFormAgainstTheKnownVolume) {
  TimeZone utc("UTC");
  Catalogue c;
  zvtest::fillQueryCatalogue(c);
  zv::FileList list;
  for (unsigned threads : {1u, 4u}) {
    kv::ScopedThreadConfig config({.threads = threads});
    for (bool index : {true, false}) {
      list.useSearchIndex = index;
      for (const zvtest::QueryCase& q : zvtest::queryCases()) {
        SCOPED_TRACE(kv::toUtf8(q.file) + " / " + kv::toUtf8(q.dir) + (index ? " (index)" : " (exact)") + " threads " +
                     std::to_string(threads));
        list.search.fileSearchText = q.file;
        list.search.dirSearchText = q.dir;
        zvtest::RecordingView view;
        // The return value is false here and also for a refused query, so queryError has to be
        // checked to tell the two apart.
        EXPECT_FALSE(zv::insertMFTList(list, view, q.dirsOnly, q.filesOnly, c.get()));
        EXPECT_FALSE(list.queryError) << kv::toUtf8(zv::queryErrorMessageJa(list.queryError));
        EXPECT_EQ(zvtest::names(list, c.get()), q.rows);
      }
    }
  }
}

TEST(QueryTable, TheRestrictionAndTheExclusionsStillApply) {
  TimeZone utc("UTC");
  Catalogue c;
  zvtest::fillQueryCatalogue(c);
  zv::FileList list;
  // Replaces the query text only; the restriction and settings made on the list between calls stay
  // in force.
  auto run = [&](std::u16string q) {
    list.search.fileSearchText = std::move(q);
    zvtest::RecordingView view;
    zv::insertMFTList(list, view, false, false, c.get());
    return zvtest::names(list, c.get());
  };
  list.search.restrictVolume = 0;
  list.search.restrictDir = 24;  // \docs: the link lives there, its file does not
  EXPECT_EQ(run(u"*.png|*.pdf"), (std::vector<std::string>{"Report2024.pdf", "cat-link.png"}));
  EXPECT_EQ(run(u"size:>1mb"), (std::vector<std::string>{"ﾃﾞｰﾀ.csv"}));
  // restrictVolume keeps its 0. The exclusion of streams is a setting, so it must hold without a
  // word of the query asking for it.
  list.search.restrictDir = -1;
  list.settings.fMFTExcludeStream = true;
  EXPECT_EQ(run(u"ext:jpg"), (std::vector<std::string>{"IMG_20240101.jpg"}));
}

TEST(QueryErrors, WordsThatCannotBeUsedSayWhy) {
  using Code = zv::QueryErrorCode;
  // The word is reported as typed, with its prefix and quotes, and without its valid neighbours:
  // "ok dm:2024-13" names only dm:2024-13, while an unclosed quote runs to the end of the text.
  // 99999999999tb is about 1.1e23 bytes, more than 64 bits hold.
  const struct {
    std::u16string text;
    Code code;
    std::u16string word;
  } cases[] = {
      {u"a \"b c", Code::UnclosedQuote, u"\"b c"},
      {u"x !", Code::EmptyNegation, u"!"},
      {u"!!x", Code::DoubleNegation, u"!!x"},
      {u"a|", Code::EmptyAlternative, u"a|"},
      {u"|b", Code::EmptyAlternative, u"|b"},
      {u"\"\"", Code::EmptyOperand, u"\"\""},
      {u"regex:", Code::EmptyOperand, u"regex:"},
      {u"regex:(abc", Code::BadRegex, u"regex:(abc"},
      {u"regex:\\pL{1000}", Code::BadRegex, u"regex:\\pL{1000}"},
      {u"regex:(?=x)", Code::BadRegex, u"regex:(?=x)"},
      {u"regex:(a)\\1", Code::BadRegex, u"regex:(a)\\1"},
      {u"size:>abc", Code::BadSize, u"size:>abc"},
      {u"size:", Code::BadSize, u"size:"},
      {u"size:1pb", Code::BadSize, u"size:1pb"},
      {u"size:99999999999tb", Code::BadSize, u"size:99999999999tb"},
      {u"ok dm:2024-13", Code::BadDate, u"dm:2024-13"},
      {u"dm:2023-02-29", Code::BadDate, u"dm:2023-02-29"},
      {u"dm:24", Code::BadDate, u"dm:24"},
      {u"file:x", Code::NoOperand, u"file:x"},
      {u"path:", Code::EmptyOperand, u"path:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kv::toUtf8(c.text));
    zv::Query q;
    zv::QueryError e;
    EXPECT_FALSE(zv::parseQuery(c.text, {}, q, e));
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.word, c.word);
    // A failure leaves no partial query: in "x !" the word x is good, yet no term of it may
    // remain.
    EXPECT_TRUE(q.empty());
    EXPECT_NE(zv::queryErrorMessageJa(e).find(c.word), std::u16string::npos);
    EXPECT_NE(zv::queryErrorMessageEn(e).find(kv::toUtf8(c.word)), std::string::npos);
  }
  // The same q and e go through the failed parse and then the accepted words, so what a failure
  // leaves behind must not spoil the next parse.
  zv::Query q;
  zv::QueryError e;
  EXPECT_FALSE(zv::parseQuery(u"regex:(abc", {}, q, e));
  EXPECT_NE(zv::queryErrorMessageEn(e).find("missing )"), std::string::npos);  // RE2's own reason
  // Words that look like forms but are not stay substrings (and parse).
  for (std::u16string_view ok : {u"C:", u"$I30:$INDEX_ALLOCATION", u"Zone.Identifier:", u"sizes:1", u"a!b", u"\"!x\""})
    EXPECT_TRUE(zv::parseQuery(ok, {}, q, e)) << kv::toUtf8(ok);
}

TEST(QueryErrors, TheListStaysAsItWas) {
  Catalogue c;
  zvtest::fillQueryCatalogue(c);
  zv::FileList list;
  list.search.fileSearchText = u"txt";
  zvtest::RecordingView view;
  zv::insertMFTList(list, view, false, false, c.get());
  // A copy, because the next search works on list.rows itself.
  const std::vector<zv::ListRow> before = list.rows;
  const uint64_t generation = list.generation;
  ASSERT_FALSE(before.empty());
  // Dropping the bad word and searching for txt alone would give the same rows, so the error code
  // and the generation are compared as well.
  list.search.fileSearchText = u"txt size:>abc";
  EXPECT_FALSE(zv::insertMFTList(list, view, false, false, c.get()));
  EXPECT_EQ(list.queryError.code, zv::QueryErrorCode::BadSize);
  EXPECT_EQ(list.rows, before);
  EXPECT_EQ(list.generation, generation);
  EXPECT_EQ(view.itemCount, before.size());
  list.search.fileSearchText = u"txt";
  zv::insertMFTList(list, view, false, false, c.get());
  EXPECT_FALSE(list.queryError);
}

// Both bounds are inclusive: >1mb starts at 1048576 + 1 and <500 ends at 499. An open end is
// UINT64_MAX, and a range that can hold no size has lo above hi, since 0 - 1 would wrap round to
// the largest value.
TEST(QueryRanges, SizesAtTheirEdges) {
  const struct {
    std::u16string text;
    uint64_t lo, hi;
  } cases[] = {
      {u">1mb", 1048577, UINT64_MAX},
      {u">=10KB", 10240, UINT64_MAX},
      {u"<500", 0, 499},
      {u"<=1b", 0, 1},
      {u"=0", 0, 0},
      {u"1.5kb", 1536, 1536},
      {u"10kb..2mb", 10240, 2097152},
      {u"1tb", 1ull << 40, 1ull << 40},
      {u"<0", 1, 0},  // nothing
  };
  for (const auto& c : cases) {
    uint64_t lo = 0, hi = 0;
    ASSERT_TRUE(zv::parseSizeRange(c.text, lo, hi)) << kv::toUtf8(c.text);
    EXPECT_EQ(lo, c.lo) << kv::toUtf8(c.text);
    EXPECT_EQ(hi, c.hi) << kv::toUtf8(c.text);
  }
}

// Unlike sizes, hi is the first instant after the period: 2024 in Tokyo ends at 2025-01-01 00:00
// local, which is 15:00 UTC on 31 December. So >2024-05 begins exactly where May ends.
TEST(QueryRanges, DatesAreLocalPeriods) {
  using zvtest::utcFiletime;
  // FILETIME counts units of 100 ns, 10,000,000 to the second.
  const uint64_t hour = 3600ull * 10000000;
  {
    TimeZone tokyo("Asia/Tokyo");  // UTC+9, no daylight saving
    uint64_t lo = 0, hi = 0;
    ASSERT_TRUE(zv::parseDateRange(u"2024", lo, hi));
    EXPECT_EQ(lo, utcFiletime(2023, 12, 31, 15));
    EXPECT_EQ(hi, utcFiletime(2024, 12, 31, 15));
    ASSERT_TRUE(zv::parseDateRange(u"2023-11..2024-02", lo, hi));
    EXPECT_EQ(hi, utcFiletime(2024, 2, 29, 15));  // all of February, 29 days
    ASSERT_TRUE(zv::parseDateRange(u">2024-05", lo, hi));
    EXPECT_EQ(lo, utcFiletime(2024, 5, 31, 15));
    ASSERT_TRUE(zv::parseDateRange(u"<=2024/05/17", lo, hi));
    EXPECT_EQ(hi, utcFiletime(2024, 5, 17, 15));
  }
  {
    TimeZone berlin("Europe/Berlin");
    uint64_t lo = 0, hi = 0;
    ASSERT_TRUE(zv::parseDateRange(u"2024-03-31", lo, hi));  // the clocks go forward: 23 hours
    // Midnight on the 31st is 23:00 UTC the day before, at UTC+1; the next midnight is 22:00 UTC,
    // at UTC+2. Adding a fixed 24 hours to lo would run into the next day.
    EXPECT_EQ(hi - lo, 23 * hour);
    EXPECT_EQ(lo, utcFiletime(2024, 3, 30, 23));
    ASSERT_TRUE(zv::parseDateRange(u"2024-10-27", lo, hi));  // and back: 25 hours
    EXPECT_EQ(hi - lo, 25 * hour);
  }
}

TEST(QueryPatterns, WildcardsCountCharactersNotBytes) {
  auto matches = [](std::u16string_view pattern, std::u16string_view name) {
    zv::Query q;
    zv::QueryError e;
    EXPECT_TRUE(zv::parseQuery(pattern, {}, q, e));
    // The name is folded here, as patternsMatch gets it ready for comparison. Only the first term
    // is tried, so a pattern must parse to a single word.
    return zv::patternsMatch(q.terms[0].patterns, zv::foldedText(name));
  };
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // \xDE00 escape.
  EXPECT_TRUE(matches(u"a?b",
                      u"a\xD83D\xDE00"
                      u"b"));  // a pair is one character
  EXPECT_TRUE(matches(u"a?b",
                      u"a\xDC00"
                      u"b"));  // so is a lone surrogate
  EXPECT_TRUE(matches(u"a?b", u"aガb"));
  EXPECT_TRUE(matches(u"a?b", u"aｶﾞb"));  // composed by the folding
  // A pattern with wildcards must cover the whole name, whereas a plain word matches any part of
  // it.
  EXPECT_FALSE(matches(u"?", u"aa"));
  EXPECT_FALSE(matches(u"*.txt", u"testtxt"));
  EXPECT_TRUE(matches(u"\"*\"*", u"*star"));  // a quoted star is a star
  EXPECT_FALSE(matches(u"\"*\"*", u"star"));
  // 32 words of *a*a*a* over a long name: each is a bounded scan.
  EXPECT_TRUE(matches(u"*a*a*a*", std::u16string(250, u'b') + u"aaa"));
  // With no b to find, trying every placement of the three a's would mean about 2.7 million
  // combinations for this one name.
  EXPECT_FALSE(matches(u"*a*a*a*b", std::u16string(255, u'a')));
}

}  // namespace
