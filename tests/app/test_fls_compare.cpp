// The whole catalogue of a volume, loaded as zorvik loads it (readMFTAll), compared
// with sleuthkit's `fls -r -p -l` listing of the same volume: every allocated file
// and directory path, the directory flag, every file size, every further name of a
// file (hard link) and every alternate data stream.
//
// From the catalogue: every named entry (path = its parent's directory path + "\"
// + name; the root's own entry is "\"), every hard-link sub-entry (its name under
// its own parent) and every stream sub-entry as "path:stream". A named data stream
// is named "abc" wherever its extents live (base record or extension records);
// other sub-entries ("$I30:$INDEX_ROOT", ":$ATTRIBUTE_LIST", "$O:$INDEX_ROOT") are
// attributes of the file, not streams. From fls: every line not marked deleted,
// "/" turned into "\" and a leading "\" added.
//
// The file list itself (zorvik --list with its default settings, which leave out
// every sub-entry whose name holds a colon) must show every named data stream fls
// lists, once, under its own name.
//
// The volumes: every fixture (ntfs-3g made), and the Windows-made images sleuthkit
// reads (ntfs-ptrn, ntfs-ramslack as their first partition, charlie). Where the
// two listings differ by design, the difference is written down in kExceptions
// below with its reason; anything else fails the test.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "app/whole_volume.h"
#include "support/fixtures.h"

using namespace zvtest;

