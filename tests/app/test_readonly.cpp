// Zorvik never writes to a volume it reads, and never writes its own files
// through what is planted at their paths:
// - under strace, every open of the image file or loop device is read-only and
//   no write of any kind reaches its descriptor; the image's checksum does not
//   change (image file and read-only loop device);
// - a FIFO or a character device named as a drive is refused at once;
// - a symbolic link planted at the trace, result, result2 or debug-log path is
//   not followed, and the files' names carry nothing of the drive's name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "loading/run_support.h"
#include "support/images.h"
#include "support/loop_device.h"

namespace {

namespace fs = std::filesystem;
using zvtest::runCommand;
using zvtest::shellQuote;

std::string sha256(const std::string& path) {
  const std::string out = runCommand("sha256sum " + shellQuote(path));
  return out.substr(0, out.find(' '));
}

bool haveTool(const std::string& name) { return !runCommand("command -v " + name + " 2>/dev/null").empty(); }

fs::path freshDir(const std::string& name) {
  const fs::path dir = fs::path(zvtest::testTmp()) / "readonly" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A private copy of a fixture (the tests must not share an image they check).
std::string fixtureCopy(const std::string& name, const fs::path& dir) {
  const std::string src = zvtest::fixtureImage(name);
  if (src.empty()) return {};
  const fs::path to = dir / (name + ".img");
  fs::copy_file(src, to, fs::copy_options::overwrite_existing);
  return to.string();
}

using zvtest::ReadOnlyLoop;

struct Trace {
  int status = -1;
  std::vector<std::string> opens;   // open/openat lines naming the volume
  std::vector<std::string> writes;  // write-family lines whose descriptor is the volume
  std::string log;
};

// Runs zorvik under strace -f -y (descriptors shown with their paths).
Trace straced(const std::string& args, const std::string& volume, const fs::path& dir) {
  const std::string log = (dir / "strace.log").string();
  Trace t;
  // LeakSanitizer cannot run under ptrace: leave leak checking to the other tests.
  runCommand(
      "cd " + shellQuote(dir.string()) +
          " && ASAN_OPTIONS=detect_leaks=0 strace -f -y -qq -e trace=open,openat,write,pwrite64,pwritev,pwritev2,writev -o " +
          shellQuote(log) + " " + shellQuote(ZV_ZORVIK_BIN) + " " + args + " >/dev/null 2>&1 </dev/null",
      &t.status);
  t.log = zvtest::readWholeFile(log);
  std::istringstream in(t.log);
  std::string line;
  const std::string quoted = "\"" + volume + "\"", shown = "<" + volume + ">";
  static const std::regex writeCall(R"((^|\s)(write|pwrite64|pwritev|pwritev2|writev)\((\d+)<([^>]*)>)");
  while (std::getline(in, line)) {
    if ((line.find("open(") != std::string::npos || line.find("openat(") != std::string::npos) &&
        line.find(quoted) != std::string::npos)
      t.opens.push_back(line);
    std::smatch m;
    if (std::regex_search(line, m, writeCall) && m[4].str() == volume) t.writes.push_back(line);
  }
  return t;
}

void expectReadOnly(const Trace& t) {
  ASSERT_FALSE(t.opens.empty()) << "the volume was never opened?\n" << t.log.substr(0, 2000);
  for (const std::string& open : t.opens) {
    EXPECT_NE(open.find("O_RDONLY"), std::string::npos) << open;
    for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"})
      EXPECT_EQ(open.find(flag), std::string::npos) << open;
  }
  for (const std::string& w : t.writes) ADD_FAILURE() << "write to the volume: " << w;
}

TEST(ReadOnly, ImageFilesAreOpenedReadOnlyAndNeverWritten) {
  if (!haveTool("strace")) GTEST_SKIP() << "strace missing (apt-get install strace)";
  const fs::path dir = freshDir("strace");
  for (const char* name : {"basic", "attrlist"}) {
    SCOPED_TRACE(name);
    const std::string img = fixtureCopy(name, dir);
    ASSERT_FALSE(img.empty());
    const std::string before = sha256(img);
    // The load with every output file, then the dump of one record.
    for (const std::string& args : {"-R2 --list " + shellQuote(img),
                                    "-M5 -R -S" + shellQuote((dir / "t.txt").string()) + " " + shellQuote(img)}) {
      SCOPED_TRACE(args);
      const Trace t = straced(args, img, dir);
      EXPECT_EQ(t.status, 0) << t.log.substr(0, 2000);
      expectReadOnly(t);
    }
    EXPECT_EQ(sha256(img), before);
  }
}

// Disk image containers go through their libraries, which open the files
// themselves: each is opened read-only, never written, and unchanged.
TEST(ReadOnly, ContainerFilesAreOpenedReadOnlyAndNeverWritten) {
  if (!haveTool("strace") || !haveTool("qemu-img") || !haveTool("ewfacquire"))
    GTEST_SKIP() << "strace, qemu-img or ewfacquire missing";
  const fs::path dir = freshDir("containers");
  const std::string img = fixtureCopy("basic", dir);
  ASSERT_FALSE(img.empty());
  std::vector<std::string> images;
  for (const char* format : {"vhdx", "vpc", "vmdk", "qcow2"}) {
    const std::string out = (dir / (std::string("disk.") + format)).string();
    int status = -1;
    runCommand("qemu-img convert -q -f raw -O " + std::string(format) + " " + shellQuote(img) + " " + shellQuote(out),
               &status);
    ASSERT_EQ(status, 0) << format;
    images.push_back(out);
  }
  int status = -1;
  runCommand(
      "ewfacquire -u -q -t " + shellQuote((dir / "disk").string()) + " -c fast " + shellQuote(img) + " >/dev/null 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  images.push_back((dir / "disk.E01").string());
  for (const std::string& image : images) {
    SCOPED_TRACE(image);
    const std::string before = sha256(image);
    const Trace t = straced("--list " + shellQuote(image), image, dir);
    EXPECT_EQ(t.status, 0) << t.log.substr(0, 2000);
    expectReadOnly(t);
    EXPECT_EQ(sha256(image), before);
  }
}

// A volume's shadow copies are read through libvshadow over our own reads of the
// image: the image is opened read-only and never written, whatever the library does.
TEST(ReadOnly, ShadowCopiesAreReadWithoutWritingTheImage) {
  if (!haveTool("strace")) GTEST_SKIP() << "strace missing (apt-get install strace)";
  const std::string image = zvtest::sharedArchiveMember("windows-samples/ntfs.tgz", "ntfs.raw");
  if (image.empty()) GTEST_SKIP() << "windows-samples/ntfs.tgz is missing";
  const fs::path dir = freshDir("vss");
  for (const std::string& args : {"--list " + shellQuote(image + "@1#vss1"), "--drives " + shellQuote(image)}) {
    SCOPED_TRACE(args);
    const Trace t = straced(args, image, dir);
    EXPECT_EQ(t.status, 0) << t.log.substr(0, 2000);
    expectReadOnly(t);
  }
}

TEST(ReadOnly, ReadOnlyLoopDeviceLoadsAndStaysUnchanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "losetup needs root";
  const fs::path dir = freshDir("loop");
  const std::string img = fixtureCopy("fragmented-mft", dir);
  ASSERT_FALSE(img.empty());
  const std::string before = sha256(img);
  {
    ReadOnlyLoop loop(img);
    if (loop.path.empty()) GTEST_SKIP() << "losetup -r failed (no loop devices?)";
    const std::string deviceBefore = sha256(loop.path);
    EXPECT_EQ(deviceBefore, before);
    const zvtest::RunResult list = zvtest::runZorvik("--list " + shellQuote(loop.path));
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_GT(std::count(list.out.begin(), list.out.end(), '\n'), 100) << list.out.substr(0, 500);
    if (haveTool("strace")) expectReadOnly(straced("--list " + shellQuote(loop.path), loop.path, dir));
    EXPECT_EQ(sha256(loop.path), deviceBefore);
  }
  EXPECT_EQ(sha256(img), before);
}

TEST(ReadOnly, FifoAndCharacterDeviceAreRefusedAtOnce) {
  const fs::path dir = freshDir("special");
  const fs::path fifo = dir / "a-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* says;
  };
  // /dev/zero is only opened for reading; read, it would never end.
  for (const Case& c : {Case{fifo.string(), "a FIFO"}, Case{"/dev/zero", "a character device"}}) {
    SCOPED_TRACE(c.path);
    int status = -1;
    const std::string out = runCommand(
        "timeout 5 " + shellQuote(ZV_ZORVIK_BIN) + " --list " + shellQuote(c.path) + " 2>&1 </dev/null", &status);
    EXPECT_EQ(status, 1) << out;  // 124 would be a hang
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

TEST(ReadOnly, OutputFilesDoNotFollowPlantedLinks) {
  const std::string fixture = zvtest::fixtureImage("basic");
  ASSERT_FALSE(fixture.empty());
  struct Case {
    const char* file;  // planted in the working folder
    std::string args;  // before the drive
    std::string env;
    int status;  // an output the user asked for fails the run; the debug log does not
  };
  const std::vector<Case> cases = {
      {"trace.txt", "-M5 -Strace.txt", "", 1},
      {"result.txt", "-M5 -R", "", 1},
      {"result2.txt", "-R2 --list", "", 1},
      {"debug.log", "--list", "ZORVIK_DEBUG_LOG=debug.log ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path dir = freshDir(std::string("link-") + c.file);
    const fs::path victim = dir / "victim.txt";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, dir / c.file);
    int status = -1;
    runCommand("cd " + shellQuote(dir.string()) + " && " + c.env + shellQuote(ZV_ZORVIK_BIN) + " " + c.args + " " +
                   shellQuote(fixture) + " >/dev/null 2>&1 </dev/null",
               &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(zvtest::readWholeFile(victim.string()), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / c.file));
  }
}

TEST(ReadOnly, OutputFileNamesCarryNoControlCharactersOfTheDrive) {
  const fs::path dir = freshDir("names");
  const std::string img = fixtureCopy("basic", dir);
  ASSERT_FALSE(img.empty());
  const fs::path odd = dir / "vol\t\n\x1b[31m\x07.img";
  fs::rename(img, odd);
  const fs::path work = dir / "work";
  fs::create_directories(work);
  for (const std::string& args : {std::string("-R2 --list "), std::string("-M5 -R ")}) {
    int status = -1;
    runCommand("cd " + shellQuote(work.string()) + " && " + shellQuote(ZV_ZORVIK_BIN) + " " + args +
                   shellQuote(odd.string()) + " >/dev/null 2>&1 </dev/null",
               &status);
    EXPECT_EQ(status, 0) << args;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"result.txt", "result2.txt"}));
}

}  // namespace
