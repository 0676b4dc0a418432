// zorvik --list through the binary: exit status, the figures on standard output
// and the messages on standard error.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "loading/run_support.h"
#include "support/ntfs_image.h"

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
  // The file list: a header line, then the rows of both volumes, volume 1 first.
  std::istringstream lines(r.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line.rfind("MFT#\tvol#\t", 0), 0u) << line;
  int perVolume[3] = {0, 0, 0};
  int last = 1;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const int vol = std::stoi(line.substr(tab + 1));
    ASSERT_TRUE(vol == 1 || vol == 2) << line;
    EXPECT_GE(vol, last) << line;
    last = vol;
    ++perVolume[vol];
  }
  EXPECT_GT(perVolume[1], 16);  // the system files at least
  EXPECT_EQ(perVolume[1], perVolume[2]);
  // The progress rows end in the end state; no terminal, so plain lines.
  EXPECT_NE(r.err.find(img + "  end  100%"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\x1b["), std::string::npos);
}

// Rows of the list on standard output per volume number (index 0: the header lines).
std::vector<int> rowsPerVolume(const std::string& out) {
  std::vector<int> n(4, 0);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    const int vol = tab == std::string::npos || line.rfind("MFT#", 0) == 0 ? 0 : std::stoi(line.substr(tab + 1));
    ++n[size_t(std::clamp(vol, 0, 3))];
  }
  return n;
}

// A volume that fails is named and the others are listed all the same (exit 1);
// a list that misses records that could not be read says how many (exit 3); a
// drive that names nothing is refused before any load.
TEST(HeadlessList, FailuresAndIncompleteLists) {
  const std::string img = zvtest::someNtfsImage();
  if (img.empty()) GTEST_SKIP() << "no NTFS image (fixture or mkntfs)";
  const std::string bad = zeroFile();
  const std::string cut = zvtest::testTmp() + "/cut.img";
  std::filesystem::copy_file(img, cut, std::filesystem::copy_options::overwrite_existing);
  // Read the boot sector's $MFT cluster to cut the image 40 records into $MFT.
  uint64_t mftLcn = 0;
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  {
    std::ifstream in(img, std::ios::binary);
    in.seekg(11);
    in.read(reinterpret_cast<char*>(&bytesPerSector), 2);
    in.read(reinterpret_cast<char*>(&sectorsPerCluster), 1);
    in.seekg(48);
    in.read(reinterpret_cast<char*>(&mftLcn), 8);
  }
  std::filesystem::resize_file(cut, mftLcn * sectorsPerCluster * bytesPerSector + 40 * 1024);
  struct Case {
    std::string args;
    int status;
    std::vector<int> rows;  // header lines, then rows of volumes 1 and 2
    std::string message;
  };
  const Case cases[] = {
      {shellQuote(bad), 1, {0, 0, 0, 0}, "Zorvik: NTFS情報を取得できません"},
      {shellQuote(bad) + " " + shellQuote(img), 1, {1, -1, 0, 0}, "zorvik: " + bad + " failed and is not in the list"},
      {shellQuote(img) + " /nonexistent/volume.img",
       1,
       {0, 0, 0, 0},
       "zorvik: cannot open '/nonexistent/volume.img': No such file or directory"},
      {shellQuote(cut), 3, {1, -1, 0, 0}, " records could not be read"},
      // Drives past the 32 slots are left out: the list says so and is incomplete.
      {[&] {
         std::string many;
         for (int i = 0; i < 33; ++i) many += shellQuote(img) + " ";
         return many;
       }(),
       3,
       {1, -1, -1, -1},
       "zorvik: only the first 32 drives are loaded"},
  };
  for (const Case& c : cases) {
    const zvtest::RunResult r = runZorvik("--list " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    const std::vector<int> rows = rowsPerVolume(r.out);
    for (size_t v = 0; v < c.rows.size(); ++v) {
      if (c.rows[v] < 0) EXPECT_GT(rows[v], 16) << c.args << " volume " << v;
      else EXPECT_EQ(rows[v], c.rows[v]) << c.args << " volume " << v;
    }
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
  }
  // The failed volume's progress row says so; the cut one's says what it misses.
  const zvtest::RunResult failed = runZorvik("--list " + shellQuote(bad));
  EXPECT_NE(failed.err.find(bad + "  failed"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find(bad + "  end"), std::string::npos) << failed.err;
  const zvtest::RunResult incomplete = runZorvik("--list " + shellQuote(cut));
  EXPECT_NE(incomplete.err.find(cut + "  end ("), std::string::npos) << incomplete.err;
}

// Folders nested deeper than 256 levels are listed with paths that start again
// at the root: standard error says how many, the status stays 0 (every entry is
// listed).
TEST(HeadlessList, PathsCutAtTheDepthLimitAreCounted) {
  zvtest::NtfsImageSpec spec;
  spec.totalClusters = 256;
  spec.mftRuns = {{16, 80}};
  spec.records = 320;
  spec.bitmapLcn = 8;
  zvtest::NtfsImage image(spec);
  auto folder = [&](uint32_t n, uint64_t parent, std::u16string_view name) {
    zvtest::RecordBuilder r(n);
    r.flags(3);
    r.resident(0x10, zvtest::standardInformation(0x01D0000000000000ull));
    r.resident(0x30, zvtest::fileNameValue(parent | uint64_t(1) << 48, name, 1));
    image.setRecord(n, r);
  };
  folder(5, 5, u".");
  for (uint32_t n = 16; n < 316; ++n) folder(n, n == 16 ? 5 : n - 1, u"d");  // 300 levels
  const zvtest::ByteVec bytes = image.build();
  const std::string path = zvtest::testTmp() + "/deep.img";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const zvtest::RunResult r = runZorvik("--list " + shellQuote(path));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("zorvik: " + path + ": 1 folder lies deeper than 256 levels"), std::string::npos) << r.err;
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

namespace {

// zv_genvolume of the same build, when the benchmarks were built.
std::string genvolume() {
  const std::string bin = std::filesystem::path(ZV_ZORVIK_BIN).parent_path() / "bench" / "zv_genvolume";
  return ::access(bin.c_str(), X_OK) == 0 ? bin : std::string();
}

TEST(HeadlessList, CtrlCStopsTheLoad) {
  const std::string gen = genvolume();
  if (gen.empty()) GTEST_SKIP() << "zv_genvolume not built";
  // Volumes of one disk load one after another: eight of these take some 100 ms
  // each on a fast machine, so Ctrl+C at the first progress row lands while some
  // are still loading.
  const std::string img = zvtest::testTmp() + "/stop-200k.img";
  if (::access(img.c_str(), R_OK) != 0) {
    int status = -1;
    zvtest::runCommand(shellQuote(gen) + " --records 200000 --out " + shellQuote(img) + " >/dev/null", &status);
    ASSERT_EQ(status, 0);
  }
  int errPipe[2];
  ASSERT_EQ(::pipe(errPipe), 0);
  const std::string out = zvtest::testTmp() + "/stop.out";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(errPipe[1], 2);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(127);
    const char* v = img.c_str();
    ::execl(ZV_ZORVIK_BIN, "zorvik", "--list", v, v, v, v, v, v, v, v, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(errPipe[1]);
  // Ctrl+C as soon as the first progress row shows.
  std::string err;
  char buf[4096];
  bool sent = false;
  for (ssize_t n; (n = ::read(errPipe[0], buf, sizeof buf)) > 0;) {
    err.append(buf, size_t(n));
    if (!sent && err.find(img + "  ") != std::string::npos) {
      ::kill(pid, SIGINT);
      sent = true;
    }
  }
  ::close(errPipe[0]);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw)) << err;
  if (WEXITSTATUS(raw) == 0) GTEST_SKIP() << "the load ended before the signal arrived";
  EXPECT_EQ(WEXITSTATUS(raw), 1) << err;
  EXPECT_TRUE(sent);
  EXPECT_NE(err.find("zorvik: loading stopped"), std::string::npos) << err;
  EXPECT_EQ(zvtest::readWholeFile(out), "");  // the catalogue was released, nothing listed
}

}  // namespace

namespace {

// Ctrl+C once the rows are being written to a pipe nobody reads any more: the
// rows stop at a row boundary, what was written is flushed and the exit status is 1.
TEST(HeadlessList, CtrlCWhileWritingEndsAtARowBoundary) {
  const std::string gen = genvolume();
  if (gen.empty()) GTEST_SKIP() << "zv_genvolume not built";
  // Some 100 000 rows: megabytes of list, more than the pipe and the writer's buffer hold.
  const std::string img = zvtest::testTmp() + "/write-stop-100k.img";
  if (::access(img.c_str(), R_OK) != 0) {
    int status = -1;
    zvtest::runCommand(shellQuote(gen) + " --records 100000 --out " + shellQuote(img) + " >/dev/null", &status);
    ASSERT_EQ(status, 0);
  }
  const std::string errPath = zvtest::testTmp() + "/write-stop.err";
  for (const char* format : {"tsv", "json"}) {
    SCOPED_TRACE(format);
    int outPipe[2];
    ASSERT_EQ(::pipe(outPipe), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(outPipe[1], 1);
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      if (!std::freopen(errPath.c_str(), "w", stderr)) ::_exit(127);
      ::execl(ZV_ZORVIK_BIN, "zorvik", "--list", "--format", format, img.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(outPipe[1]);
    // The first bytes show that the rows are being written; the writer then fills
    // the pipe and waits.
    std::string out;
    char buf[65536];
    ssize_t n = ::read(outPipe[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    out.append(buf, size_t(n));
    ::usleep(200 * 1000);
    ::kill(pid, SIGINT);
    while ((n = ::read(outPipe[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(outPipe[0]);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    const std::string err = zvtest::readWholeFile(errPath);
    ASSERT_TRUE(WIFEXITED(raw)) << "killed mid-write by signal " << WTERMSIG(raw) << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(raw), 1) << err;
    EXPECT_NE(err.find("zorvik: listing stopped; the list ends after its last whole row"), std::string::npos) << err;
    // Whole rows only, fewer than all of them.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    std::istringstream lines(out);
    size_t rows = 0;
    const auto headerTabs = std::count(out.begin(), out.begin() + ptrdiff_t(out.find('\n')), '\t');
    for (std::string line; std::getline(lines, line); ++rows) {
      if (std::string(format) == "tsv") {
        ASSERT_EQ(std::count(line.begin(), line.end(), '\t'), headerTabs) << "row " << rows << ": " << line;
      } else if (line != "[" && line != "]") {
        ASSERT_EQ(line.front(), '{') << "row " << rows << ": " << line;
        ASSERT_TRUE(line.ends_with("}") || line.ends_with("},")) << "row " << rows << ": " << line;
      }
    }
    EXPECT_LT(rows, 90000u);
    if (std::string(format) == "json") {
      EXPECT_EQ(out.substr(out.size() - 3), "\n]\n");
    }
  }
}

}  // namespace
