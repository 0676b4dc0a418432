// The text of every column of entry, link and stream rows, the fringe cases of the
// cells, and the escaping of the exported list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "catalogue/catalogue_builder.h"
#include "filelist/columns.h"
#include "filelist/list_export.h"
#include "filelist/list_filter.h"
#include "filelist/local_time.h"
#include "filelist/list_rows.h"
#include "filelist/list_support.h"
#include "kvlib/pool.h"
#include "kvlib/text.h"

namespace {

using zvtest::Catalogue;
using zvtest::cell;

// 2021-03-04 05:06:07 UTC as FILETIME.
constexpr uint64_t kTime = (1614834367ULL + 11644473600ULL) * 10000000ULL;

class CellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    c.volume(0, 40, "/dev/a", 4096);
    c.dir(0, 11, u"$Extend", 5).marks = zv::MARK_MANAGEMENT;
    c.file(0, 24, u"$Quota", 11);
    c.dir(0, 20, u"docs", 5).modifiedTime = kTime;
    c.totals(0, 20) = {3, 7};
    c.file(0, 21, u"archive.tar.gz", 20, 1234567, 302, kTime);
    c.stream(0, 21, u"Zone.Identifier", 26, 1);
    c.link(0, 21, u"other", 5);
    c.file(0, 22, u".gitignore", 5);
    c.file(0, 23, u"README", 5);
    c.stream(0, 20, u"dirstream", 5);
    c.volume(1, 8, "/dev/b", 512, false);  // no directory totals
  }
  std::string at(uint32_t record, uint16_t sub, int column, uint16_t slot = 0) {
    return cell({record, sub, slot}, column, c.get());
  }
  Catalogue c;
};

TEST_F(CellTest, EntryLinkAndStreamRows) {
  const uint16_t N = zv::SUB_NONE;
  struct Case {
    uint32_t record;
    uint16_t sub;
    uint16_t slot;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      // An entry: everything its own.
      {21,
       N,
       0,
       {"21", "1", "", "\\docs", "archive.tar.gz", "gz", "2021/03/04 05:06:07", "1,234,567", "1,236,992", "", "", "20",
        ""}},
      // Its stream: its own name part, size and clusters; the rest of its file.
      {21,
       0,
       0,
       {"21", "1", "", "\\docs", "archive.tar.gz:Zone.Identifier", "gz", "2021/03/04 05:06:07", "26", "4,096", "", "",
        "20", ""}},
      // Its second name: everything of the link (the time, size and clusters copied from the file).
      {21, 1, 0, {"21", "1", "", "\\", "other", "", "2021/03/04 05:06:07", "1,234,567", "1,236,992", "", "", "5", ""}},
      // A directory, and a stream of it (shows "d" too, and no directory sizes).
      {20, N, 0, {"20", "1", "d", "\\", "docs", "", "2021/03/04 05:06:07", "0", "0", "12,288", "28,672", "5", ""}},
      {20, 0, 0, {"20", "1", "d", "\\", "docs:dirstream", "", "2021/03/04 05:06:07", "5", "0", "", "", "5", ""}},
      {22, N, 0, {"22", "1", "", "\\", ".gitignore", "gitignore", "1601/01/01 00:00:00", "0", "0", "", "", "5", ""}},
      {23, N, 0, {"23", "1", "", "\\", "README", "", "1601/01/01 00:00:00", "0", "0", "", "", "5", ""}},
      // Management marks: the entry itself, and an entry of a management folder.
      {11, N, 0, {"11", "1", "d", "\\", "$Extend", "", "1601/01/01 00:00:00", "0", "0", "0", "0", "5", "M"}},
      {24, N, 0, {"24", "1", "", "\\$Extend", "$Quota", "", "1601/01/01 00:00:00", "0", "0", "", "", "11", "m"}},
      // A directory of a volume whose totals were never computed.
      {5, N, 1, {"5", "2", "d", "\\", ".", "", "1601/01/01 00:00:00", "0", "0", "???", "???", "5", ""}},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(k.cells.size(), size_t(zv::kListColumns)) << "every column's text of row " << k.record;
    for (int col = 0; col < zv::kListColumns; ++col)
      EXPECT_EQ(at(k.record, k.sub, col, k.slot), k.cells[size_t(col)]) << k.record << "/" << k.sub << " col " << col;
  }
}

