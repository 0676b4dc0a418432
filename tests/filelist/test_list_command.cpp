// zorvik --list through the binary: the options and their errors, the formats, and
// the TSV of the fixture volumes against sleuthkit's `fls -r -p -l` (paths,
// directory flags, sizes), with the differences by design that
// tests/catalogue/test_fls_compare.cpp found for the catalogue.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "filelist/cell_text.h"
#include "filelist/list_command.h"
#include "loading/run_support.h"
#include "query_volume.h"
#include "support/fixtures.h"

namespace {

using zvtest::runZorvik;
using zvtest::shellQuote;

// Splits at each occurrence of the terminator and drops whatever follows the last one, so "a\nb"
// gives only "a" and output ending in a newline gives no empty last line. The terminator must not
// be empty: find would match at the same place forever.
std::vector<std::string> lines(const std::string& text, const char* end = "\n") {
  std::vector<std::string> out;
  size_t at = 0;
  const size_t n = std::strlen(end);
  for (size_t e; (e = text.find(end, at)) != std::string::npos; at = e + n) out.push_back(text.substr(at, e - at));
  return out;
}

// Splits one row into its cells. An empty line gives no cells.
std::vector<std::string> fields(const std::string& line, char sep = '\t') {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(line);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  // getline reports no empty cell after a trailing separator, so it is added here: "a\t\t" gives
  // "a" and "" from the loop and a third, empty cell from this line. Without it, rows whose last
  // column is empty would come out one cell short.
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

// Reads a cell with thousands separators: "4,096" gives 4096. An empty cell counts as 0, so rows
// without a size can still be compared in the sort checks. Text that does not start with a number
// makes stoull throw.
uint64_t number(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return s.empty() ? 0 : std::stoull(s);
}

// Builds the expected first output line from the program's own column table, so the tests follow a
// change of the headers. The separator goes before each column except the first.
std::string headerLine(char sep) {
  std::string h;
  for (int c = 0; c < zv::kListColumns; ++c) h += (c ? std::string(1, sep) : "") + zv::kListColumnTable[c].header;
  return h;
}

class ListCommand : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests of this fixture can rely on img
  // being a usable path.
  void SetUp() override {
    img = zvtest::fixtureImage("basic");
    if (img.empty()) GTEST_SKIP() << "no basic fixture";
  }
  // Runs the binary once and returns the data rows without the header, each as its cells. The
  // options go into the command line as they are, so a caller must quote words with spaces,
  // backslashes or other shell characters itself.
  std::vector<std::vector<std::string>> rows(const std::string& options) {
    const zvtest::RunResult r = runZorvik("--list " + options + " " + shellQuote(img));
    EXPECT_EQ(r.status, 0) << options << "\n" << r.err;
    std::vector<std::vector<std::string>> out;
    const std::vector<std::string> ls = lines(r.out);
    EXPECT_FALSE(ls.empty());
    // EXPECT only records the failure and goes on, so this return is what keeps ls[0] from reading
    // an empty vector.
    if (ls.empty()) return out;
    EXPECT_EQ(ls[0], headerLine('\t'));
    for (size_t i = 1; i < ls.size(); ++i) {
      out.push_back(fields(ls[i]));
      EXPECT_EQ(out.back().size(), size_t(zv::kListColumns)) << ls[i];
    }
    return out;
  }
  std::string img;
};

// Every row of the column table is complete, and --sort and --help find each
// column by its number, its header text and every English name (in any case).
TEST(ListColumns, EveryColumnIsNamedOnceAndHasItsRules) {
  const std::string usage = zv::listColumnsUsage();
  for (int c = 0; c < zv::kListColumns; ++c) {
    const zv::ListColumn& col = zv::kListColumnTable[size_t(c)];
    ASSERT_TRUE(col.header && *col.header && col.cell && col.help) << c;
    ASSERT_TRUE(col.names[0]) << c;
    EXPECT_EQ(zv::parseListColumn(std::to_string(c)), c);
    EXPECT_EQ(zv::parseListColumn(col.header), c) << col.header;
    for (const char* name : col.names) {
      if (!name) continue;
      std::string upper = name;
      for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(zv::parseListColumn(name), c) << name;
      EXPECT_EQ(zv::parseListColumn(upper), c) << upper;
    }
    EXPECT_NE(usage.find(" " + std::to_string(c) + " " + col.header + "  " + col.names[0]), std::string::npos) << c;
    const zv::SortRule& rule = col.sort;
    if (rule.by == zv::SortRule::Key) {
      EXPECT_TRUE(rule.key && (rule.words == 1 || rule.words == 2)) << c;
    }
    if (rule.by == zv::SortRule::Compare) {
      EXPECT_TRUE(rule.compare) << c;
    }
  }
  EXPECT_EQ(zv::parseListColumn(std::to_string(zv::kListColumns)), -1);
}

TEST_F(ListCommand, BadUsage) {
  const std::string i = shellQuote(img);
  const std::string pastLastColumn = "--list --sort " + std::to_string(zv::kListColumns) + " " + i;
  for (const std::string& args :
       {pastLastColumn, "--list --sort bogus " + i, "--list --format xml " + i, "--list " + i + " --name",
        "--list --dirs-only --files-only " + i, "--list --desc " + i, "--list --name=x=y --bogus " + i,
        std::string("--drives --name x"), "--list --in-dir /no/such/dir " + i, "--list --dirs-only=1 " + i}) {
    const zvtest::RunResult r = runZorvik(args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(r.err.find("Try 'zorvik --help'"), std::string::npos) << args << "\n" << r.err;
  }
}

TEST_F(ListCommand, FiltersAndSorts) {
  // Defaults: scan order (record numbers never decrease), management entries
  // listed, the $I30 index attributes not.
  const auto all = rows("");
  ASSERT_GT(all.size(), 350u);
  for (size_t k = 1; k < all.size(); ++k) ASSERT_LE(number(all[k - 1][0]), number(all[k][0]));
  bool sawManagement = false;
  for (const auto& r : all) {
    EXPECT_EQ(r[4].find("$I30"), std::string::npos) << r[4];
    sawManagement |= r[12] == "M";
  }
  EXPECT_TRUE(sawManagement);

  for (const auto& r : rows("--name 'LEVEL1 DEEP'")) ADD_FAILURE() << "no name holds both: " << r[4];
  const auto leaf = rows("--name LEAF --dir level16");
  ASSERT_EQ(leaf.size(), 1u);
  EXPECT_EQ(leaf[0][3],
            "\\deep\\level01\\level02\\level03\\level04\\level05\\level06\\level07\\level08\\level09"
            "\\level10\\level11\\level12\\level13\\level14\\level15\\level16");
  // Case folding beyond ASCII: full-width, Greek, Cyrillic, accented Latin.
  for (const char* word : {"（全角）", "ελληνικά", "ΕΛΛΗΝΙΚΆ", "КИРИЛЛИЦА", "кириллица", "CAFÉ NAÏVE ÅNGSTRÖM",
                           "ｆｕｌｌｗｉｄｔｈ", "ＦｕＬＬ"}) {
    const auto found = rows(std::string("--name ") + shellQuote(word));
    EXPECT_EQ(found.size(), 1u) << word;
  }
  for (const auto& r : rows("--dirs-only")) EXPECT_EQ(r[2], "d") << r[4];
  for (const auto& r : rows("--files-only --exclude-streams")) {
    EXPECT_EQ(r[2], "") << r[4];
    EXPECT_EQ(r[4].find(':'), std::string::npos) << r[4];
  }
  for (const auto& r : rows("--exclude-sys")) EXPECT_EQ(r[12], "") << r[4];
  // The root restriction lists the root's own entry among its children.
  const auto root = rows("--in-dir /");
  ASSERT_FALSE(root.empty());
  for (const auto& r : root) EXPECT_EQ(r[11], "5") << r[4];
  EXPECT_EQ(rows("--in-dir '\\links\\b'").size(), rows("--in-dir /LINKS/B/").size());
  // '/' separates the folders of a --dir word as '\' does.
  const auto slashed = rows("--dir /deep/level01/level02");
  EXPECT_GT(slashed.size(), 10u);
  EXPECT_EQ(slashed, rows("--dir '\\deep\\level01\\level02'"));

  const auto bySize = rows("--sort ファイルサイズ");  // biggest first, as a first click
  for (size_t k = 1; k < bySize.size(); ++k) ASSERT_GE(number(bySize[k - 1][7]), number(bySize[k][7]));
  const auto small = rows("--sort 7 --asc");
  for (size_t k = 1; k < small.size(); ++k) ASSERT_LE(number(small[k - 1][7]), number(small[k][7]));
  EXPECT_EQ(rows("--sort 4 --desc").front(), rows("--sort=ファイル名").back());
  // Every column has an English name beside its number (any case).
  const char* names[] = {"mft",  "vol",      "isdir",   "path",     "name",   "ext", "time",
                         "Size", "clusters", "dirsize", "treesize", "parent", "NOTE"};
  for (size_t c = 0; c < std::size(names); ++c) {
    SCOPED_TRACE(names[c]);
    EXPECT_EQ(zv::parseListColumn(names[c]), int(c));
  }
  EXPECT_EQ(zv::parseListColumn("timestamp"), 6);
  EXPECT_EQ(zv::parseListColumn("dir"), 2);  // the header text
  EXPECT_EQ(zv::parseListColumn("sizes"), -1);
  EXPECT_EQ(rows("--sort size --desc"), rows("--sort 7 --desc"));
  // Re-sorting after the search: by MFT# (the header's column).
  const auto resorted = rows("--resort --name txt");
  for (size_t k = 1; k < resorted.size(); ++k) ASSERT_LE(number(resorted[k - 1][0]), number(resorted[k][0]));
}

TEST_F(ListCommand, CsvAndJson) {
  // The three runs use the same filter, so they must list the same rows in the same order and can
  // be compared row by row.
  const zvtest::RunResult tsv = runZorvik("--list --name a " + shellQuote(img));
  const zvtest::RunResult csv = runZorvik("--list --format csv --name a " + shellQuote(img));
  const zvtest::RunResult json = runZorvik("--list --format=json --name a " + shellQuote(img));
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(json.status, 0) << json.err;
  const auto csvLines = lines(csv.out, "\r\n");
  ASSERT_FALSE(csvLines.empty());
  EXPECT_EQ(csvLines[0], headerLine(','));
  // Both counts include the header line.
  EXPECT_EQ(csvLines.size(), lines(tsv.out).size());
  // Sizes have commas, so they are quoted.
  EXPECT_NE(csv.out.find(",\"4,096\","), std::string::npos);
  EXPECT_EQ(json.out.find("\"MFT#\":\""), std::string::npos);  // a number, not a text
  EXPECT_NE(json.out.find(",\"vol#\":1,"), std::string::npos);
  // The JSON is one array; python reads it back to the same cells as the TSV, the
  // number columns as numbers without their commas (null where the cell is empty).
  const std::string file = zvtest::testTmp() + "/list.json";
  // The stream is a temporary that is closed at the end of the statement, so the file is complete
  // before python opens it. Binary mode keeps the bytes as the program wrote them.
  std::ofstream(file, std::ios::binary) << json.out;
  const std::string tsvFile = zvtest::testTmp() + "/list.tsv";
  std::ofstream(tsvFile, std::ios::binary) << tsv.out;
  int status = -1;
  // The script looks up each JSON cell by its header text. In the columns of num a TSV cell
  // "4,096" must equal the number 4096 and an empty one must equal None; the other columns must
  // match as text.
  const std::string check = zvtest::runCommand(
      "python3 -c \"import json,sys; rows=json.load(open(sys.argv[1],encoding='utf-8')); "
      "t=open(sys.argv[2],encoding='utf-8').read().split('\\n'); h=t[0].split('\\t'); "
      "body=[l.split('\\t') for l in t[1:] if l]; num={0,1,7,8,9,10,11}; "
      "cell=lambda i,v: (int(v.replace(',','')) if v.replace(',','').isdigit() else None) if i in num else v; "
      "print('ok' if len(rows)==len(body) and all([r[k] for k in h]==[cell(i,v) for i,v in enumerate(b)] "
      "for r,b in zip(rows,body)) else 'differ')\" " +
          shellQuote(file) + " " + shellQuote(tsvFile),
      &status);
  if (status != 0 && check.empty()) GTEST_SKIP() << "python3 not available";
  EXPECT_EQ(check, "ok\n");
}

// ---------------------------------------------------------------------------
// The list against sleuthkit.

struct Item {
  // Both listings use the same form, with backslashes and a leading one, because the path is the
  // key by which they are matched.
  std::string path;
  bool directory = false, stream = false, management = false;
  uint64_t size = 0, record = 0;
  // The attribute type as fls gives it. It stays 0 for rows of the list and where fls names no
  // type.
  uint32_t type = 0;
  char nameType = '-';
};
using Listing = std::map<std::string, Item>;

// The rows of `zorvik --list --no-exclude-sys-streams`: a stream row "file:abc" as
// path:abc; rows of other attributes ("dir:$I30:$INDEX_ROOT") are not streams and
// are left out.
Listing listRowsOf(const std::string& tsv, std::vector<std::string>& duplicates) {
  // Repeated paths go to duplicates, and the map keeps the first row.
  Listing out;
  const std::vector<std::string> ls = lines(tsv);
  for (size_t i = 1; i < ls.size(); ++i) {
    const std::vector<std::string> f = fields(ls[i]);
    if (f.size() != size_t(zv::kListColumns)) continue;
    Item item;
    item.record = std::stoull(f[0]);
    std::string name = f[4];
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
      std::string stream = name.substr(colon + 1);
      const size_t second = stream.find(':');
      if (second != std::string::npos) continue;
      name = name.substr(0, colon) + ":" + stream;
      item.stream = true;
    }
    const std::string& dir = f[3];
    // The directory "\docs" and the name "a.txt" give "\docs\a.txt". The root's path already ends
    // in a backslash, so none is added there, and the root's own row "." becomes "\".
    item.path = item.record == 5 && name == "." ? "\\" : dir + (dir.empty() || dir.back() != '\\' ? "\\" : "") + name;
    // A stream of the root loses the dot: ".:abc" becomes "\:abc".
    if (item.record == 5 && item.stream) item.path = "\\" + name.substr(name.find(':'));
    // A stream of a directory holds data of its own, so it does not count as a directory and its
    // size is compared. flsOf applies the same rule.
    item.directory = f[2] == "d" && !item.stream;
    item.size = number(f[7]);
    item.management = !f[12].empty();
    if (!out.emplace(item.path, item).second) duplicates.push_back(item.path);
  }
  return out;
}

// The offset is passed to fls as its -o option, which counts in sectors; 0 means the volume starts
// with the image. If fls fails, the listing is empty, which the caller checks.
Listing flsOf(const std::string& image, uint64_t offset, std::vector<Item>& duplicates) {
  std::string cmd = "fls -r -p -l ";
  if (offset) cmd += "-o " + std::to_string(offset) + " ";
  Listing out;
  for (const zvtest::FlsEntry& e : zvtest::parseFls(zvtest::runCommand(cmd + shellQuote(image) + " 2>/dev/null"))) {
    if (e.deleted) continue;
    const std::vector<std::string> f = fields(e.path);
    // With -l, fls puts tab-separated details after the name: four times and then the size, which
    // is therefore field 5.
    if (f.size() < 6) continue;
    Item item;
    item.path = "\\" + f[0];
    std::replace(item.path.begin(), item.path.end(), '/', '\\');
    item.size = std::stoull(f[5]);
    item.record = e.record;
    item.type = e.type.value_or(0);
    item.nameType = e.nameType;
    item.stream = f[0].find(':') != std::string::npos;
    item.directory = e.metaType == 'd' && !item.stream;
    auto [it, inserted] = out.emplace(item.path, item);
    if (!inserted) {
      // Of two entries with one path, the one with a real name type stays in the map. After the
      // swap, item holds the one marked '-', which goes to duplicates, where excusedFlsOnly can
      // accept it.
      if (it->second.nameType == '-' && item.nameType != '-') std::swap(it->second, item);
      duplicates.push_back(item);
    }
  }
  return out;
}

// The map is sorted, so if any key starts with path and a colon, lower_bound lands on the first of
// them. For "\a" it finds "\a:zone" but not "\ab".
bool hasNamedAttributes(const std::string& path, const Listing& l) {
  auto it = l.lower_bound(path + ":");
  return it != l.end() && it->first.compare(0, path.size() + 1, path + ":") == 0;
}

// The differences by design (the catalogue's, from tests/catalogue/test_fls_compare.cpp).
bool excusedListOnly(const Item& i, const Listing& fls) {
  if (i.path == "\\") return true;  // fls lists what lies in the root, not the root
  // Management files without unnamed $DATA: fls shows them only by their named attributes.
  return i.management && !i.directory && !i.stream && i.size == 0 && hasNamedAttributes(i.path, fls);
}
bool excusedFlsOnly(const Item& i) {
  if (i.path.rfind("\\$OrphanFiles", 0) == 0) return true;    // sleuthkit's virtual folder
  if (i.path.find("\\.:") != std::string::npos) return true;  // a directory's streams again under "."
  if (i.stream && i.type != 0 && i.type != 128) return true;  // named attributes that are not $DATA
  return i.nameType == '-' && !i.stream;                      // a name kept in an extension record
}

struct Volume {
  std::string label, packed, suffix;
  // Must select the same volume for fls as suffix, appended to the image path, does for zorvik.
  uint64_t offset;
  bool fixture;
};

TEST(ListFls, TsvMatchesFls) {
  if (!zvtest::haveSleuthkit()) GTEST_SKIP() << "sleuthkit (fls) not installed";
  std::vector<Volume> volumes;
  for (const std::string& n : zvtest::fixtureNames()) volumes.push_back({n, n, "", 0, true});
  volumes.push_back({"charlie", "charlie/charlie.dd.bz2", "", 0, false});
  volumes.push_back({"ntfs-ptrn", "windows-samples/ntfs-ptrn.raw.gz", "@1", 128, false});
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.label);
    const std::string image = v.fixture ? zvtest::fixtureImage(v.packed) : zvtest::sharedImage(v.packed);
    if (image.empty()) {
      // A fixture has to be there, so its absence is a failure. A shared sample that is absent is
      // passed over.
      EXPECT_FALSE(v.fixture) << "cannot unpack " << v.packed;
      continue;
    }
    // Attributes with a colon in their name are requested too, and listRowsOf then drops them.
    const zvtest::RunResult r = runZorvik("--list --no-exclude-sys-streams " + shellQuote(image + v.suffix));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> listDuplicates;
    std::vector<Item> flsDuplicates;
    const Listing ours = listRowsOf(r.out, listDuplicates);
    const Listing fls = flsOf(image, v.offset, flsDuplicates);
    ASSERT_FALSE(fls.empty());
    EXPECT_TRUE(listDuplicates.empty()) << ::testing::PrintToString(listDuplicates);
    std::vector<std::string> diffs;
    size_t matched = 0;
    // This pass starts from the list's rows and compares flags and sizes of the paths found in
    // both. The next one finds the paths that only fls has.
    for (const auto& [path, o] : ours) {
      auto it = fls.find(path);
      if (it == fls.end()) {
        if (!excusedListOnly(o, fls)) diffs.push_back("list only: " + path);
        continue;
      }
      ++matched;
      const Item& f = it->second;
      if (o.directory != f.directory) diffs.push_back("directory flag: " + path);
      // Directory sizes are left out of the comparison.
      if (o.size != f.size && !f.directory)
        diffs.push_back(path + ": size " + std::to_string(o.size) + " fls " + std::to_string(f.size));
    }
    for (const auto& [path, f] : fls)
      if (!ours.count(path) && !excusedFlsOnly(f)) diffs.push_back("fls only: " + path);
    for (const Item& f : flsDuplicates)
      if (!excusedFlsOnly(f)) diffs.push_back("fls twice: " + f.path);
    std::string shown;
    // At most 40 differences are printed, while the message still gives their full number.
    for (size_t k = 0; k < diffs.size() && k < 40; ++k) shown += "\n  " + diffs[k];
    EXPECT_TRUE(diffs.empty()) << diffs.size() << " differences:" << shown;
    // Guards against a run that passes only because nearly everything was excused and hardly
    // anything compared.
    EXPECT_GT(matched, 16u);
    std::printf("[ %s ] %zu rows match fls\n", v.label.c_str(), matched);
  }
}

}  // namespace

