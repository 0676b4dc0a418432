// Records written by Windows: $MFT pieces (1024-byte records, record 0 first, fix-ups
// not applied) walked in catalogue mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "ntfs/decode.h"
#include "walk_support.h"

using namespace zvtest;
using zv::MftEntry;

namespace {

const std::string kFragments = std::string(ZV_SHARED_IMAGES_DIR) + "/mft-fragments";

// What one walked piece leaves behind. The log is created along with it, before the first walk, so
// the tests can check afterwards what the walks reported.
struct Fragment {
  uint32_t records = 0;
  // Counts only records that passed the fix-ups and were walked. One that is flagged in use but
  // fails them goes to fixupFailures instead.
  uint32_t inUse = 0;
  uint32_t directories = 0;
  uint32_t fixupFailures = 0;
  std::unique_ptr<TestSlot> slot;
  LogCapture log;
};

// Unpacks a piece into the test folder and walks every record that is in use.
std::unique_ptr<Fragment> walkFragment(const std::string& gz, const std::string& name) {
  const std::string out = testTmp() + "/" + name;
  const std::string cmd = "gzip -dc '" + gz + "' > '" + out + "'";
  // A missing or damaged archive ends in a null result, which the callers must check before they
  // use the piece.
  if (std::system(cmd.c_str()) != 0) return nullptr;
  const std::string bytes = readWholeFile(out);
  auto f = std::make_unique<Fragment>();
  // Whole records only: an incomplete record at the end is dropped by the division.
  f->records = uint32_t(bytes.size() / 1024);
  f->slot = std::make_unique<TestSlot>(f->records);
  for (uint32_t n = 0; n < f->records; ++n) {
    // Each record gets its own copy, because the fix-ups are written into the buffer before it is
    // walked.
    ByteVec rec(1024);
    std::memcpy(rec.data(), bytes.data() + size_t(n) * 1024, 1024);
    if (std::memcmp(rec.data(), "FILE", 4) != 0) continue;
    // The flags can be read before the fix-ups, which replace only the last two bytes of each
    // 512-byte sector.
    if (!(zv::ntfs::readLe<uint16_t>(rec, zv::ntfs::rec::kFlags) & zv::ntfs::rec::kFlagInUse)) continue;
    if (!zv::ntfs::applyFixups(rec, 512)) {
      ++f->fixupFailures;
      continue;
    }
    ++f->inUse;
    // The position in the piece serves as the record number, which holds because the piece starts
    // at record 0.
    const MftEntry& e = f->slot->walk(rec, n);
    f->directories += (e.flags & zv::ENTRY_DIRECTORY) != 0;
  }
  return f;
}

// Names of the entries with parent 5 that are files.
std::set<std::string> rootFiles(TestSlot& s) {
  std::set<std::string> names;
  // Starts at 16 to pass over the low system records. An entry that was not walked has no name and
  // drops out, and only an entry's own name and parent are looked at, not its hard links.
  for (uint32_t n = 16; n < s.slot.entryCount; ++n)
    if (s[n].name && s[n].parentRecord == 5 && !(s[n].flags & zv::ENTRY_DIRECTORY)) names.insert(u8(s[n].name));
  return names;
}

void expectSystemFiles(TestSlot& s) {
  const char* names[] = {"$MFT",    "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".",
                         "$Bitmap", "$Boot",    "$BadClus", "$Secure", "$UpCase",  "$Extend"};
  for (uint32_t n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(u8(s[n].name), names[n]);
    EXPECT_EQ(s[n].parentRecord, 5u);
    EXPECT_EQ(s[n].baseRecord, -1);
    if (n > 0) {
      EXPECT_NE(s[n].modifiedTime, 0u);  // one of the pieces has $MFT's times wiped
    }
  }
  EXPECT_TRUE(s[5].flags & zv::ENTRY_DIRECTORY);
  EXPECT_TRUE(s[11].flags & zv::ENTRY_DIRECTORY);
  // $MFT: non-resident unnamed data whose clusters match its size, and its
  // $BITMAP as a stream called by its type.
  EXPECT_NE(s[0].runs, nullptr);
  EXPECT_GE(uint64_t(s[0].clusterCount) * 4096, s[0].dataSize);
  ASSERT_NE(s[0].subEntries, nullptr);
  EXPECT_EQ(u8((*s[0].subEntries)[0].name), ":$BITMAP");
  // $Secure's named indexes and stream; $BadClus's sparse $Bad.
  std::set<std::string> secure;
  if (s[9].subEntries)
    for (const MftEntry& sub : *s[9].subEntries) secure.insert(u8(sub.name));
  EXPECT_TRUE(secure.count("$SDS")) << ::testing::PrintToString(secure);
  EXPECT_TRUE(secure.count("$SII:$INDEX_ROOT")) << ::testing::PrintToString(secure);
}

TEST(MftFragments, Nist) {
  auto f = walkFragment(kFragments + "/nist-dfr-16/MFT.gz", "nist-MFT");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->records, 154u);
  // The other 37 of the 154 records have no FILE signature or are not in use, as no fix-up failed.
  EXPECT_EQ(f->inUse, 117u);
  EXPECT_EQ(f->directories, 50u);
  EXPECT_EQ(f->fixupFailures, 0u);
  expectSystemFiles(*f->slot);
  EXPECT_EQ((*f->slot)[5].modifiedTime, 0x01CCE4EA8BD00506ull);
  EXPECT_EQ(f->log.count(" at offset "), 0u) << f->log.all();
}