// A name's length and the start of its extension, read in aligned blocks: for
// every length and every place in a block, with dots before, at and after the
// end (those after the terminator belong to no name).
TEST(CellName, LengthAndExtensionAtEveryPlace) {
  alignas(16) char16_t buffer[80];
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t length = 0; length < 40; ++length)
      for (const size_t dotEvery : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(9)}) {
        std::fill(std::begin(buffer), std::end(buffer), u'.');
        char16_t* name = buffer + offset;
        size_t lastDot = length;
        for (size_t i = 0; i < length; ++i) {
          name[i] = dotEvery && i % dotEvery == dotEvery - 1 ? u'.' : u'a' + char16_t(i % 26);
          if (name[i] == u'.') lastDot = i + 1;
        }
        name[length] = 0;
        size_t units = 99, extensionAt = 99;
        zv::cells::measureName(name, units, extensionAt);
        EXPECT_EQ(units, length) << offset << " " << length << " " << dotEvery;
        EXPECT_EQ(extensionAt, lastDot) << offset << " " << length << " " << dotEvery;
      }
  size_t units = 1, extensionAt = 1;
  zv::cells::measureName(nullptr, units, extensionAt);
  EXPECT_EQ(units, 0u);
  EXPECT_EQ(extensionAt, 0u);
}

// The byte figures of the size columns are the numbers their texts show, and
// nothing for the cells left empty; in units they read as a person reads them.
TEST_F(CellTest, ByteFiguresAndSizeUnits) {
  const uint16_t N = zv::SUB_NONE;
  for (const zv::ListRow row : {zv::ListRow{21, N, 0}, zv::ListRow{21, 0, 0}, zv::ListRow{21, 1, 0},
                                zv::ListRow{20, N, 0}, zv::ListRow{20, 0, 0}, zv::ListRow{5, N, 1}})
    for (int col = 0; col < zv::kListColumns; ++col) {
      uint64_t bytes = 0;
      const std::string text = at(row.record, row.sub, col, row.slot);
      const bool figure = col == 7 || col == 8 || col == 9 || col == 10;
      if (zv::cellBytes(row, col, c.get(), bytes))
        EXPECT_EQ(kv::tocommai64(bytes), text) << row.record << "/" << row.sub << " col " << col;
      else EXPECT_TRUE(!figure || text.empty() || text == "???") << row.record << "/" << row.sub << " col " << col;
    }
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  for (const Case& k :
       {Case{0, "0 B"}, Case{1023, "1,023 B"}, Case{1024, "1.0 KB"}, Case{1536, "1.5 KB"}, Case{1126, "1.1 KB"},
        Case{1075, "1.0 KB"}, Case{1048575, "1.0 MB"}, Case{1234567, "1.2 MB"}, Case{1073741824, "1.0 GB"},
        Case{5ull << 40, "5,120.0 GB"}, Case{~uint64_t(0), "17,179,869,184.0 GB"}})
    EXPECT_EQ(zv::sizeUnitText(k.bytes), k.text) << k.bytes;
}