namespace {

// The search's table through the binary, over the same volume as an NTFS image:
// the file-name cells of the rows of records 24 and up and of the root (the
// image's system records are not part of the table).
TEST(ListCommandQueries, TheQueryTableThroughTheBinary) {
  ::setenv("TZ", "UTC", 1);  // the table's times are UTC; the program inherits the zone
  const std::string img = zvtest::testTmp() + "/query.img";
  {
    const zvtest::ByteVec bytes = zvtest::queryImage();
    std::ofstream out(img, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  for (const zvtest::QueryCase& q : zvtest::queryCases()) {
    std::string args = "--list";
    if (!q.file.empty()) args += " --name " + shellQuote(kv::toUtf8(q.file));
    if (!q.dir.empty()) args += " --dir " + shellQuote(kv::toUtf8(q.dir));
    if (q.dirsOnly) args += " --dirs-only";
    if (q.filesOnly) args += " --files-only";
    const zvtest::RunResult r = runZorvik(args + " " + shellQuote(img));
    SCOPED_TRACE(args + "\n" + r.err);
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> got;
    const std::vector<std::string> ls = lines(r.out);
    for (size_t i = 1; i < ls.size(); ++i) {
      const std::vector<std::string> f = fields(ls[i]);
      ASSERT_EQ(f.size(), size_t(zv::kListColumns));
      const uint64_t record = number(f[0]);
      if (record >= 24 || record == zv::kRootRecord) got.push_back(f[4]);
    }
    EXPECT_EQ(got, q.rows);
  }
}

TEST(ListCommandQueries, AWordThatCannotBeUsedIsBadUsage) {
  const std::string img = zvtest::testTmp() + "/none.img";  // never read: the words are checked first
  std::ofstream(img) << "x";
  const struct {
    std::string args, says;
  } cases[] = {
      {"--name 'regex:(abc'", "--name: word 'regex:(abc': invalid regular expression: missing ): (abc"},
      {"--name 'a size:>abc'", "--name: word 'size:>abc': not a size"},
      {"--dir 'dm:2024-13'", "--dir: word 'dm:2024-13': not a date"},
      {"--name '\"open'", "--name: word '\"open': unclosed quote"},
  };
  for (const auto& c : cases) {
    const zvtest::RunResult r = runZorvik("--list " + c.args + " " + shellQuote(img));
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
