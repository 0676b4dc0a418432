#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/options.h"
#include "app/startup.h"
#include "kvlib/profiler.h"
#include "kvlib/trace.h"
#include "support/ntfs_image.h"
#include "support/record_builder.h"
#include "support/test_files.h"

namespace zv {
namespace {

// Made anew for each parse, so no option carries over between cases. The kv:: settings are not
// part of it and do carry over.
struct Parsed {
  StartOptions options;
  StartState state;
};

// optionFileTokens: how many of the tokens came from the option file.
Parsed parse(std::vector<std::string> tokens, size_t optionFileTokens = 0) {
  Parsed p;
  interpretOptions(tokens, p.options, p.state, optionFileTokens);
  if (!p.state.errorStatus) {
    expandDrives(p.state, p.options);
    finishOptions(p.options, p.state, "/nonexistent-exe-dir");
  }
  return p;
}

// Files of an earlier run are kept, so a test that needs a file to be absent has to remove it
// itself.
std::filesystem::path scratch(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(zvtest::testTmp()) / name;
  std::filesystem::create_directories(dir);
  return dir;
}

void closeTrace() { kv::closeTraceFile(); }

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
      {{"-M", "29", "C:"}, 29, -1, {"C:"}},  // a missing value is the next token
      {{"-M 7", "C:"}, 7, -1, {"C:"}},       // an option-file line "-M 7"
      {{"-N", "30", "C:"}, -1, 30, {"C:"}},
      {{"-M4294967294", "C:"}, int32_t(0xFFFFFFFEu), -1, {"C:"}},  // the highest record number
      {{"-M5"}, -1, -1, {}},                                       // no drive: the record number is reset
      {{"-N1000", "-M3", "c:"}, 3, 1000, {"c:"}},                  // lower case kept
      {{"-M1", "-M2", "D:"}, 2, -1, {"D:"}},                       // later tokens win
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.tokens);
    EXPECT_EQ(p.state.errorStatus, 0) << c.tokens[0] << ": " << p.state.error;
    EXPECT_EQ(p.options.singleRecord, c.singleRecord) << c.tokens[0];
    EXPECT_EQ(p.options.readStartRecord, c.readStart) << c.tokens[0];
    EXPECT_EQ(p.options.drives, c.drives) << c.tokens[0];
  }
}

// Every token must mean something: a bad switch or value is bad usage (2), a
// token that names nothing cannot be opened (1). The first error is reported.
TEST(Options, ErrorsNameTheToken) {
  const std::filesystem::path dir = scratch("option-errors");
  const std::string image = (dir / "disk.img").string();
  {
    std::string sector(512, '\0');
    sector.replace(3, 8, "NTFS    ");
    sector[510] = '\x55';
    sector[511] = '\xAA';
    std::ofstream(image, std::ios::binary) << sector;
  }
  const std::string missing = (dir / "nosuch.img").string();
  struct Case {
    std::vector<std::string> tokens;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"-Mabc", "C:"}, 2, "-M: 'abc' is not a record number"},
      {{"-M-1", "C:"}, 2, "-M: '-1' is not a record number"},
      {{"-M12abc", "C:"}, 2, "-M: '12abc' is not a record number"},
      {{"-M4294967295", "C:"}, 2, "-M: '4294967295' is not a record number"},
      {{"-M99999999999", "C:"}, 2, "is not a record number"},
      {{"C:", "-N", "x"}, 2, "-N: 'x' is not a record number"},
      {{"C:", "-M"}, 2, "switch '-M' needs a value"},
      {{"-S"}, 2, "switch '-S' needs a value"},
      {{"-X", "C:"}, 2, "unknown switch '-X'"},
      {{"-E"}, 2, "unknown switch '-E'"},
      {{"-DX"}, 2, "unknown switch '-DX'"},
      {{"-D"}, 2, "unknown switch '-D'"},
      {{"-P1x"}, 2, "-P: '1x' is not COUNT or COUNT:MILLISECONDS"},
      {{"-X", missing}, 2, "unknown switch '-X'"},  // the first error wins
      {{missing, "C:"}, 1, "cannot open '" + missing + "': No such file or directory"},
      {{"C:\\"}, 1, "cannot open 'C:\\': No such file or directory"},
      {{"CD:"}, 1, "cannot open 'CD:'"},
      {{missing + "@2"}, 1, "cannot open '" + missing + "@2': No such file or directory"},
      {{image + "@0"}, 2, "bad partition suffix '@0'"},
      {{image + "@-1"}, 2, "bad partition suffix '@-1'"},
      {{image + "@abc"}, 2, "bad partition suffix '@abc'"},
      {{image + "@"}, 2, "bad partition suffix '@'"},
      {{"-S" + (dir / "no" / "such" / "t.txt").string()},
       1,
       "cannot create the trace file '" + (dir / "no" / "such" / "t.txt").string() + "': No such file or directory"},
      // A mistyped "-S" before a drive must not truncate the volume.
      {{"-M0", "-S", image}, 2, "will not write the trace file over '" + image + "'"},
      // An option-file line keeps a switch and its value together; its errors say where.
      {{"-S", "C:"}, 2, "switch '-S' needs a value on its line of zvFSOption.txt"},
      {{missing, "C:"}, 1, "cannot open '" + missing + "' (a line of zvFSOption.txt): No such file"},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const Parsed p = parse(c.tokens, k + 2 >= std::size(cases) ? 1 : 0);
    EXPECT_EQ(p.state.errorStatus, c.status) << c.tokens[0];
    EXPECT_NE(p.state.error.find(c.message), std::string::npos) << c.tokens[0] << ": " << p.state.error;
    closeTrace();
  }
  EXPECT_EQ(std::filesystem::file_size(image), 512u);
}

