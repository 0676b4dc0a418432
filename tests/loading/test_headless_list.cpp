// zorvik --list through the binary: exit status, the figures on standard output
// and the messages on standard error.
#include <gtest/gtest.h>

#include <fstream>

#include "loading/run_support.h"

namespace {

using zvtest::runZorvik;
using zvtest::shellQuote;

std::string zeroFile() {
  const std::string path = zvtest::testTmp() + "/zeros.img";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(1 << 20, '\0');
  return path;
}

TEST(HeadlessList, LoadsAnImage) {
  const std::string img = zvtest::someNtfsImage();
  if (img.empty()) GTEST_SKIP() << "no NTFS image (fixture or mkntfs)";
  const zvtest::RunResult r = runZorvik("--list " + shellQuote(img) + " " + shellQuote(img));
  ASSERT_EQ(r.status, 0) << r.err;
  // One line per volume, in drive order.
  std::istringstream lines(r.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    EXPECT_EQ(line.rfind(img + "\trecords=", 0), 0u) << line;
    const size_t e = line.find("\tentries=");
    ASSERT_NE(e, std::string::npos);
    EXPECT_GT(std::stoul(line.substr(e + 9)), 16u) << line;  // the system files at least
  }
  EXPECT_EQ(n, 2);
  // The progress rows end in the end state; no terminal, so plain lines.
  EXPECT_NE(r.err.find(img + "  end  100%"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\x1b["), std::string::npos);
}

TEST(HeadlessList, FailedVolumeFailsTheLoad) {
  const std::string img = zvtest::someNtfsImage();
  if (img.empty()) GTEST_SKIP() << "no NTFS image (fixture or mkntfs)";
  const std::string bad = zeroFile();
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {shellQuote(bad), "NTFS情報を取得できません"},
      {shellQuote(img) + " " + shellQuote(bad), "NTFS情報を取得できません"},  // the good one is released too
      {"/nonexistent/volume.img", "ボリュームを開けません"},
  };
  for (const Case& c : cases) {
    const zvtest::RunResult r = runZorvik("--list " + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_NE(r.err.find("Zorvik: " + c.message), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST(HeadlessList, BadUsage) {
  for (const char* args : {"--list", "--list --drives", "--list --bogus /tmp"}) {
    const zvtest::RunResult r = runZorvik(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(r.err.find("Try 'zorvik --help'"), std::string::npos) << args;
  }
}

}  // namespace
