// The batch run end to end: the zorvik binary on fixture volumes, its trace and
// result files, the messages of its failures, and that the volume is not written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fixtures.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using zvtest::readWholeFile;
using zvtest::runCommand;
using zvtest::shellQuote;

struct Result {
  int status = 0;
  std::string out;  // standard output and standard error together
};

fs::path workDir(const std::string& name) {
  fs::path dir = fs::path(zvtest::testTmp()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

Result zorvik(const fs::path& dir, const std::string& args) {
  Result r;
  r.out = runCommand("cd " + shellQuote(dir.string()) + " && " + shellQuote(ZV_ZORVIK_BIN) + " " + args + " 2>&1",
                     &r.status);
  return r;
}

std::vector<std::string> linesWithout(const std::string& text, const std::string& prefixToDrop) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(prefixToDrop) == std::string::npos) lines.push_back(line);
  return lines;
}

std::string checksum(const std::string& path) {
  return runCommand("sha256sum " + shellQuote(path) + " | cut -d' ' -f1");
}

TEST(BatchRun, RecordZeroTraceAndResult) {
  const std::string image = zvtest::fixtureImage("basic");
  ASSERT_FALSE(image.empty());
  const fs::path dir = workDir("record0");
  const std::string before = checksum(image);
  const Result r = zorvik(dir, "-M0 -Strace.txt -R -DA " + shellQuote(image));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("trace: trace.txt"), std::string::npos) << r.out;
  EXPECT_EQ(checksum(image), before);

  const std::string trace = readWholeFile((dir / "trace.txt").string());
  // Without the address column the hex dumps start with the offset.
  EXPECT_EQ(trace.rfind("0000 : ", 0), 0u) << trace.substr(0, 200);
  const std::vector<std::string> lines = linesWithout(trace, " : ");
  const std::vector<std::string> head(lines.begin() + 1, lines.begin() + 15);  // after the dump's end line
  const std::vector<std::string> expected = {
      "maxMFT=420 0x1a4",          "------------------------",      "■■■ request 0 ■■■",
      "SequenceNumber      0x1",   "LinkCount           0x1",       "AttributeOffset     0x38",
      "Flags               0x1",   "BytesInUse          0x198 408", "BytesAllocated      0x400 1024",
      "BaseFileRecord      0x0 0", "NextAttributeNumber 0x4",       "Pading              0x0",
      "MFTRecordNumber     0x0 0", "UpdateSeqNum        0x166",
  };
  EXPECT_EQ(head, expected) << trace.substr(0, 2000);
  EXPECT_NE(trace.find("----------Attribute Start----------"), std::string::npos);

  const std::string result = readWholeFile((dir / "result.txt").string());
  EXPECT_EQ(result.rfind("■■■ request 0 ■■■\nfilename=$MFT\n", 0), 0u) << result;
}

TEST(BatchRun, RecordNotInUseGivesTheNextLowerOne) {
  const std::string image = zvtest::fixtureImage("basic");
  ASSERT_FALSE(image.empty());
  const fs::path dir = workDir("notinuse");
  // mkntfs leaves records 16 to 23 unused: asking for 20 answers 15; a number past
  // the end of $MFT answers its highest record in use. Either is said.
  struct Case {
    const char* record;
    const char* answer;
  };
  for (const Case& c : {Case{"20", "15"}, Case{"99999", "413"}}) {
    const Result r = zorvik(dir, std::string("-M") + c.record + " -R " + shellQuote(image));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string result = readWholeFile((dir / "result.txt").string());
    EXPECT_EQ(result.rfind(std::string("■■■ request ") + c.answer + " ■■■\n", 0), 0u) << result;
    EXPECT_NE(r.out.find(std::string("zorvik: record ") + c.record + " is not in use; decoded record " + c.answer),
              std::string::npos)
        << r.out;
  }
}

// Values as separate tokens (getopt style), the result file's last line, and
// standard output holding only the names of the files.
TEST(BatchRun, SwitchValuesInTheNextToken) {
  const std::string image = zvtest::fixtureImage("basic");
  ASSERT_FALSE(image.empty());
  const fs::path dir = workDir("values");
  int status = -1;
  // Record 3's result ends in the middle of a line ("residentsize=0 ").
  const std::string out = runCommand("cd " + shellQuote(dir.string()) + " && " + shellQuote(ZV_ZORVIK_BIN) +
                                         " -M 3 -S trace.txt -R " + shellQuote(image) + " 2>/dev/null",
                                     &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "trace: trace.txt\nresult: result.txt\n");
  EXPECT_NE(readWholeFile((dir / "trace.txt").string()).find("■■■ request 3 ■■■"), std::string::npos);
  const std::string result = readWholeFile((dir / "result.txt").string());
  EXPECT_EQ(result.rfind("■■■ request 3 ■■■\n", 0), 0u) << result;
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(result.back(), '\n');
}

