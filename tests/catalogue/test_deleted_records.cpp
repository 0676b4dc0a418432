// The records not in use, listed on request (zorvik --list --deleted), through the
// program itself:
// - every deleted name sleuthkit's `fls -r -p -d` lists is a deleted row with the
//   same path (under \$OrphanFiles where fls puts it there), and there is no other;
// - the live rows (!deleted:) are byte for byte the list without --deleted, folder
//   totals and all;
// on every fixture (the `deleted` one made for it: folders whose records were
// reused, a deleted tree whose records stayed free) and on the Windows-made
// images, and on a made volume with the cases ntfs-3g does not make.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/fixtures.h"
#include "support/ntfs_image.h"
#include "support/record_builder.h"
#include "support/test_files.h"

using namespace zvtest;

namespace {

std::string zorvik(const std::string& args, const std::string& drive, int* status = nullptr) {
  return runCommand(std::string(ZV_ZORVIK_BIN) + " --list " + args + " " + shellQuote(drive) + " 2>/dev/null", status);
}

// The deleted rows of the list: full path ("\dir\name", a stream as "name:stream")
// to the row's cells.
std::map<std::string, std::vector<std::string>> deletedRows(const std::string& drive) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(zorvik("--deleted --name deleted:", drive));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string c; std::getline(row, c, '\t');) cells.push_back(c);
    if (cells.size() < 13) {
      ADD_FAILURE() << "row: " << line;
      continue;
    }
    std::string dir = cells[3];
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    out[dir + cells[4]] = cells;
  }
  return out;
}

// The live rows with --deleted are the list without it.
void expectLiveRowsUnchanged(const std::string& drive) {
  int plain = -1, withDeleted = -1;
  const std::string without = zorvik("", drive, &plain);
  const std::string with = zorvik("--deleted --name '!deleted:'", drive, &withDeleted);
  EXPECT_EQ(plain, withDeleted) << drive;
  EXPECT_GT(without.size(), 200u) << drive;
  EXPECT_TRUE(without == with) << drive << ": the live rows differ with --deleted";
}

struct Volume {
  std::string label;
  std::string image;   // path, empty when it is not there
  std::string suffix;  // "@1" for a partition
  uint64_t offset;     // fls -o, sectors
};

std::vector<Volume> volumes() {
  std::vector<Volume> v;
  for (const std::string& n : fixtureNames()) v.push_back({n, fixtureImage(n), "", 0});
  for (const char* n : {"ntfs-ptrn", "ntfs-ramslack"})
    v.push_back({n, sharedImage(std::string("windows-samples/") + n + ".raw.gz"), "@1", 128});
  v.push_back({"charlie", sharedImage("charlie/charlie.dd.bz2"), "", 0});
  return v;
}

TEST(DeletedRecords, AreTheDeletedNamesFlsListsAndLeaveTheLiveRowsAlone) {
  if (!haveSleuthkit()) GTEST_SKIP() << "sleuthkit (fls) not installed";
  size_t compared = 0;
  for (const Volume& vol : volumes()) {
    if (vol.image.empty()) continue;
    SCOPED_TRACE(vol.label);
    std::string cmd = "fls -r -p -d ";
    if (vol.offset) cmd += "-o " + std::to_string(vol.offset) + " ";
    std::set<std::string> fls;
    for (const FlsEntry& f : parseFls(runCommand(cmd + shellQuote(vol.image) + " 2>/dev/null"))) {
      // fls names a record without a $FILE_NAME (16-23 of mkntfs) OrphanFile-N; a
      // name whose record holds another file now ((realloc)) is not the record's.
      if (!f.deleted || f.realloc || f.path.find("OrphanFile-") != std::string::npos) continue;
      std::string p = "\\" + f.path;
      for (char& c : p) c = c == '/' ? '\\' : c;
      fls.insert(p);
    }
    const auto ours = deletedRows(vol.image + vol.suffix);
    std::set<std::string> oursNames;
    for (const auto& [path, cells] : ours) {
      EXPECT_EQ(cells[12], "D") << path;
      if (path != "\\$OrphanFiles") oursNames.insert(path);
    }
    ASSERT_TRUE(ours.count("\\$OrphanFiles")) << "the folder of orphans is a row";
    EXPECT_EQ(ours.at("\\$OrphanFiles")[2], "d");
    EXPECT_EQ(oursNames, fls);
    expectLiveRowsUnchanged(vol.image + vol.suffix);
    ++compared;
  }
  EXPECT_GE(compared, 5u) << "the fixtures are missing";

  // The fixture made for this: what each case must give.
  const std::string img = fixtureImage("deleted");
  ASSERT_FALSE(img.empty());
  const auto rows = deletedRows(img);
  const std::map<std::string, std::string> parents = {
      {"\\kept\\freed", "\\kept"},  // a deleted tree whose records stayed free
      {"\\kept\\freed\\inner\\b.txt", "\\kept\\freed\\inner"},
      {"\\kept\\gone-from-live.txt", "\\kept"},                // from a folder that stays
      {"\\$OrphanFiles\\c1.txt", "\\$OrphanFiles"},            // its folder's record is a file now
      {"\\$OrphanFiles\\d1.txt", "\\$OrphanFiles"},            // ... a new folder
      {"\\$OrphanFiles\\sub\\e1.txt", "\\$OrphanFiles\\sub"},  // an orphaned folder keeps its files
  };
  for (const auto& [path, dir] : parents) {
    ASSERT_TRUE(rows.count(path)) << path;
    EXPECT_EQ(rows.at(path)[3], dir) << path;
  }
  EXPECT_EQ(rows.at("\\kept\\freed\\inner\\b.txt")[7], "20,000") << "the size the record says";
  EXPECT_EQ(rows.at("\\kept\\freed\\inner\\b.txt")[8], "20,480") << "its clusters as the record says";
  EXPECT_TRUE(rows.count("\\kept\\freed\\inner\\b.txt:stream"));
}

