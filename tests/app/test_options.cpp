#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/options.h"
#include "kvlib/profiler.h"
#include "kvlib/trace.h"

namespace zv {
namespace {

struct Parsed {
  StartOptions options;
  StartState state;
};

Parsed parse(std::vector<std::string> tokens) {
  Parsed p;
  interpretOptions(tokens, p.options, p.state);
  finishOptions(p.options, p.state, "/nonexistent-exe-dir");
  return p;
}

TEST(Options, NumbersAndDriveTokens) {
  struct Case {
    std::vector<std::string> tokens;
    int32_t singleRecord;
    int32_t readStart;
    std::vector<std::string> drives;
  };
  const Case cases[] = {
      {{"-m0x10", "C:"}, 16, -1, {"C:"}},
      {{"-M010", "C:"}, 8, -1, {"C:"}},
      {{"-M4294967295", "C:"}, -1, -1, {"C:"}},
      {{"-M99999999999", "C:"}, -1, -1, {"C:"}},  // saturates like a 32-bit wcstoul
      {{"-M5"}, -1, -1, {}},                       // no drive: the record number is reset
      {{"-N1000", "-M3", "c:"}, 3, 1000, {"c:"}},  // lower case kept
      {{"C:\\", "CD:", "C:"}, -1, -1, {"C:"}},     // malformed drive tokens ignored
      {{"-M1", "-M2", "D:"}, 2, -1, {"D:"}},       // later tokens win
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.tokens);
    EXPECT_EQ(p.options.singleRecord, c.singleRecord) << c.tokens[0];
    EXPECT_EQ(p.options.readStartRecord, c.readStart) << c.tokens[0];
    EXPECT_EQ(p.options.drives, c.drives) << c.tokens[0];
  }
}

TEST(Options, SwitchFlags) {
  kv::dumpShowAddress = true;
  Parsed p = parse({"-DM", "-dc", "-DW", "-DX", "-E", "-R2", "C:"});
  EXPECT_FALSE(p.options.joinRecords);
  EXPECT_FALSE(p.options.joinClusters);
  EXPECT_FALSE(p.options.redirectionOff);
  EXPECT_TRUE(p.options.writeResult2);
  EXPECT_FALSE(p.options.writeResult);  // "-R2" alone leaves the result file off
  EXPECT_TRUE(kv::dumpShowAddress);
  p = parse({"-da"});
  EXPECT_FALSE(kv::dumpShowAddress);
  kv::dumpShowAddress = true;
  p = parse({"-R"});  // no drive: no result file
  EXPECT_FALSE(p.options.writeResult);
  EXPECT_EQ(kv::resultFile, nullptr);
}

TEST(Options, ProfilerSwitch) {
  kv::sprofiler::m_level_s = 1;
  parse({"-P"});
  EXPECT_TRUE(kv::sprofiler::m_fOutputResult_s);
  EXPECT_EQ(kv::sprofiler::m_iOutputCount_s, 0);
  EXPECT_EQ(kv::sprofiler::m_iOutputMsec_s, 0);
  EXPECT_EQ(kv::sprofiler::m_level_s, 1);
  parse({"-P10:500"});
  EXPECT_EQ(kv::sprofiler::m_iOutputCount_s, 10);
  EXPECT_EQ(kv::sprofiler::m_iOutputMsec_s, 500);
  EXPECT_EQ(kv::sprofiler::m_level_s, 2);
}

TEST(Options, TraceSwitchAndPaths) {
  const std::filesystem::path dir = std::filesystem::path(ZV_TEST_TMP) / "options";
  std::filesystem::create_directories(dir);
  const std::string trace = (dir / "trace.txt").string();
  Parsed p = parse({"-S" + trace});
  ASSERT_NE(kv::traceFile, nullptr);
  EXPECT_EQ(p.state.traceFilePath, trace);
  std::fclose(kv::traceFile);
  kv::traceFile = nullptr;
  // A bare "-S" does nothing, and the following token is not its argument.
  p = parse({"-S", "trace.txt"});
  EXPECT_EQ(kv::traceFile, nullptr);
  EXPECT_TRUE(p.options.drives.empty());
  // Paths are drive strings; "-Q" takes a writable folder without its trailing slash.
  const std::string image = (dir / "x.img").string();
  std::ofstream(image) << "x";
  p = parse({image, "-Q" + dir.string() + "/"});
  ASSERT_EQ(p.options.drives.size(), 1u);
  EXPECT_EQ(p.options.drives[0], image);
  EXPECT_EQ(p.state.baseFolder, dir.string());
  p = parse({"-Q/nonexistent/folder"});
  EXPECT_EQ(p.state.baseFolder, "/nonexistent-exe-dir");
}

TEST(Options, LongOptions) {
  Parsed p = parse({"--help"});
  EXPECT_TRUE(p.state.showHelp);
  p = parse({"--version"});
  EXPECT_TRUE(p.state.showVersion);
  p = parse({"--bogus"});
  EXPECT_EQ(p.state.longOptions, std::vector<std::string>{"--bogus"});
}

TEST(Options, OptionFileComesFirstAndIsBounded) {
  const std::filesystem::path dir = std::filesystem::path(ZV_TEST_TMP) / "optfile";
  std::filesystem::create_directories(dir);
  {
    std::ofstream f(dir / "zvFSOption.txt");
    f << "  -M7  \n\n" << std::string(257, 'x') << "\n" << std::string(256, 'y') << "\n";
    for (int i = 0; i < 40; ++i) f << "-N" << i << "\n";
  }
  char arg0[] = "zorvik", arg1[] = "-M9";
  char* argv[] = {arg0, arg1};
  const std::vector<std::string> tokens = readDefOption(2, argv, dir.string());
  // 32 kept lines: "-M7", the 256-character line and 30 "-N" lines; then the command line.
  ASSERT_EQ(tokens.size(), 33u);
  EXPECT_EQ(tokens[0], "-M7");
  EXPECT_EQ(tokens[1], std::string(256, 'y'));
  EXPECT_EQ(tokens[31], "-N29");
  EXPECT_EQ(tokens[32], "-M9");
}

}  // namespace
}  // namespace zv