TEST(Options, RelativePathsAndPartitionSuffixes) {
  const std::filesystem::path dir = scratch("option-paths");
  std::ofstream(dir / "vss.raw") << "x";
  const std::filesystem::path before = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back right after the parse and
  // before the checks.
  std::filesystem::current_path(dir);
  const Parsed p = parse({"vss.raw@2", "./vss.raw@12"});
  std::filesystem::current_path(before);
  EXPECT_EQ(p.state.errorStatus, 0) << p.state.error;
  // The folder is resolved with canonical, so a symbolic link in the temporary path does not make
  // the comparison fail.
  const std::string abs = (std::filesystem::canonical(dir) / "vss.raw").string();
  EXPECT_EQ(p.options.drives, (std::vector<std::string>{abs + "@2", abs + "@12"}));
}

// Reading the options opens no drive: a disk image becomes its NTFS partitions
// only in expandDrives, which runs after the options were read without error.
TEST(Options, DrivesAreExpandedAfterTheOptions) {
  const std::filesystem::path dir = scratch("option-expand");
  // An MBR whose partition 1 (sectors 8..) holds a small NTFS volume.
  zvtest::NtfsImageSpec spec;
  spec.totalClusters = 64;
  spec.records = 32;
  zvtest::ByteVec disk(8 * 512);
  const zvtest::ByteVec volume = zvtest::NtfsImage(spec).build();
  disk.insert(disk.end(), volume.begin(), volume.end());
  zvtest::putLe(disk, 0x1BE + 4, 0x07, 1);
  zvtest::putLe(disk, 0x1BE + 8, 8, 4);
  zvtest::putLe(disk, 0x1BE + 12, uint32_t(volume.size() / 512), 4);
  zvtest::putLe(disk, 0x1FE, 0xAA55, 2);
  const std::string image = (dir / "disk.img").string();
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));

  Parsed p;
  interpretOptions({"c:", image}, p.options, p.state);
  EXPECT_EQ(p.state.errorStatus, 0) << p.state.error;
  EXPECT_TRUE(p.options.drives.empty());
  expandDrives(p.state, p.options);
  EXPECT_EQ(p.options.drives, (std::vector<std::string>{"c:", image + "@1"}));
}

TEST(Options, SwitchFlags) {
  // Set first because "-DA" clears it; an earlier parse could have left it false. It is set again
  // further down for the same reason.
  kv::dumpShowAddress = true;
  Parsed p = parse({"-DM", "-dc", "-DW", "-R2", "C:"});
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
  // Starting from 1 shows both results: a plain "-P" leaves the level alone, and "-P10:500" raises
  // it to 2.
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
  const std::filesystem::path dir = scratch("options");
  const std::string trace = (dir / "trace.txt").string();
  Parsed p = parse({"-S" + trace});
  ASSERT_NE(kv::traceFile, nullptr);
  EXPECT_EQ(p.state.traceFilePath, trace);
  closeTrace();
  // A bare "-S" takes the next token; only the last "-S" is created.
  const std::string first = (dir / "first.txt").string();
  std::filesystem::remove(first);
  p = parse({"-S" + first, "-S", trace});
  EXPECT_NE(kv::traceFile, nullptr);
  EXPECT_EQ(p.state.traceFilePath, trace);
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(p.options.drives.empty());
  closeTrace();
  // Paths are drive strings; "-Q" takes a writable folder without its trailing slash.
  const std::string image = (dir / "x.img").string();
  std::ofstream(image) << "x";
  p = parse({image, "-Q", dir.string() + "/"});
  ASSERT_EQ(p.options.drives.size(), 1u);
  EXPECT_EQ(p.options.drives[0], image);
  EXPECT_EQ(p.state.baseFolder, dir.string());
  p = parse({"-Q/nonexistent/folder"});
  EXPECT_EQ(p.state.baseFolder, "");
}

// Without -Q an installed program keeps its settings and logs in the user's
// configuration folder, not beside itself (~/.local/bin is on PATH); a program run
// from its build folder keeps them there.
TEST(Options, BaseFolderIsTheBuildFolderOrTheConfigurationFolder) {
  const std::filesystem::path installed = scratch("installed-bin"), build = scratch("build-dir");
  std::ofstream(build / "CMakeCache.txt") << "";
  const std::filesystem::path config = scratch("xdg-config");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  for (const auto& [exeDir, expected] :
       {std::pair{installed, (config / "zorvik").string()}, std::pair{build, build.string()}}) {
    zv::StartOptions options;
    zv::StartState state;
    zv::finishOptions(options, state, exeDir.string());
    EXPECT_EQ(zv::resolveBaseFolder(state.baseFolder), expected) << exeDir;
  }
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Options, LongOptions) {
  Parsed p = parse({"--help"});
  EXPECT_TRUE(p.state.showHelp);
  p = parse({"--version"});
  EXPECT_TRUE(p.state.showVersion);
  p = parse({"--bogus"});
  // An unknown long option is collected as written.
  EXPECT_EQ(p.state.longOptions, std::vector<std::string>{"--bogus"});
}

TEST(Options, OptionFileComesFirstAndIsBounded) {
  const std::filesystem::path dir = std::filesystem::path(zvtest::testTmp()) / "optfile";
  std::filesystem::create_directories(dir);
  {
    // The inner block closes the stream, so the file is complete before readDefOption opens it.
    std::ofstream f(dir / "zvFSOption.txt");
    // Spaces around a line are cut and empty lines skipped. The limit is 256 characters: the line
    // of 257 is dropped whole, not shortened, and does not count towards the 32.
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
  // The command line follows the file's lines, and later tokens win, so "-M9" overrides the "-M7"
  // of the file. The program name is not a token.
  EXPECT_EQ(tokens[32], "-M9");
}

}  // namespace
}  // namespace zv
