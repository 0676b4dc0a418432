// A bare $MFT extract as a drive:
// - `icat IMG 0` of every fixture, of charlie and of a partitioned Windows disk
//   lists exactly as the volume it came from (every column: the cluster size
//   comes from the system files' own run lists), including files whose
//   attribute lists are non-resident (their extension records join the base by
//   its reference, since the list's clusters are not in the file);
// - a BAAD record and a record whose fix-ups fail count as unread (exit 3) and the
//   rest is listed; zeroed records are simply not in use;
// - the drive list takes an extract as a drive of its own;
// - the Windows-made libmft extract with stressed names lists every name that
//   its sample description gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <fstream>

#include "loading/run_support.h"
#include "drives/drive_list_dialog.h"
#include "support/fixtures.h"
#include "volume/mft_extract.h"

namespace {

namespace fs = std::filesystem;
using zvtest::runCommand;
using zvtest::shellQuote;

fs::path workDir(const std::string& name) {
  const fs::path dir = fs::path(zvtest::testTmp()) / "mft-extract" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// icat of record 0 ($MFT's $DATA); empty when it fails.
std::string extract(const std::string& image, const std::string& offsetArg, const fs::path& out) {
  int status = -1;
  runCommand("icat " + offsetArg + " " + shellQuote(image) + " 0 > " + shellQuote(out.string()), &status);
  return status == 0 ? out.string() : std::string();
}

TEST(MftExtract, ListsAsTheVolumeItCameFrom) {
  if (!zvtest::haveSleuthkit()) GTEST_SKIP() << "sleuthkit missing";
  struct Case {
    std::string name, image, drive, offsetArg;
  };
  std::vector<Case> cases;
  for (const std::string& f : zvtest::fixtureNames()) cases.push_back({f, zvtest::fixtureImage(f), "", ""});
  cases.push_back({"charlie", zvtest::sharedImage("charlie/charlie.dd.bz2"), "", ""});
  const std::string disk = zvtest::sharedImage("windows-samples/ntfs-lastaccess.raw.gz");
  cases.push_back({"ntfs-lastaccess", disk, disk + "@1", "-o 128"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.image.empty());
    const fs::path dir = workDir(c.name);
    const std::string mft = extract(c.image, c.offsetArg, dir / "mft");
    ASSERT_FALSE(mft.empty());
    const zvtest::RunResult expected = zvtest::runZorvik("--list " + shellQuote(c.drive.empty() ? c.image : c.drive));
    const zvtest::RunResult got = zvtest::runZorvik("--list " + shellQuote(mft));
    EXPECT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(got.out == expected.out) << got.out.substr(0, 600);
    // The drive list's "add image" takes it as one drive.
    std::vector<zv::DriveRow> rows;
    std::string error;
    EXPECT_TRUE(zv::describeDriveFile(mft, rows, error)) << error;
    EXPECT_EQ(rows.size(), 1u);
    fs::remove_all(dir);
  }
}

TEST(MftExtract, BaadAndBrokenFixupsAreUnreadTheRestIsListed) {
  if (!zvtest::haveSleuthkit()) GTEST_SKIP() << "sleuthkit missing";
  const std::string image = zvtest::fixtureImage("basic");
  ASSERT_FALSE(image.empty());
  const fs::path dir = workDir("damaged");
  const std::string mft = extract(image, "", dir / "mft");
  ASSERT_FALSE(mft.empty());
  const zvtest::RunResult whole = zvtest::runZorvik("--list " + shellQuote(mft));
  ASSERT_EQ(whole.status, 0) << whole.err;
  // Records of basic are 1024 bytes: 64 gets BAAD, 65 a wrong fix-up word in its
  // second sector, 66 is zeroed (never used).
  std::string bytes = zvtest::readWholeFile(mft);
  ASSERT_GT(bytes.size(), 67u * 1024);
  std::memcpy(bytes.data() + 64 * 1024, "BAAD", 4);
  bytes[65 * 1024 + 1022] ^= 0x55;
  std::fill(bytes.begin() + 66 * 1024, bytes.begin() + 67 * 1024, '\0');
  { std::ofstream(mft, std::ios::binary | std::ios::trunc) << bytes; }
  const zvtest::RunResult got = zvtest::runZorvik("--list " + shellQuote(mft));
  EXPECT_EQ(got.status, 3) << got.err;
  EXPECT_NE(got.err.find("2"), std::string::npos) << got.err;
  // Every record of the whole list but those three is still listed (its path or
  // its folder's totals may change with them).
  auto records = [](const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.insert(line.substr(0, line.find('\t')));
    return out;
  };
  std::set<std::string> expected = records(whole.out);
  for (const char* lost : {"64", "65", "66"}) EXPECT_EQ(expected.erase(lost), 1u) << lost;
  const std::set<std::string> listed = records(got.out);
  for (const std::string& r : expected) EXPECT_TRUE(listed.count(r)) << "record " << r << " is missing";
  for (const char* lost : {"64", "65", "66"}) EXPECT_FALSE(listed.count(lost)) << lost;
  fs::remove_all(dir);
}

TEST(MftExtract, WindowsExtractListsItsDescribedNames) {
  const std::string mft = zvtest::sharedImage("mft-fragments/libmft/stress_filename.bin.gz");
  ASSERT_FALSE(mft.empty());
  kv::OsError e;
  const std::shared_ptr<zv::ByteSource> source = zv::openFileSource(mft, e);
  ASSERT_TRUE(source) << e.text();
  EXPECT_TRUE(zv::looksLikeMftExtract(*source));
  const zvtest::RunResult got = zvtest::runZorvik("--list " + shellQuote(mft));
  EXPECT_EQ(got.status, 0) << got.err;
  for (const char* name :
       {"short.txt", "realllllllllylongfilewithasciionlycharacters.txt", "áéílasjdfç#$% 098123{}.txt", "1á.txt",
        "これはストレステストと同じです.txt", "kasjdfo93u 1092i31xkj 98usafd(!^!^(&@^(#&$#&%.txt"})
    EXPECT_NE(got.out.find(std::string("\t") + name + "\t"), std::string::npos) << name;
}

}  // namespace