TEST_F(CellTest, BadRowsAndSmallBuffers) {
  zvtest::LogCapture log;
  EXPECT_EQ(at(40, zv::SUB_NONE, 4), "");                // record past the table
  EXPECT_EQ(at(21, 2, 4), "");                           // sub index past the sub-entries
  EXPECT_EQ(at(5, zv::SUB_NONE, zv::kListColumns), "");  // no such column
  EXPECT_EQ(log.count("internal error"), 2u);
  EXPECT_EQ(log.count("2 2"), 1u);
  char16_t small[6];
  EXPECT_EQ(kv::toUtf8(zv::cellText({21, 0, 0}, 4, c.get(), small, 6)), "archi");
  EXPECT_EQ(kv::toUtf8(zv::cellText({21, zv::SUB_NONE, 0}, 7, c.get(), small, 6)), "1,234");  // cut, not overrun
  char16_t buf[20];
  struct T {
    uint64_t ft;
    const char* text;
  };
  for (const T& t : {T{0, "1601/01/01 00:00:00"}, T{kTime, "2021/03/04 05:06:07"},
                     T{~uint64_t(0), "0000/00/00 00:00:00"}})  // past year 9999
    EXPECT_EQ(kv::toUtf8(std::u16string_view(buf, zv::formatFileTime(t.ft, buf))), t.text);
  EXPECT_EQ(kv::toUtf8(std::u16string_view(buf, zv::formatGrouped(18446744073709551615ULL, buf, 20))),
            "18,446,744,073,709,");  // cut to 19 units and the zero
}

