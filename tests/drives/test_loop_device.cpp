// A real block device: an NTFS image attached read-only as a loop device is found
// by `zorvik --drives` with its label, serial, capacity and free space, and loads
// through /dev/loopN with `zorvik --list`. Needs root; skipped otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "drives/disk_group.h"
#include "loading/run_support.h"

namespace {

using zvtest::runCommand;
using zvtest::shellQuote;

// Detaches the loop device however the test ends.
struct LoopDevice {
  std::string path;
  explicit LoopDevice(const std::string& image) {
    int status = -1;
    std::string out = runCommand("losetup -r -f --show " + shellQuote(image) + " 2>/dev/null", &status);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (status == 0 && out.rfind("/dev/loop", 0) == 0) path = out;
  }
  ~LoopDevice() {
    if (!path.empty()) runCommand("losetup -d " + shellQuote(path) + " 2>/dev/null");
  }
};

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    cells.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return cells;
    start = tab + 1;
  }
}

// "Free Clusters: 3470 (84.7%)" of ntfsinfo -m: an independent free count.
long long ntfsinfoFreeClusters(const std::string& image) {
  const std::string out = runCommand("ntfsinfo -m " + shellQuote(image) + " 2>/dev/null");
  const size_t at = out.find("Free Clusters:");
  return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + 14);
}

TEST(LoopDevice, ListedAndLoaded) {
  if (::geteuid() != 0) GTEST_SKIP() << "losetup needs root";
  const std::string img = zvtest::makeNtfsImage("loop.img", 16, "ループ");
  if (img.empty()) GTEST_SKIP() << "mkntfs not available";
  LoopDevice loop(img);
  if (loop.path.empty()) GTEST_SKIP() << "losetup failed";

  // The boot sector's figures, read straight from the image.
  unsigned char boot[512];
  std::ifstream(img, std::ios::binary).read(reinterpret_cast<char*>(boot), 512);
  uint64_t sectors = 0, serial = 0;
  std::memcpy(&sectors, boot + 0x28, 8);
  std::memcpy(&serial, boot + 0x48, 8);
  const uint32_t bytesPerSector = boot[0x0B] | (boot[0x0C] << 8);
  const uint32_t cluster = bytesPerSector * boot[0x0D];
  char serialText[16];
  std::snprintf(serialText, sizeof serialText, "%04X-%04X", unsigned(uint32_t(serial) >> 16),
                unsigned(serial & 0xFFFF));

  const zvtest::RunResult drives = zvtest::runZorvik("--drives");
  ASSERT_EQ(drives.status, 0) << drives.err;
  std::istringstream lines(drives.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "ドライブ名\tラベル\tFS\t総容量\t空き容量\tボリューム番号\tProductID\t備考\tボリューム名");
  std::vector<std::string> row;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells = splitTabs(line);
    ASSERT_EQ(cells.size(), 9u) << line;
    if (cells[8] == loop.path) row = cells;
  }
  ASSERT_FALSE(row.empty()) << loop.path << " not listed:\n" << drives.out;
  EXPECT_EQ(row[0], "");  // not mounted
  EXPECT_EQ(row[1], "ループ");
  EXPECT_EQ(row[2], "NTFS");
  EXPECT_EQ(row[3], std::to_string(sectors * bytesPerSector));
  const long long freeClusters = ntfsinfoFreeClusters(img);
  if (freeClusters >= 0) {
    EXPECT_EQ(row[4], std::to_string(uint64_t(freeClusters) * cluster));
  }
  EXPECT_EQ(row[5], serialText);

  // The loop device lies on the disk that holds its file.
  EXPECT_EQ(zv::wholeDiskNumber(loop.path), zv::wholeDiskNumber(img));

  const zvtest::RunResult list = zvtest::runZorvik("--list " + shellQuote(loop.path));
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out.rfind(loop.path + "\trecords=", 0), 0u) << list.out;
}

}  // namespace