namespace {

struct Item {
  std::string path;
  bool directory = false;
  bool stream = false;
  uint64_t size = 0;
  uint64_t record = 0;
  uint32_t type = 0;        // fls: the attribute type printed, 0 when none
  char nameType = '-';      // fls: '-' when no directory index names the record
  bool repeated = false;    // fls: a second line with a path already printed
  bool management = false;  // ours: the entry or its directory carries MARK_MANAGEMENT
};

using Listing = std::map<std::string, Item>;

// ---------------------------------------------------------------------------
// The catalogue's listing.

// A sub-entry that is a named data stream: its stream name, else "" (an attribute
// named with its type, "$I30:$INDEX_ROOT").
std::string streamName(const char16_t* name) {
  if (!name) return {};
  std::string n = kv::toUtf8(name);
  return n.find(':') == std::string::npos ? n : std::string();
}

Listing ourListing(const LoadedVolume& v, std::vector<std::string>& duplicates) {
  Listing out;
  const zv::VolumeInfo& s = v.slot();
  auto add = [&](Item item) {
    if (!out.emplace(item.path, item).second) duplicates.push_back(item.path);
  };
  for (uint32_t i = 0; i < s.entryCount; ++i) {
    const zv::MftEntry& e = s.entries[i];
    if (!e.name) continue;
    Item item;
    item.path = v.pathOf(i);
    item.directory = (e.flags & zv::ENTRY_DIRECTORY) != 0;
    item.size = e.dataSize;
    item.record = i;
    item.management = (e.marks & zv::MARK_MANAGEMENT) ||
                      (e.parentRecord < s.entryCount && (s.entries[e.parentRecord].marks & zv::MARK_MANAGEMENT));
    add(item);
    if (!e.subEntries) continue;
    for (const zv::MftEntry& sub : *e.subEntries) {
      Item extra;
      extra.record = i;
      extra.management = item.management;
      extra.size = sub.dataSize;
      if (sub.marks & zv::MARK_HARDLINK) {
        extra.path = v.pathUnder(sub.parentRecord, i, sub.name);
        extra.directory = item.directory;
        add(extra);
      } else if (const std::string stream = streamName(sub.name); !stream.empty()) {
        extra.path = item.path + ":" + stream;
        extra.stream = true;
        add(extra);
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// sleuthkit's listing.

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) parts.push_back(cur);
  return parts;
}

// A second line with a path already listed goes to `duplicates` (the one a
// directory index names is kept in the listing).
Listing flsListing(const std::string& image, uint64_t offset, std::vector<Item>& duplicates, size_t& deleted) {
  std::string cmd = "fls -r -p -l ";
  if (offset) cmd += "-o " + std::to_string(offset) + " ";
  cmd += shellQuote(image) + " 2>/dev/null";
  Listing out;
  for (const FlsEntry& f : parseFls(runCommand(cmd))) {
    if (f.deleted) {
      ++deleted;
      continue;
    }
    // -l: the path, four times, the size, uid and gid, separated by tabs.
    const std::vector<std::string> fields = split(f.path, '\t');
    if (fields.size() < 6) continue;
    Item item;
    item.path = "\\" + fields[0];
    for (char& c : item.path)
      if (c == '/') c = '\\';
    item.size = std::stoull(fields[5]);
    item.directory = f.metaType == 'd';
    item.record = f.record;
    item.type = f.type.value_or(0);
    item.nameType = f.nameType;
    // A stream of a directory is printed with metadata type 'r' as well.
    item.stream = fields[0].find(':') != std::string::npos;
    if (item.stream) item.directory = false;
    auto [it, inserted] = out.emplace(item.path, item);
    if (!inserted) {
      if (it->second.nameType == '-' && item.nameType != '-') std::swap(it->second, item);
      item.repeated = true;
      duplicates.push_back(item);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The file list with its default settings.

// How often each path is a row of `zorvik --list` (TSV: the directory column and
// the name column, which holds "name:stream" for a stream row).
std::map<std::string, int> listedPaths(const std::string& drive) {
  std::map<std::string, int> out;
  std::istringstream rows(
      runCommand(std::string(ZV_ZORVIK_BIN) + " --list --format tsv " + shellQuote(drive) + " 2>/dev/null"));
  std::string line;
  std::getline(rows, line);  // the header
  while (std::getline(rows, line)) {
    const std::vector<std::string> cells = split(line, '\t');
    if (cells.size() < 5) continue;
    const std::string& dir = cells[3];
    ++out[dir == "\\" ? "\\" + cells[4] : dir + "\\" + cells[4]];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Differences by design.

enum class Side { oursOnly, flsOnly, size };

struct Exception {
  Side side;
  const char* what;
  const char* reason;
  // The item as the side that has it shows it; the other listing for context.
  std::function<bool(const Item& item, const Listing& other)> applies;
};

bool hasNamedAttributes(const std::string& path, const Listing& l) {
  auto it = l.lower_bound(path + ":");
  return it != l.end() && it->first.compare(0, path.size() + 1, path + ":") == 0;
}

const std::vector<Exception>& exceptions() {
  static const std::vector<Exception> table = {
      {Side::oursOnly, "the root \\", "fls lists what lies in the root, not the root itself",
       [](const Item& i, const Listing&) { return i.path == "\\"; }},
      {Side::flsOnly, "$OrphanFiles and its contents",
       "sleuthkit's virtual folder of records that no directory holds; the catalogue lists records by number",
       [](const Item& i, const Listing&) { return i.path.rfind("\\$OrphanFiles", 0) == 0; }},
      {Side::flsOnly, "dir\\.:stream",
       "fls repeats a directory's streams under its \".\" entry; the same stream is "
       "listed as dir:stream",
       [](const Item& i, const Listing&) { return i.path.find("\\.:") != std::string::npos; }},
      {Side::flsOnly, "named attributes that are not $DATA ($Secure:$SDH, $Extend\\$ObjId:$O)",
       "fls prints every named attribute as a stream; the catalogue keeps an index as a sub-entry named with its "
       "attribute type ($SDH:$INDEX_ROOT), which is not a stream",
       [](const Item& i, const Listing&) { return i.stream && i.type != 0 && i.type != 128; }},
      {Side::oursOnly, "management files without unnamed $DATA ($Secure, $Extend\\$ObjId)",
       "fls prints a file that has no unnamed $DATA only by its named attributes; the catalogue lists the file",
       [](const Item& i, const Listing& fls) {
         return i.management && !i.directory && !i.stream && i.size == 0 && hasNamedAttributes(i.path, fls);
       }},
      {Side::flsOnly, "a $FILE_NAME held in an extension record (fragmented-mft: record 16, a second \\$MFT)",
       "fls prints the name again for the record that holds it, which no directory index names (name type '-'); "
       "the record linking moved that name into its base record, which fls prints too",
       [](const Item& i, const Listing&) { return i.repeated && i.nameType == '-' && !i.stream; }},
      {Side::size, "directory sizes",
       "fls prints the size of a directory's $I30 index root; the catalogue gives a directory no data size",
       [](const Item& i, const Listing&) { return i.directory; }},
  };
  return table;
}

// ---------------------------------------------------------------------------

struct Target {
  std::string label;
  std::string packed;
  std::string suffix;                  // "@1": the first partition
  uint64_t offset;                     // fls -o
  bool required;                       // a fixture: must be there and be read by both
  std::vector<std::string> landmarks;  // paths that must match
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.label; }

std::vector<Target> targets() {
  // What each volume was made for (tests/fixtures/README.md, ../shared/ntfs-images).
  const std::map<std::string, std::vector<std::string>> landmarks = {
      {"basic",
       {"\\links\\b\\third name.txt", "\\streams\\nodata.txt:ストリーム", "\\streams:dirstream",
        "\\日本語フォルダ\\サブフォルダ\\長い名前のファイル（全角）.dat", "\\sparse\\hole.bin",
        "\\compressed\\text.txt", "\\sizes\\tiny.txt"}},
      // A non-resident $ATTRIBUTE_LIST naming 50 extension records of names, 15 of
      // streams, and $DATA extents in two extension records.
      {"attrlist",
       {"\\links\\target.txt", "\\links\\link-400.txt", "\\streams\\host.txt:stream200", "\\frag\\fragmented.bin"}},
      // 4096-byte records.
      {"rec4k", {"\\dir\\resident3000.txt", "\\dir\\sub\\nonresident.bin:stream", "\\日本語.txt"}},
      {"fragmented-mft", {"\\$MFT", "\\new\\file-205"}},
      {"charlie", {"\\Nine.txt:111", "\\Nine.txt:222", "\\Nine.txt:333"}},
  };
  auto marks = [&](const std::string& n) {
    auto it = landmarks.find(n);
    return it == landmarks.end() ? std::vector<std::string>{} : it->second;
  };
  std::vector<Target> t;
  for (const std::string& n : fixtureNames()) t.push_back({n, n, "", 0, true, marks(n)});
  for (const char* n : {"ntfs-ptrn", "ntfs-ramslack"})
    t.push_back({n, std::string("windows-samples/") + n + ".raw.gz", "@1", 128, false, {"\\1.txt"}});
  t.push_back({"charlie", "charlie/charlie.dd.bz2", "", 0, false, marks("charlie")});
  return t;
}

class FlsCompare : public ::testing::TestWithParam<Target> {};

TEST_P(FlsCompare, CatalogueMatchesFls) {
  if (!haveSleuthkit()) GTEST_SKIP() << "sleuthkit (fls) not installed";
  const Target t = GetParam();
  const std::string image = t.required ? fixtureImage(t.packed) : sharedImage(t.packed);
  if (image.empty()) {
    if (t.required) FAIL() << t.packed << ": cannot unpack";
    GTEST_SKIP() << t.packed << " is not there";
  }

  std::vector<Item> flsDuplicates;
  size_t flsDeleted = 0;
  const Listing fls = flsListing(image, t.offset, flsDuplicates, flsDeleted);
  if (fls.empty()) {
    if (t.required) FAIL() << "fls lists nothing on " << image;
    GTEST_SKIP() << t.label << ": fls cannot read this volume";
  }

  LoadedVolume v(image + t.suffix);
  ASSERT_TRUE(v.loaded()) << v.why();
  // The consistency checks of the completion find nothing on a sound volume.
  for (const std::string& line : v.log()) {
    const std::string text = LoadedVolume::untagged(line);
    for (const char* bad : {"error", "orphan ", "path loop", "path too deep", "internal error"})
      EXPECT_NE(text.rfind(bad, 0), 0u) << "debug log: " << line;
  }
  std::vector<std::string> ourDuplicates;
  const Listing ours = ourListing(v, ourDuplicates);
  EXPECT_TRUE(ourDuplicates.empty()) << "paths listed twice by the catalogue: "
                                     << ::testing::PrintToString(ourDuplicates);

  std::vector<size_t> used(exceptions().size(), 0);
  auto excused = [&](Side side, const Item& item, const Listing& other) {
    for (size_t k = 0; k < exceptions().size(); ++k)
      if (exceptions()[k].side == side && exceptions()[k].applies(item, other)) {
        ++used[k];
        return true;
      }
    return false;
  };

  std::vector<std::string> oursOnly, flsOnly, fieldDiffs;
  size_t matched = 0, links = 0, streams = 0;
  for (const auto& [path, o] : ours) {
    auto it = fls.find(path);
    if (it == fls.end()) {
      if (!excused(Side::oursOnly, o, fls)) oursOnly.push_back(path + " (record " + std::to_string(o.record) + ")");
      continue;
    }
    const Item& f = it->second;
    ++matched;
    streams += o.stream;
    if (!o.stream && f.record == o.record && v.slot().entries[o.record].name && v.pathOf(uint32_t(o.record)) != path)
      ++links;
    if (o.directory != f.directory)
      fieldDiffs.push_back(path + ": directory ours " + std::to_string(o.directory) + " fls " +
                           std::to_string(f.directory));
    if (o.record != f.record)
      fieldDiffs.push_back(path + ": record ours " + std::to_string(o.record) + " fls " + std::to_string(f.record));
    if (o.size != f.size && !excused(Side::size, f, ours))
      fieldDiffs.push_back(path + ": size ours " + std::to_string(o.size) + " fls " + std::to_string(f.size));
  }
  for (const auto& [path, f] : fls)
    if (!ours.count(path) && !excused(Side::flsOnly, f, ours))
      flsOnly.push_back(path + " (record " + std::to_string(f.record) + ")");
  // A path fls prints twice can match one catalogue entry only.
  for (const Item& f : flsDuplicates)
    if (!excused(Side::flsOnly, f, ours))
      flsOnly.push_back(f.path + " (record " + std::to_string(f.record) + ", printed twice)");
  // The cases each volume was made for must be among the matches.
  for (const std::string& path : t.landmarks) {
    auto o = ours.find(path);
    auto f = fls.find(path);
    EXPECT_TRUE(o != ours.end() && f != fls.end() && o->second.size == f->second.size)
        << path << ": not listed alike by both";
  }

  // Every named data stream fls lists is one row of the default file list.
  const std::map<std::string, int> listed = listedPaths(image + t.suffix);
  std::vector<std::string> notListedOnce;
  size_t dataStreams = 0, listedOnce = 0;
  for (const auto& [path, f] : fls) {
    if (!f.stream || f.type != 128) continue;
    bool byDesign = false;  // the "dir\.:stream" repeats and $OrphanFiles
    for (const Exception& x : exceptions()) byDesign = byDesign || (x.side == Side::flsOnly && x.applies(f, ours));
    if (byDesign) continue;
    ++dataStreams;
    auto it = listed.find(path);
    const int rows = it == listed.end() ? 0 : it->second;
    if (rows == 1) ++listedOnce;
    else notListedOnce.push_back(path + " (" + std::to_string(rows) + " rows)");
  }

  auto show = [](const std::vector<std::string>& v) {
    std::string s;
    for (size_t k = 0; k < v.size() && k < 40; ++k) s += "\n  " + v[k];
    if (v.size() > 40) s += "\n  ... " + std::to_string(v.size() - 40) + " more";
    return s;
  };
  EXPECT_TRUE(oursOnly.empty()) << oursOnly.size() << " in the catalogue only:" << show(oursOnly);
  EXPECT_TRUE(flsOnly.empty()) << flsOnly.size() << " in fls only:" << show(flsOnly);
  EXPECT_TRUE(fieldDiffs.empty()) << fieldDiffs.size() << " differ:" << show(fieldDiffs);
  EXPECT_TRUE(notListedOnce.empty()) << notListedOnce.size() << " named data streams of fls not listed once by "
                                     << "zorvik --list:" << show(notListedOnce);

  std::printf(
      "[ %s ] %zu paths matched (%zu further names, %zu streams), %zu deleted fls lines skipped; "
      "named data streams in the default list: %zu of %zu; exceptions:",
      t.label.c_str(), matched, links, streams, flsDeleted, listedOnce, dataStreams);
  for (size_t k = 0; k < used.size(); ++k)
    if (used[k]) std::printf(" %zu x %s;", used[k], exceptions()[k].what);
  std::printf("\n");
}

std::string targetName(const ::testing::TestParamInfo<Target>& info) {
  std::string n;
  for (char c : info.param.label) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Volumes, FlsCompare, ::testing::ValuesIn(targets()), targetName);
