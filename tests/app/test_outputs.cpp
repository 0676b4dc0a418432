// The outputs of a run through the binary: no output lands on a volume being read
// or on a file holding one, two outputs never share a file, a write that fails is a
// failed run with its reason, -M and --list exclude each other, and the option file
// cannot hang or flood the start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/fixtures.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using zvtest::readWholeFile;
using zvtest::runCommand;
using zvtest::shellQuote;

struct Ran {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// Runs the shell command line (the program as $Z) in dir.
Ran inDir(const fs::path& dir, const std::string& line, const std::string& program = ZV_ZORVIK_BIN) {
  Ran r;
  r.out = runCommand(
      "cd " + shellQuote(dir.string()) + " && Z=" + shellQuote(program) + " && { " + line + " ; } 2>&1 </dev/null",
      &r.status);
  return r;
}

fs::path freshDir(const std::string& name) {
  const fs::path dir = fs::path(zvtest::testTmp()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string checksum(const fs::path& path) {
  return runCommand("sha256sum " + shellQuote(path.string()) + " | cut -d' ' -f1");
}

TEST(Outputs, NoOutputIsWrittenOverAVolumeOrAnotherOutput) {
  const std::string fixture = zvtest::fixtureImage("basic");
  ASSERT_FALSE(fixture.empty());
  const fs::path dir = freshDir("over");
  fs::copy_file(fixture, dir / "v.img");
  fs::copy_file(fixture, dir / "result2.txt");
  // A volume whose boot sector is gone still is a volume being read: found by its
  // identity, through any name (here a hard link).
  fs::copy_file(fixture, dir / "damaged.img");
  {
    std::fstream f(dir / "damaged.img", std::ios::in | std::ios::out | std::ios::binary);
    f.write(std::string(512, '\0').data(), 512);
  }
  fs::create_hard_link(dir / "damaged.img", dir / "alias.txt");
  const std::string sums[] = {checksum(dir / "v.img"), checksum(dir / "result2.txt"), checksum(dir / "damaged.img")};
  struct Case {
    std::string line;
    int status;
    std::string said;
  };
  const std::string damaged = "it is the volume '" + (dir / "damaged.img").string() + "', which is being read";
  const Case cases[] = {
      {"ZORVIK_DEBUG_LOG=v.img $Z --list v.img >/dev/null", 0,
       "zorvik: the debug log 'v.img' cannot be written: it is the volume '" + (dir / "v.img").string() + "'"},
      {"$Z --list -R2 result2.txt >/dev/null", 2,
       "will not write the catalogue dump over 'result2.txt': it is the volume"},
      {"$Z -M0 -S alias.txt damaged.img", 2, "will not write the trace file over 'alias.txt': " + damaged},
      {"ZORVIK_DEBUG_LOG=alias.txt $Z -M0 damaged.img", 1,
       "zorvik: the debug log 'alias.txt' cannot be written: " + damaged},
      {"$Z --list damaged.img >>alias.txt", 2, "will not write to standard output: " + damaged},
      {"$Z --drives damaged.img >>alias.txt", 2, "will not write to standard output: " + damaged},
      {"$Z -M0 damaged.img >>alias.txt", 2, "will not write to standard output: " + damaged},
      {"$Z -M0 damaged.img 2>>alias.txt", 2, ""},
      // Not read in this run, but it starts like a volume.
      {"$Z -M0 -S result2.txt v.img", 2,
       "will not write the trace file over 'result2.txt': it holds a volume or a disk image"},
      // One file named twice.
      {"$Z -M0 -S result.txt -R v.img", 2,
       "will not write the result file over 'result.txt': it is already being written as 'result.txt'"},
      {"$Z -M0 -S ./out/../result.txt -R v.img", 2, "it is already being written as './out/../result.txt'"},
      {"ZORVIK_DEBUG_LOG=t.txt $Z -M0 -S t.txt v.img", 2, "it is already being written as 't.txt'"},
  };
  fs::create_directories(dir / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Ran r = inDir(dir, c.line);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_EQ(checksum(dir / "v.img"), sums[0]);
    EXPECT_EQ(checksum(dir / "result2.txt"), sums[1]);
    EXPECT_EQ(checksum(dir / "damaged.img"), sums[2]);
  }
}

// Writes that fail: /dev/full for standard output, and a file-size limit of 0
// (SIGXFSZ ignored, so every write fails with EFBIG) for the files.
TEST(Outputs, AFailedWriteFailsTheRunWithItsReason) {
  const std::string fixture = zvtest::fixtureImage("basic");
  ASSERT_FALSE(fixture.empty());
  const fs::path dir = freshDir("full");
  const std::string img = shellQuote(fixture);
  const std::string small = "trap '' XFSZ; ulimit -f 0; ";
  struct Case {
    std::string line;
    std::string said;
  };
  const Case cases[] = {
      {"$Z --list " + img + " >/dev/full", "zorvik: cannot write the list: No space left on device"},
      {"$Z --list --format json " + img + " >/dev/full", "zorvik: cannot write the list: No space left on device"},
      {"$Z --drives >/dev/full", "zorvik: cannot write standard output: No space left on device"},
      {"$Z --help >/dev/full", "zorvik: cannot write standard output: No space left on device"},
      {"$Z -M0 -S t.txt " + img + " >/dev/full", "zorvik: cannot write standard output: No space left on device"},
      {small + "$Z -M0 -S t.txt " + img, "zorvik: cannot write the trace file 't.txt': File too large"},
      {small + "$Z -M0 -R " + img, "zorvik: cannot write the result file 'result.txt': File too large"},
      {small + "$Z --list -R2 " + img + " >/dev/null",
       "zorvik: cannot write the catalogue dump 'result2.txt': File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Ran r = inDir(dir, c.line);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    // A half-written trace is not announced as done.
    EXPECT_EQ(r.out.find("trace: "), std::string::npos) << r.out;
    // One failure, said once.
    size_t said = 0;
    for (size_t at = r.out.find("zorvik: cannot write"); at != std::string::npos;
         at = r.out.find("zorvik: cannot write", at + 1))
      ++said;
    EXPECT_EQ(said, 1u) << r.out;
  }
}

// The option file sits beside the program: a hard link of the binary in a folder
// of the test's own reads the one there.
class OptionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = freshDir("optionfile");
    program_ = (dir_ / "zorvik").string();
    std::error_code ec;
    fs::create_hard_link(ZV_ZORVIK_BIN, program_, ec);
    if (ec) fs::copy_file(ZV_ZORVIK_BIN, program_);
    file_ = dir_ / "zvFSOption.txt";
  }
  Ran zorvik(const std::string& args) { return inDir(dir_, "timeout 20 $Z " + args, program_); }

  fs::path dir_, file_;
  std::string program_;
};

TEST_F(OptionFile, MAndListExcludeEachOther) {
  const std::string img = zvtest::fixtureImage("basic");
  ASSERT_FALSE(img.empty());
  Ran r = zorvik("-M5 --list " + shellQuote(img));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("zorvik: -M cannot be combined with --list"), std::string::npos) << r.out;
  // A leftover line of the option file says where it comes from; the batch run still works.
  std::ofstream(file_) << "-M 5\n";
  r = zorvik("--list " + shellQuote(img));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("-M (a line of zvFSOption.txt) cannot be combined with --list"), std::string::npos) << r.out;
  r = zorvik("-R " + shellQuote(img));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(readWholeFile((dir_ / "result.txt").string()), "");
}

TEST_F(OptionFile, WhatIsNotASmallRegularFileIsNotRead) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* said;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "is not a regular file"},
      {"2 MiB line", [](const fs::path& p) { std::ofstream(p) << "-M" << std::string(2 << 20, '1') << "\n"; },
       "is too large (more than 1 MiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file_);
    c.make(file_);
    const Ran r = zorvik("--version");
    EXPECT_EQ(r.status, 0) << r.out;  // 124 when it hung until the timeout
    EXPECT_NE(r.out.find("zorvik: the option file '" + file_.string() + "' " + c.said + "; its options are not used"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nzorvik "), std::string::npos) << r.out;  // the version, after the message
  }
}

}  // namespace
