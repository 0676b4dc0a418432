// Output files (trace, result, dumps, debug log) never write through what is
// planted at their path: a symbolic link, a FIFO, a directory or a device node
// is refused and left as it was, and so is its target.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "kvlib/debuglog.h"
#include "kvlib/outfile.h"
#include "kvlib/profile.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

struct Planted {
  const char* what;
  std::function<bool(const fs::path& at, const fs::path& victim)> plant;  // false: cannot here (skip)
};

const std::vector<Planted>& plantings() {
  static const std::vector<Planted> all = {
      {"symlink to a file",
       [](const fs::path& at, const fs::path& victim) {
         fs::create_symlink(victim, at);
         return true;
       }},
      {"dangling symlink",
       [](const fs::path& at, const fs::path& victim) {
         fs::create_symlink(victim.string() + ".new", at);
         return true;
       }},
      {"FIFO", [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0600) == 0; }},
      {"directory", [](const fs::path& at, const fs::path&) { return fs::create_directory(at); }},
      // /dev/null's numbers; a node made here, so the real one is never at risk.
      {"character device",
       [](const fs::path& at, const fs::path&) { return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
  };
  return all;
}

fs::path freshDir(const std::string& name) {
  const fs::path dir = fs::path(zvtest::testTmp()) / "outfile" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// What lies at a path without following it: its type, and a link's target.
std::string describe(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(p).string();
  return std::to_string(st.st_mode & S_IFMT);
}

TEST(OutputFile, PlantedThingsAreRefusedAndLeftAlone) {
  for (const Planted& p : plantings()) {
    for (const char* mode : {"w", "a"}) {
      SCOPED_TRACE(std::string(p.what) + " mode " + mode);
      const fs::path dir = freshDir("open");
      const fs::path victim = dir / "victim.txt", at = dir / "result.txt";
      std::ofstream(victim) << "keep";
      if (!p.plant(at, victim)) {
        std::cout << "cannot make a " << p.what << " here; not tested\n";
        continue;
      }
      const std::string before = describe(at);
      kv::OsError error;
      FILE* f = kv::openOutputFile(at.string(), mode, &error);  // must not block on the FIFO
      EXPECT_EQ(f, nullptr);
      if (f) std::fclose(f);
      EXPECT_TRUE(error.isError());
      EXPECT_EQ(describe(at), before);
      EXPECT_EQ(zvtest::readWholeFile(victim.string()), "keep");
      EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    }
  }
}

TEST(OutputFile, DebugLogNeitherStartsNorEndsOnAPlantedThing) {
  for (const Planted& p : plantings()) {
    SCOPED_TRACE(p.what);
    const fs::path dir = freshDir("log");
    const fs::path victim = dir / "victim.txt", at = dir / "ZVFS_20240101.log", working = dir / "running.log";
    std::ofstream(victim) << "keep";
    if (!p.plant(at, victim)) {
      std::cout << "cannot make a " << p.what << " here; not tested\n";
      continue;
    }
    const std::string before = describe(at);
    // Created at the planted path: refused.
    EXPECT_FALSE(kv::createDebugLog(at.string()));
    EXPECT_FALSE(kv::debugLogActive());
    // Renamed onto it at the end: refused, the log keeps its working name.
    ASSERT_TRUE(kv::createDebugLog(working.string()));
    kv::dwputX("a line");
    kv::closeDebugLog(at.string());
    EXPECT_EQ(describe(at), before);
    EXPECT_EQ(zvtest::readWholeFile(victim.string()), "keep");
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    EXPECT_NE(zvtest::readWholeFile(working.string()).find("a line\n"), std::string::npos);
  }
}

TEST(OutputFile, DebugLogReplacesARegularFileAtItsFinalName) {
  const fs::path dir = freshDir("final");
  std::ofstream(dir / "final.log") << "old";
  ASSERT_TRUE(kv::createDebugLog((dir / "running.log").string()));
  kv::dwputX("new");
  kv::closeDebugLog((dir / "final.log").string());
  EXPECT_NE(zvtest::readWholeFile((dir / "final.log").string()).find("new\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "running.log"));
}

// What no output may replace, whatever writes it: a volume being read (by its
// identity, through another name), a file that starts like a volume or a disk
// image, and another output still open. Each is left as it was.
TEST(OutputFile, VolumesAndOpenOutputsAreNeverReplaced) {
  const fs::path dir = freshDir("volumes");
  std::string ntfs(4096, 'x'), mbr(4096, 'y');
  ntfs.replace(3, 8, "NTFS    ");
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  std::ofstream(dir / "ntfs.img", std::ios::binary) << ntfs;
  std::ofstream(dir / "disk.img", std::ios::binary) << mbr;
  std::ofstream(dir / "read.img", std::ios::binary) << std::string(4096, 'z');  // no boot sector
  fs::create_hard_link(dir / "read.img", dir / "alias.txt");
  kv::protectInputFile((dir / "read.img").string());
  FILE* open = kv::openOutputFile((dir / "open.txt").string(), "w");
  ASSERT_NE(open, nullptr);
  std::ofstream(dir / "small.bin", std::ios::binary) << std::string(100, 'q');  // too short to hold a sector

  struct Case {
    const char* file;
    const char* why;
  };
  const Case cases[] = {
      {"ntfs.img", "it holds a volume or a disk image"},
      {"disk.img", "it holds a volume or a disk image"},
      {"alias.txt", "which is being read"},
      {"./open.txt", "it is already being written as"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir / c.file).string();
    const std::string before = zvtest::readWholeFile(path);
    for (const char* mode : {"w", "a"}) {
      kv::OsError error;
      bool refused = false;
      FILE* f = kv::openOutputFile(path, mode, &error, &refused);
      EXPECT_EQ(f, nullptr) << mode;
      if (f) kv::closeOutputFile(f);
      EXPECT_TRUE(refused);
      EXPECT_NE(error.text().find(c.why), std::string::npos) << error.text();
    }
    EXPECT_FALSE(kv::writeFileAtomically(path, "profile"));
    ASSERT_TRUE(kv::createDebugLog((dir / "running.log").string()));
    kv::closeDebugLog(path);
    EXPECT_EQ(zvtest::readWholeFile(path), before);
  }
  // An ordinary file is written; a closed output may be opened again.
  FILE* f = kv::openOutputFile((dir / "small.bin").string(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(kv::closeOutputFile(f));
  EXPECT_TRUE(kv::closeOutputFile(open));
  f = kv::openOutputFile((dir / "open.txt").string(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(kv::closeOutputFile(f));
  EXPECT_TRUE(kv::writeFileAtomically((dir / "small.bin").string(), "profile"));
}

}  // namespace