TEST(BatchRun, OutputFilesThatCannotBeCreated) {
  const std::string image = zvtest::fixtureImage("basic");
  ASSERT_FALSE(image.empty());
  const fs::path dir = workDir("outputs");
  fs::create_directory(dir / "result.txt");  // even root cannot open a folder for writing
  struct Case {
    std::string args;
    std::string expected;
  };
  const Case cases[] = {
      {"-M0 -S/nonexistent/dir/t.txt " + shellQuote(image),
       "zorvik: cannot create the trace file '/nonexistent/dir/t.txt': No such file or directory"},
      {"-M0 -R " + shellQuote(image), "zorvik: cannot create the result file 'result.txt': "},
  };
  for (const Case& c : cases) {
    const Result r = zorvik(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_EQ(r.out.find("request"), std::string::npos) << "the run must not start";
  }
}

TEST(BatchRun, FailuresReachTheUserAsMessages) {
  const fs::path dir = workDir("failures");
  {
    std::ofstream junk(dir / "junk.img", std::ios::binary);
    junk << std::string(1 << 20, 'x');
  }
  const std::string image = zvtest::fixtureImage("basic");
  ASSERT_FALSE(image.empty());
  fs::copy_file(image, dir / "short.img");
  fs::resize_file(dir / "short.img", 16384 + 40 * 1024);  // $MFT starts at 16384: records 40 on are gone

  struct Case {
    std::string args;
    std::string expected;
  };
  const Case cases[] = {
      {"-M0 " + (dir / "missing.img").string(),
       "zorvik: cannot open '" + (dir / "missing.img").string() + "': " + std::strerror(ENOENT)},
      {"-M0 " + (dir / "junk.img").string(), "Zorvik: NTFS情報を取得できません("},
      {"-M100 " + (dir / "short.img").string(), "Zorvik: " + (dir / "short.img").string() + ":\nget mft error\n"},
  };
  for (const Case& c : cases) {
    const Result r = zorvik(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args << "\n" << r.out;
  }
  // Records below the cut still decode.
  const Result ok = zorvik(dir, "-M5 -R " + (dir / "short.img").string());
  EXPECT_EQ(ok.status, 0) << ok.out;
}

TEST(BatchRun, PlantedSymlinkAtTheResultFileIsNotFollowed) {
  const std::string image = zvtest::fixtureImage("basic");
  ASSERT_FALSE(image.empty());
  const fs::path dir = workDir("symlink");
  {
    std::ofstream victim(dir / "victim.txt");
    victim << "keep";
  }
  fs::create_symlink(dir / "victim.txt", dir / "result.txt");
  const Result r = zorvik(dir, "-M0 -R " + shellQuote(image));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("zorvik: cannot create the result file 'result.txt'"), std::string::npos) << r.out;
  EXPECT_EQ(readWholeFile((dir / "victim.txt").string()), "keep");
}

TEST(BatchRun, HelpVersionAndNoRecord) {
  const fs::path dir = workDir("usage");
  Result r = zorvik(dir, "--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: zorvik"), std::string::npos);
  EXPECT_NE(r.out.find("  3  --list: the list is incomplete"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("12 注"), std::string::npos) << r.out;  // the columns with their numbers
  r = zorvik(dir, "--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("zorvik ", 0), 0u);
  for (const char* args : {"--no-such-option", "-X", "-Mabc C:", "-M"}) {
    r = zorvik(dir, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.out.find("Try 'zorvik --help'"), std::string::npos) << args << "\n" << r.out;
  }
  // A drive that names nothing is not dropped in silence, whatever the path.
  r = zorvik(dir, "-M0 nosuch.img");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("zorvik: cannot open 'nosuch.img': No such file or directory"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// "-N" starts the reading at a record instead of the last one: a load then
// holds only the records at or below it.
TEST(ReadStart, LoadHoldsOnlyTheRecordsAtOrBelowTheStart) {
  const std::string image = zvtest::fixtureImage("basic");
  ASSERT_FALSE(image.empty());
  // Standard output only: the progress rows go to standard error.
  const auto list = [&](const std::string& args, int* status) {
    return runCommand(shellQuote(ZV_ZORVIK_BIN) + " " + args + " " + shellQuote(image) + " 2>/dev/null", status);
  };
  int allStatus = -1, partStatus = -1;
  const std::string all = list("--list", &allStatus);
  const std::string part = list("-N20 --list", &partStatus);
  ASSERT_EQ(allStatus, 0);
  ASSERT_EQ(partStatus, 0);
  std::istringstream rows(part);
  std::string line;
  std::getline(rows, line);  // the header
  int n = 0;
  while (std::getline(rows, line)) {
    ++n;
    EXPECT_LE(std::stoul(line.substr(0, line.find('\t'))), 20u) << line;
  }
  EXPECT_GT(n, 10);
  EXPECT_GT(std::count(all.begin(), all.end(), '\n'), n + 100);
  // The value as the next argument, after --list too.
  int nextStatus = -1;
  EXPECT_EQ(list("--list -N 20", &nextStatus), part);
  EXPECT_EQ(nextStatus, 0);
}

}  // namespace
