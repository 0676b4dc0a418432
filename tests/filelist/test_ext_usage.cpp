// The space by extension: a generated catalogue against the sums the generator
// kept, and zorvik --usage ext through the binary against zorvik --list of the
// same fixture (formats, restriction, bad usage).
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "filelist/columns.h"
#include "filelist/ext_usage.h"
#include "filelist/list_filter.h"
#include "filelist/list_support.h"
#include "loading/run_support.h"
#include "support/fixtures.h"

namespace {

using zvtest::runZorvik;
using zvtest::shellQuote;

// std::getline yields nothing after a final separator, so the last line adds that empty field
// back: "a\tb\t" gives "a", "b", "". A row whose last column is empty keeps its full field count,
// and output ending in a newline gives one empty last line, which callers skip. Empty text gives
// no fields.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(text);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!text.empty() && text.back() == sep) out.emplace_back();
  return out;
}

// Strips the digit grouping, so "12,603" gives 12603, and reads an empty cell as 0. std::stoull
// throws on text that doesn't start with a number.
uint64_t number(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return s.empty() ? 0 : std::stoull(s);
}

TEST(ExtUsage, GeneratedCatalogueAgainstItsSums) {
  // 3000 files with extensions in mixed case, files without one, dot files, and
  // beside them directories, streams and hard links, which are not files.
  zvtest::Catalogue c;
  c.volume(0, 4000, "/dev/a", 4096);
  c.volume(1, 200, "/dev/b", 512);
  struct Sum {
    uint64_t files = 0, size = 0, allocated = 0;
  };
  std::map<std::u16string, Sum> want;
  const std::u16string exts[] = {u"JPG", u"jpg", u"Jpg", u"txt", u"", u"tar.gz", u"ΤΕΧ", u"dat"};
  // Parallel to exts, index by index: only A–Z folds, so the Greek capitals stay as they are, and
  // only the part after the last dot counts, so "tar.gz" lands under "gz".
  const std::u16string folded[] = {u"jpg", u"jpg", u"jpg", u"txt", u"", u"gz", u"ΤΕΧ", u"dat"};
  // The fixed seed gives the same catalogue on every run.
  std::mt19937 rng(11);
  c.dir(0, 16, u"d.jpg", 5);  // a directory with an extension: not counted
  for (uint32_t r = 17; r < 3017; ++r) {
    const size_t k = rng() % 8;
    const uint64_t size = rng() % 100000;
    // Rounds up to whole clusters: 0 bytes take 0, 4096 take 1, 4097 take 2.
    const uint32_t clusters = uint32_t((size + 4095) / 4096);
    const std::u16string name = u"f" + std::u16string(1, char16_t(u'a' + r % 26)) +
                                (exts[k].empty() ? u"" : u"." + exts[k]);
    c.file(0, r, name, r % 2 ? 5 : 16, size, clusters);
    Sum& s = want[folded[k]];
    ++s.files;
    s.size += size;
    s.allocated += uint64_t(clusters) * 4096;
    // Neither call touches want: a stream's 77 bytes or a link counted under "jpg" would make the
    // table exceed the sums.
    if (r % 50 == 0) c.stream(0, r, u"zone", 77, 1);
    if (r % 70 == 0) c.link(0, r, u"second.jpg", 16);
  }
  c.file(1, 16, u".gitignore", 5, 10, 1);
  // The leading dot starts the extension here, so the name before it is empty. One cluster is 512
  // bytes on this volume, against 4096 on the other, so a single cluster size for both would fail.
  want[u"gitignore"] = {1, 10, 512};

  zv::FileList list;
  zv::NullListView view;
  zv::insertMFTList(list, view, false, false, c.get());
  const std::vector<zv::ExtUsage> table = zv::extUsage(list.rows, c.get());
  ASSERT_EQ(table.size(), want.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const zv::ExtUsage& u = table[i];
    SCOPED_TRACE(kv::toUtf8(u.ext));
    // Checked before the lookups below, because operator[] would insert a zero entry for an
    // unknown extension.
    ASSERT_TRUE(want.count(u.ext));
    EXPECT_EQ(u.files, want[u.ext].files);
    EXPECT_EQ(u.size, want[u.ext].size);
    EXPECT_EQ(u.allocated, want[u.ext].allocated);
    // The table comes out largest size first, before any call to sortExtUsage.
    if (i) {
      EXPECT_GE(table[i - 1].size, u.size);
    }
  }
  // Each column sorts both ways, ties by extension.
  for (int column = 0; column < 4; ++column)
    for (bool descending : {false, true}) {
      std::vector<zv::ExtUsage> t = table;
      zv::sortExtUsage(t, column, descending);
      for (size_t i = 1; i < t.size(); ++i) {
        const auto key = [&](const zv::ExtUsage& u) {
          return column == 0 ? 0 : column == 1 ? u.files : column == 2 ? u.size : u.allocated;
        };
        // Extensions are unique in the table, so neighbours are never equal and one strict
        // comparison covers both directions.
        if (column == 0) {
          EXPECT_EQ(descending, t[i - 1].ext > t[i].ext);
        } else if (key(t[i - 1]) == key(t[i])) {
          // Ties stay in ascending extension order even when the column itself descends.
          EXPECT_LT(t[i - 1].ext, t[i].ext);
        } else {
          EXPECT_EQ(descending, key(t[i - 1]) > key(t[i]));
        }
      }
    }
}

class UsageCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    img = zvtest::fixtureImage("basic");
    // A skip in SetUp also keeps the test body from running, so the tests can rely on img being
    // set.
    if (img.empty()) GTEST_SKIP() << "no basic fixture";
  }
  std::string img;
};

TEST_F(UsageCommand, AgreesWithTheList) {
  // The list's file rows (links share their file's MFT#, streams hold a ':'),
  // summed per folded extension, give the table.
  const std::string i = shellQuote(img);
  for (const std::string& restrict : {std::string(), std::string("--in-dir /sizes"), std::string("--dir level")}) {
    SCOPED_TRACE(restrict);
    const zvtest::RunResult list = runZorvik("--list --files-only " + restrict + " " + i);
    ASSERT_EQ(list.status, 0) << list.err;
    std::map<std::string, std::array<uint64_t, 3>> want;
    std::set<std::string> seen;
    const std::vector<std::string> lines = split(list.out, '\n');
    // Row 0 is the header.
    for (size_t k = 1; k < lines.size(); ++k) {
      if (lines[k].empty()) continue;
      const std::vector<std::string> f = split(lines[k], '\t');
      ASSERT_EQ(f.size(), size_t(zv::kListColumns));
      // The stream test comes first and short-circuits, so a stream row never marks its MFT# as
      // seen and can't hide the file's own row. Of several links, the first one listed supplies
      // the extension.
      if (f[4].find(':') != std::string::npos || !seen.insert(f[0]).second) continue;
      std::string ext = f[5];
      // The cast matters because std::tolower is undefined for negative values, which UTF-8 bytes
      // can be in a signed char.
      for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      auto& w = want[ext];
      ++w[0];
      w[1] += number(f[7]);
      w[2] += number(f[8]);
    }
    const zvtest::RunResult usage = runZorvik("--usage ext " + restrict + " " + i);
    ASSERT_EQ(usage.status, 0) << usage.err;
    const std::vector<std::string> rows = split(usage.out, '\n');
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "拡張子\tファイル数\tファイルサイズ\tサイズ(クラスタ)");
    size_t n = 0;
    // Starts at the maximum so that the first row passes the descending check.
    uint64_t previous = UINT64_MAX;
    for (size_t k = 1; k < rows.size(); ++k) {
      if (rows[k].empty()) continue;
      const std::vector<std::string> f = split(rows[k], '\t');
      ASSERT_EQ(f.size(), 4u) << rows[k];
      ASSERT_TRUE(want.count(f[0])) << f[0];
      EXPECT_EQ(number(f[1]), want[f[0]][0]) << f[0];
      EXPECT_EQ(number(f[2]), want[f[0]][1]) << f[0];
      EXPECT_EQ(number(f[3]), want[f[0]][2]) << f[0];
      EXPECT_LE(number(f[2]), previous);
      previous = number(f[2]);
      ++n;
    }
    // Catches an extension that the list has and the table leaves out; the loop alone only checks
    // rows that are present.
    EXPECT_EQ(n, want.size());
  }
}

TEST_F(UsageCommand, FormatsAndBadUsage) {
  const std::string i = shellQuote(img);
  const zvtest::RunResult csv = runZorvik("--usage=ext --format csv " + i);
  ASSERT_EQ(csv.status, 0) << csv.err;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(csv.out.rfind("拡張子,ファイル数,ファイルサイズ,サイズ(クラスタ)\r\n", 0), 0u);
  const zvtest::RunResult json = runZorvik("--usage ext --format json " + i);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("[\n{\"拡張子\":\"", 0), 0u) << json.out.substr(0, 80);
  EXPECT_NE(json.out.find(",\"ファイル数\":"), std::string::npos);
  // The length check guards the subtraction, which would wrap on shorter output and make compare
  // throw.
  EXPECT_TRUE(json.out.size() > 4 && json.out.compare(json.out.size() - 4, 4, "}\n]\n") == 0);
  // In turn: a value other than ext, a sort option beside it, no image, and a combination with
  // --drives. Each must exit with 2 and leave standard output empty.
  for (const std::string& args : {"--usage size " + i, "--usage ext --sort size " + i, std::string("--usage ext"),
                                  std::string("--drives --usage ext")}) {
    const zvtest::RunResult r = runZorvik(args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << args;
  }
}

}  // namespace