// The time column reads a time as localtime_r does, in zones with summer time,
// half-hour and 45-minute offsets and changes of offset in the night, before 1970
// and over years with many changes (times 1777 s apart hit every hour of a day).
TEST(CellTime, LocalTimeAsTheCLibraryReadsIt) {
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved ? saved : "";
  size_t zones = 0;
  for (const char* zone : {"Europe/Berlin", "America/Sao_Paulo", "Australia/Lord_Howe", "Asia/Kathmandu",
                           "Africa/Casablanca", "JST-9", "UTC"}) {
    struct stat st {};
    if (std::string(zone).find('/') != std::string::npos &&
        ::stat(("/usr/share/zoneinfo/" + std::string(zone)).c_str(), &st) != 0)
      continue;
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    zv::forgetLocalOffsets();
    // A thread of its own as well: the days met before in another zone must not count.
    std::thread([] {
      size_t wrong = 0;
      for (const auto& [from, to, step] :
           {std::tuple<int64_t, int64_t, int64_t>{-160000000, 80000000, 86399 * 3 + 1777},
            {1514764800, 1767225600, 1777}}) {
        for (int64_t t = from; t < to && wrong < 5; t += step) {
          const time_t tt = time_t(t);
          struct tm tm {};
          ASSERT_TRUE(localtime_r(&tt, &tm));
          char want[80];
          std::snprintf(want, sizeof want, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
          char16_t buf[24];
          const uint64_t ft = uint64_t(t + 11644473600LL) * 10000000ULL;
          const std::string got = kv::toUtf8(std::u16string_view(buf, zv::formatFileTime(ft, buf)));
          if (got != want) {
            ADD_FAILURE() << t << ": " << got << " instead of " << want;
            ++wrong;
          }
        }
      }
    }).join();
    ++zones;
  }
  if (saved) ::setenv("TZ", savedTz.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  EXPECT_GE(zones, 2u);
}

TEST(ExportField, Escaping) {
  using F = zv::ExportFormat;
  struct Case {
    std::u16string text;
    std::string tsv, csv, json;
  };
  const Case cases[] = {
      {u"plain", "plain", "plain", "\"plain\""},
      // A backslash of a name is escaped, so no name reads as an escape of another.
      {u"back\\nslash", "back\\\\nslash", "back\\\\nslash", "\"back\\\\nslash\""},
      {u"back\nslash", "back\\nslash", "back\\nslash", "\"back\\nslash\""},
      {u"tab\there", "tab\\there", "tab\\there", "\"tab\\there\""},
      {u"line\nbreak\r", "line\\nbreak\\r", "line\\nbreak\\r", "\"line\\nbreak\\r\""},
      {u"bell\x07"
       u"del\x7F"
       u"nel\x85",
       "bell\\x07del\\x7fnel\\x85", "bell\\x07del\\x7fnel\\x85", "\"bell\\u0007del\\u007fnel\\u0085\""},
      {u"sep\x2028", "sep\\u2028", "sep\\u2028", "\"sep\\u2028\""},
      // Bidirectional controls never pass raw: "txt.exe" shown as "exe.txt" otherwise.
      {u"a\x202Etxt.exe", "a\\u202etxt.exe", "a\\u202etxt.exe", "\"a\\u202etxt.exe\""},
      {u"\x200F\x2066\x061C", "\\u200f\\u2066\\u061c", "\\u200f\\u2066\\u061c", "\"\\u200f\\u2066\\u061c\""},
      {u"a,b", "a,b", "\"a,b\"", "\"a,b\""},
      {u"say \"hi\"", "say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \\\"hi\\\"\""},
      {u"日本\xD83D\xDE00", "日本😀", "日本😀", "\"日本😀\""},
      // Unpaired surrogates keep their value: two such names stay two.
      {u"lone\xD800x", "lone\\ud800x", "lone\\ud800x", "\"lone\\ud800x\""},
      {u"lone\xDC01", "lone\\udc01", "lone\\udc01", "\"lone\\udc01\""},
      // CSV: formulas are not run by a spreadsheet; apostrophes of the name stay apart.
      {u"=1+2", "=1+2", "'=1+2", "\"=1+2\""},
      {u"-x,y", "-x,y", "\"'-x,y\"", "\"-x,y\""},
      {u"+a", "+a", "'+a", "\"+a\""},
      {u"@SUM(A1)", "@SUM(A1)", "'@SUM(A1)", "\"@SUM(A1)\""},
      {u"'=x", "'=x", "''=x", "\"'=x\""},
      {u"'quoted'", "'quoted'", "'quoted'", "\"'quoted'\""},
      {u"a=b-c", "a=b-c", "a=b-c", "\"a=b-c\""},
  };
  for (const Case& k : cases) {
    std::string t, c, j;
    zv::appendField(t, k.text, F::Tsv);
    zv::appendField(c, k.text, F::Csv);
    zv::appendField(j, k.text, F::Json);
    EXPECT_EQ(t, k.tsv);
    EXPECT_EQ(c, k.csv);
    EXPECT_EQ(j, k.json);
  }
  // In a directory path the backslashes separate the folders and stay as they are,
  // in the long runs the writer copies eight units at a time too.
  const std::u16string path = u"\\Program Files\\Common Files\\x\ty";
  for (F format : {F::Tsv, F::Csv}) {
    std::string out;
    zv::appendField(out, path, format, true);
    EXPECT_EQ(out, "\\Program Files\\Common Files\\x\\ty");
  }
  std::string json;
  zv::appendField(json, path, F::Json, true);
  EXPECT_EQ(json, "\"\\\\Program Files\\\\Common Files\\\\x\\ty\"");
}

// Reads a TSV or CSV name field back: the escapes of the exports, CSV's quotes
// and formula apostrophe. Empty optional when the field is not well formed.
std::optional<std::u16string> readField(std::string_view f, zv::ExportFormat format) {
  if (format == zv::ExportFormat::Csv) {
    std::string unquoted;
    if (!f.empty() && f.front() == '"') {
      if (f.size() < 2 || f.back() != '"') return std::nullopt;
      for (size_t i = 1; i + 1 < f.size(); ++i) {
        if (f[i] == '"' && (i + 2 >= f.size() || f[++i] != '"')) return std::nullopt;
        unquoted += f[i];
      }
    } else {
      unquoted = f;
    }
    size_t quotes = 0;
    while (quotes < unquoted.size() && unquoted[quotes] == '\'') ++quotes;
    if (quotes && quotes < unquoted.size() && std::string_view("=+-@").find(unquoted[quotes]) != std::string_view::npos)
      unquoted.erase(0, 1);
    return readField(unquoted, zv::ExportFormat::Tsv);
  }
  std::u16string out;
  std::string plain;
  const auto hex = [&](size_t at, size_t digits) -> std::optional<char16_t> {
    if (at + digits > f.size()) return std::nullopt;
    unsigned v = 0;
    for (size_t i = at; i < at + digits; ++i) {
      const char c = f[i];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return char16_t(v);
  };
  for (size_t i = 0; i < f.size();) {
    if (static_cast<unsigned char>(f[i]) < 0x20) return std::nullopt;  // never raw
    if (f[i] != '\\') {
      plain += f[i++];
      continue;
    }
    out += kv::fromUtf8(plain);
    plain.clear();
    if (i + 1 >= f.size()) return std::nullopt;
    const char e = f[i + 1];
    std::optional<char16_t> unit;
    size_t length = 2;
    if (e == '\\') unit = u'\\';
    else if (e == 't') unit = u'\t';
    else if (e == 'n') unit = u'\n';
    else if (e == 'r') unit = u'\r';
    else if (e == 'x') unit = hex(i + 2, 2), length = 4;
    else if (e == 'u') unit = hex(i + 2, 4), length = 6;
    if (!unit) return std::nullopt;
    out += *unit;
    i += length;
  }
  return out + kv::fromUtf8(plain);
}

// Every name reads back as itself from TSV and CSV, so two names never share a
// field: names made of the units that the escapes meet.
TEST(ExportField, NamesReadBackExactly) {
  const std::u16string alphabet =
      u"\\ntxu0aZ=+-@',\" .\t\n\r\x01\x7F\x85\x2028\x202E\x2066\x200F"
      u"\xD800\xDBFF\xDC00\xDFFF\xD83D\xDE00日é\xFEFF";
  uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int round = 0; round < 20000; ++round) {
    std::u16string name;
    for (size_t n = next() % 12; n > 0; --n) name += alphabet[next() % alphabet.size()];
    for (zv::ExportFormat format : {zv::ExportFormat::Tsv, zv::ExportFormat::Csv}) {
      std::string field;
      zv::appendField(field, name, format);
      ASSERT_EQ(field.find_first_of(format == zv::ExportFormat::Tsv ? "\t\n\r" : "\n\r"), std::string::npos);
      for (const char* bidi : {"\u202e", "\u2066", "\u200f"})
        ASSERT_EQ(field.find(kv::toUtf8(kv::fromUtf8(bidi))), std::string::npos) << field;
      const std::optional<std::u16string> back = readField(field, format);
      ASSERT_TRUE(back && *back == name) << "format " << int(format) << ": " << field;
    }
  }
}

}  // namespace

namespace {

// The list as the cells read: each cellText escaped by appendField (JSON: the
// number columns as numbers, null when they hold none).
std::string cellByCell(zv::ExportFormat format, const std::vector<zv::ListRow>& rows, const zv::VolumeInfo* slots) {
  using F = zv::ExportFormat;
  const bool json = format == F::Json;
  const std::string sep = format == F::Tsv ? "\t" : ",", end = format == F::Csv ? "\r\n" : "\n";
  std::string out = json ? "[" : "";
  std::string headers[zv::kListColumns];
  for (int c = 0; c < zv::kListColumns; ++c) {
    zv::appendField(headers[c], std::string_view(zv::kListColumnTable[c].header), format);
    if (!json) out += (c ? sep : "") + headers[c];
  }
  if (!json) out += end;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (json) out += r ? ",\n{" : "\n{";
    for (int c = 0; c < zv::kListColumns; ++c) {
      if (json) out += (c ? "," : "") + headers[c] + ":";
      else if (c) out += sep;
      char16_t buf[zv::kCellBufferSize];
      const std::u16string_view text = zv::cellText(rows[r], c, slots, buf, zv::kCellBufferSize);
      if (json && zv::kListColumnTable[size_t(c)].number) {
        std::string digits;
        for (char16_t u : text)
          if (u != u',') digits += char(u);
        out += digits.empty() || digits[0] == '?' ? "null" : digits;
      } else {
        zv::appendField(out, text, format, c == zv::kColDirectory);
      }
    }
    out += json ? "}" : end;
  }
  if (json) out += rows.empty() ? "]\n" : "\n]\n";
  return out;
}

}  // namespace