// Known records of the libmft scenarios, as an independent parse of the same bytes
// reads them.
struct KnownRecord {
  uint32_t record;
  const char* name;
  uint32_t parent;
  uint64_t dataSize;
  // 0 where the data is resident or absent. Otherwise whole clusters: 4192067 bytes take 1024 of
  // 4096 bytes.
  uint32_t clusters;
  bool directory;
  std::string subEntries;  // "name size" of each, joined by "; "
};

// Puts the sub-entries, in stored order, into one string that a single comparison can check, so a
// missing, extra or moved one shows up. A stream gives "alternate.txt 26"; a hard link gets "
// link" at the end.
std::string subEntryText(const MftEntry& e) {
  std::string t;
  if (e.subEntries)
    for (const MftEntry& s : *e.subEntries) {
      if (!t.empty()) t += "; ";
      t += u8(s.name) + " " + std::to_string(s.dataSize) + (s.marks & zv::MARK_HARDLINK ? " link" : "");
    }
  return t;
}

TEST(MftFragments, Libmft) {
  struct Case {
    const char* file;
    std::vector<KnownRecord> records;
    std::set<std::string> rootFiles;  // at least these files directly in the root
  } cases[] = {
      {"MFT_empty.bin.gz",
       {{31, "$Txf", 27, 0, 0, true, "$I30:$INDEX_ROOT 0; $TXF_DATA:$LOGGED_UTILITY_STREAM 0"},
        {34, "$TxfLogContainer00000000000000000001", 30, 4194304, 1024, false, ""},
        {37, "WPSettings.dat", 36, 12, 0, false, ""}},
       {}},
      {"MFT_singlefileads.bin.gz", {{39, "file.txt", 5, 24, 0, false, "alternate.txt 26"}}, {"file.txt"}},
      {"MFT_twofolderonefile.bin.gz",
       {{39, "folder1", 5, 0, 0, true, "$I30:$INDEX_ROOT 0"},
        {40, "filelevel1.txt", 39, 31, 0, false, ""},
        {41, "folder2", 39, 0, 0, true, "$I30:$INDEX_ROOT 0"}},
       {}},
      {"MFT_simplefs.bin.gz",
       {{42, "level2.txt", 41, 14, 0, false, ""}, {43, "root.txt", 5, 9, 0, false, ""}},
       {"root.txt"}},
      {"stress_filename.bin.gz",
       {{35, "$UsnJrnl", 11, 0, 0, false, "$J 6064; $Max 32"},
        {37, "RemovableMediaAccessUtility.exe", 5, 4192067, 1024, false, ""}},
       {"short.txt", "realllllllllylongfilewithasciionlycharacters.txt", "áéílasjdfç#$% 098123{}.txt", "1á.txt",
        "これはストレステストと同じです.txt", "kasjdfo93u 1092i31xkj 98usafd(!^!^(&@^(#&$#&%.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto f = walkFragment(kFragments + "/libmft/" + c.file, c.file);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->records, 256u);
    EXPECT_EQ(f->fixupFailures, 0u);
    expectSystemFiles(*f->slot);
    for (const KnownRecord& k : c.records) {
      SCOPED_TRACE(k.record);
      const MftEntry& e = (*f->slot)[k.record];
      EXPECT_EQ(u8(e.name), k.name);
      EXPECT_EQ(e.parentRecord, k.parent);
      EXPECT_EQ(e.dataSize, k.dataSize);
      EXPECT_EQ(e.clusterCount, k.clusters);
      EXPECT_EQ((e.flags & zv::ENTRY_DIRECTORY) != 0, k.directory);
      EXPECT_EQ(subEntryText(e), k.subEntries);
    }
    const std::set<std::string> found = rootFiles(*f->slot);
    for (const std::string& n : c.rootFiles)
      EXPECT_TRUE(found.count(n)) << n << " in " << ::testing::PrintToString(found);
    EXPECT_EQ(f->log.count(" at offset "), 0u) << f->log.all();
  }
}

}  // namespace