// Bare $MFT extracts that Windows wrote (libmft's scenarios; no bitmap, so a record
// is deleted by its flag): after "simplefs" lost its folder tree, the deleted rows
// are that tree as the live listing of "simplefs" had it, record for record (Windows
// counts the folders' sequence numbers up too); the live rows stay as they are.
TEST(DeletedRecords, WindowsMadeExtracts) {
  auto extract = [](const char* name) { return sharedImage(std::string("mft-fragments/libmft/") + name + ".bin.gz"); };
  const std::string before = extract("MFT_simplefs"), after = extract("MFT_simplefsdeletedfolder"),
                    oneFile = extract("MFT_onefiledeleted");
  if (before.empty() || after.empty() || oneFile.empty()) GTEST_SKIP() << "the libmft extracts are not there";
  std::map<std::string, std::string> tree;                 // path -> record
  std::istringstream in(zorvik("--dir folder1", before));  // what lies under folder1
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> c;
    std::istringstream row(line);
    for (std::string x; std::getline(row, x, '\t');) c.push_back(x);
    ASSERT_GE(c.size(), 5u);
    tree[c[3] + "\\" + c[4]] = c[0];
  }
  tree["\\folder1"] = "39";
  ASSERT_EQ(tree.size(), 4u);
  const auto rows = deletedRows(after);
  std::map<std::string, std::string> got;
  for (const auto& [path, cells] : rows)
    if (path != "\\$OrphanFiles") got[path] = cells[0];
  EXPECT_EQ(got, tree);
  EXPECT_EQ(deletedRows(oneFile).count("\\deleted.txt"), 1u);
  for (const std::string& x : {before, after, oneFile}) expectLiveRowsUnchanged(x);
}