// Rows formatted in blocks on the pool come out exactly as one thread writes them,
// and both as the cells read: same order, no row lost or doubled at a block's
// edge, JSON separators intact, each row's directory its own when the directory
// changes from row to row and across blocks; a failed write is reported.
TEST(ExportRows, PoolWritesWhatOneThreadWrites) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  Catalogue c;
  zv::FileList list;
  const uint32_t count = 40000;  // more than two blocks of rows
  c.volume(0, count, "/dev/a", 4096);
  c.volume(1, 100, "/dev/b", 512, false);  // no directory totals
  c.dir(0, 11, u"$Extend", 5).marks = zv::MARK_MANAGEMENT;
  uint32_t lastDir = 5;
  for (uint32_t i = 16; i < count; ++i) {
    // Names that every escape meets: a backslash, a lone surrogate, a bidirectional
    // control, a formula start (in directories too, so in the paths).
    const std::u16string name = (i % 7    ? u"file,"
                                 : i % 11 ? u"ファイル\t\""
                                          : u"=a\\b\xD800\x202E-") +
                                kv::fromUtf8(std::to_string(i));
    // Runs of rows in one directory, broken by rows in the root or in $Extend.
    const uint32_t parent = i % 3 == 0 ? 5 : i % 1000 == 1 ? 11 : lastDir;
    if (i % 50 == 0) {
      c.dir(0, i, name + u"\x85", parent);
      c.totals(0, i) = {i, 3 * i};
      lastDir = i;
    } else {
      c.file(0, i, name, parent, uint64_t(i) * (i % 5 ? 1 : 1000003), i % 3, kTime + i * 86399ULL * 10000000ULL);
    }
    if (i % 40 == 1) c.stream(0, i, u"Zone.Identifier", 26, 1);
    if (i % 60 == 7) c.link(0, i, u"other" + kv::fromUtf8(std::to_string(i)), lastDir);
  }
  for (uint32_t i = 16; i < 100; ++i) {
    if (i % 10 == 0) c.dir(1, i, u"d" + kv::fromUtf8(std::to_string(i)), 5);
    else c.file(1, i, u"f" + kv::fromUtf8(std::to_string(i)), i / 10 * 10 >= 16 ? i / 10 * 10 : 5, i);
  }
  zvtest::RecordingView view;
  zv::insertMFTList(list, view, false, false, c.get());
  ASSERT_GT(list.rows.size(), size_t(count));
  for (zv::ExportFormat format : {zv::ExportFormat::Tsv, zv::ExportFormat::Csv, zv::ExportFormat::Json}) {
    std::string out[2];
    for (int pass = 0; pass < 2; ++pass) {
      kv::ScopedThreadConfig config({.threads = pass ? 4u : 1u});
      char* text = nullptr;
      size_t size = 0;
      std::FILE* f = ::open_memstream(&text, &size);
      ASSERT_TRUE(zv::writeListRows(f, format, list.rows, c.get()));
      std::fclose(f);
      out[pass].assign(text, size);
      std::free(text);
    }
    EXPECT_EQ(out[0].size(), out[1].size());
    EXPECT_TRUE(out[0] == out[1]) << "format " << int(format);
    const std::string want = cellByCell(format, list.rows, c.get());
    EXPECT_EQ(out[0].size(), want.size());
    EXPECT_TRUE(out[0] == want) << "format " << int(format);
  }
  // A write that fails ends the export with false, on one thread and on the pool.
  for (unsigned threads : {1u, 4u}) {
    kv::ScopedThreadConfig config({.threads = threads});
    if (std::FILE* full = std::fopen("/dev/full", "w")) {
      EXPECT_FALSE(zv::writeListRows(full, zv::ExportFormat::Tsv, list.rows, c.get())) << threads;
      std::fclose(full);
    }
  }
}