// Cases ntfs-3g does not make, in one made volume: a live file whose parent record
// is deleted (a damaged volume), a live file naming a free extension record in its
// attribute list, a record in use by its flag whose bitmap bit is clear, one whose
// flag is clear while its bit is set, a cycle of deleted folders, a parent reference
// with the wrong sequence number, a sequence number that wrapped, and a free record whose fix-ups fail (no damage
// to count: nothing in use is lost).
TEST(DeletedRecords, MadeVolumeCases) {
  NtfsImageSpec spec;
  spec.totalClusters = 512;
  spec.records = 64;
  NtfsImage image(spec);
  const uint64_t t = 0x01D5000000000000ull;
  auto ref = [](uint64_t record, uint64_t seq) { return record | seq << 48; };
  // A file (flags without 2) gets one cluster of data at cluster 300 + n.
  auto make = [&](uint32_t n, uint16_t flags, uint16_t seq, uint64_t parent, std::u16string_view name, bool inBitmap) {
    RecordBuilder r(n);
    r.flags(flags);
    r.sequence(seq);
    r.resident(0x10, standardInformation(t, flags & 2 ? 0x10 : 0x20));
    r.resident(0x30, fileNameValue(parent, name, 1));
    if (!(flags & 2)) r.nonResident(0x80, encodeRuns({{1, int64_t(300 + n)}}), 1000);
    image.setRecord(n, r, inBitmap);
    if (!(flags & 2)) image.markUsed(300 + n, 1);
  };
  RecordBuilder root(5);
  root.flags(3);
  root.sequence(5);
  root.resident(0x10, standardInformation(t, 0x16));
  root.resident(0x30, fileNameValue(ref(5, 5), u".", 3));
  image.setRecord(5, root);
  make(30, 3, 1, ref(5, 5), u"live", true);
  make(31, 1, 1, ref(40, 1), u"under-deleted.txt", true);  // live, its parent is free
  make(40, 2, 2, ref(5, 5), u"gone", false);               // deleted folder (sequence counted up)
  make(41, 0, 2, ref(40, 1), u"in-gone.txt", false);       // its file: sequence one less
  make(42, 0, 2, ref(30, 7), u"stale.txt", false);         // wrong sequence: orphan
  make(43, 1, 1, ref(30, 1), u"bitmap-clear.txt", false);  // in use by its flag only
  make(48, 0, 2, ref(5, 5), u"flag-clear.txt", true);      // in the bitmap, flag clear
  make(45, 2, 2, ref(46, 1), u"loop-a", false);            // deleted folders in a cycle
  make(46, 2, 2, ref(45, 1), u"loop-b", false);
  make(50, 2, 1, ref(5, 5), u"wrapped", false);  // freed at 0xFFFF: counted up to 1
  make(51, 0, 2, ref(50, 0xFFFF), u"in-wrapped.txt", false);
  {
    // A live file whose attribute list names free record 44 (its old extension).
    RecordBuilder f(32);
    f.resident(0x10, standardInformation(t));
    ByteVec list = concat({attributeListEntry(0x10, ref(32, 1)), attributeListEntry(0x30, ref(32, 1)),
                           attributeListEntry(0x80, ref(44, 1), u"s")});
    f.resident(0x20, list);
    f.resident(0x30, fileNameValue(ref(30, 1), u"has-list.txt", 1));
    f.resident(0x80, ByteVec(3));
    image.setRecord(32, f);
    RecordBuilder x(44);
    x.flags(0);
    x.baseRecord(ref(32, 1));
    x.resident(0x80, ByteVec(50), u"s");
    image.setRecord(44, x, false);
  }
  {
    RecordBuilder bad(47);
    bad.flags(0);
    bad.resident(0x30, fileNameValue(ref(5, 5), u"torn.txt", 1));
    ByteVec disk = bad.buildOnDisk();
    disk[510] = std::byte{0x55};  // the first sector's end no longer matches its fix-up
    image.setRawRecord(47, disk, false);
  }
  const ByteVec bytes = image.build();
  const std::string path = testTmp() + "/deleted-cases.img";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  expectLiveRowsUnchanged(path);
  int status = -1;
  zorvik("--deleted", path, &status);
  EXPECT_EQ(status, 0) << "a free record that fails its fix-ups is no unread record";

  const auto rows = deletedRows(path);
  const std::map<std::string, std::string> expected = {
      {"\\gone", "40"},
      {"\\gone\\in-gone.txt", "41"},
      {"\\$OrphanFiles\\stale.txt", "42"},
      {"\\live\\bitmap-clear.txt", "43"},
      {"\\flag-clear.txt", "48"},
      {"\\wrapped\\in-wrapped.txt", "51"},
      {"\\wrapped", "50"},
      {"\\$OrphanFiles", "64"},
  };
  for (const auto& [p, record] : expected) {
    ASSERT_TRUE(rows.count(p)) << p;
    EXPECT_EQ(rows.at(p)[0], record) << p;
  }
  // The cycle is cut where the walk from its first folder closes it.
  EXPECT_EQ(rows.count("\\$OrphanFiles\\loop-b"), 1u);
  EXPECT_EQ(rows.count("\\$OrphanFiles\\loop-b\\loop-a"), 1u);
  EXPECT_EQ(rows.at("\\gone")[9], "0") << "a deleted folder holds no clusters, even a live file's";
  for (const auto& [p, cells] : rows) {
    EXPECT_EQ(p.find("torn.txt"), std::string::npos) << "a torn record is not read";
    EXPECT_EQ(p.find(":s"), std::string::npos) << "the free extension record is nobody's stream";
  }
  EXPECT_EQ(rows.size(), expected.size() + 2);
}

}  // namespace
