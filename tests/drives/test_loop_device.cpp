// A real block device: an NTFS image attached read-only as a loop device is found
// by `zorvik --drives` with its label, serial, capacity and free space, and loads
// through /dev/loopN with `zorvik --list`; mounted with ntfs-3g it shows its mount
// point and the file system's free space. Needs root; skipped otherwise.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drives/disk_group.h"
#include "loading/run_support.h"
#include "support/loop_device.h"
#include "support/ntfs_image.h"

namespace {

using zvtest::runCommand;
using zvtest::shellQuote;

using zvtest::ReadOnlyLoop;

// Mounts a device read-only with ntfs-3g (FUSE); unmounts however the test ends.
struct Ntfs3gMount {
  std::string dir;
  Ntfs3gMount(const std::string& device, const std::string& where) {
    std::filesystem::create_directories(where);
    int status = -1;
    runCommand("ntfs-3g -o ro " + shellQuote(device) + " " + shellQuote(where) + " >/dev/null 2>&1", &status);
    if (status == 0) dir = where;
  }
  // A mount that is busy for a moment (a program of a test running beside this
  // one looking at the mount points) is tried again, and at last let go lazily:
  // the mount must not outlive the test.
  ~Ntfs3gMount() {
    if (dir.empty()) return;
    const std::string quoted = shellQuote(dir);
    runCommand("for i in 1 2 3 4 5 6 7 8 9 10; do umount " + quoted +
               " 2>/dev/null && exit 0; sleep 0.2; done; umount -l " + quoted + " 2>/dev/null");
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

// The row of `zorvik --drives` whose volume name is device (empty when missing).
std::vector<std::string> listedRow(const std::string& device, std::string* table) {
  const zvtest::RunResult drives = zvtest::runZorvik("--drives");
  EXPECT_EQ(drives.status, 0) << drives.err;
  *table = drives.out;
  std::istringstream lines(drives.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "ドライブ名\tラベル\tFS\t総容量\t空き容量\tボリューム番号\tProductID\t備考\tボリューム名");
  std::vector<std::string> row;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells = splitTabs(line);
    EXPECT_EQ(cells.size(), 9u) << line;
    if (cells.size() == 9 && cells[8] == device) row = cells;
  }
  return row;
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
  ReadOnlyLoop loop(img);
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

  std::string table;
  const std::vector<std::string> row = listedRow(loop.path, &table);
  ASSERT_FALSE(row.empty()) << loop.path << " not listed:\n" << table;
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
  // The list: its header line, then the volume's rows ($Volume among them).
  EXPECT_EQ(list.out.rfind("MFT#\t", 0), 0u) << list.out.substr(0, 500);
  EXPECT_NE(list.out.find("\t$Volume\t"), std::string::npos) << list.out.substr(0, 500);

  // Mounted: the mount point is the drive name, free space comes from the file
  // system, and the mount point names the volume for --list.
  Ntfs3gMount mount(loop.path, zvtest::testTmp() + "/loop-mnt");
  if (mount.dir.empty()) GTEST_SKIP() << "ntfs-3g mount failed (no FUSE?)";
  const std::vector<std::string> mounted = listedRow(loop.path, &table);
  ASSERT_FALSE(mounted.empty()) << table;
  EXPECT_EQ(mounted[0], mount.dir);
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(mount.dir.c_str(), &vfs), 0);
  EXPECT_EQ(mounted[4], std::to_string(uint64_t(vfs.f_bfree) * vfs.f_frsize));
  const zvtest::RunResult byMount = zvtest::runZorvik("--list " + shellQuote(mount.dir));
  ASSERT_EQ(byMount.status, 0) << byMount.err;
  EXPECT_EQ(byMount.out, list.out);  // the same volume, the same list
}

// A disk image with an MBR whose partition 1 holds a small NTFS volume, for a disk
// of `sectorSize`-byte sectors (the MBR's sector numbers count those).
std::string mbrDiskImage(const std::string& name, uint32_t sectorSize, uint64_t serial) {
  zvtest::NtfsImageSpec spec;
  spec.sectorSize = sectorSize;
  spec.recordSize = std::max<uint32_t>(1024, sectorSize);
  spec.totalClusters = 128;
  spec.mftRuns = {{20, 16}};
  spec.records = 16 * spec.clusterSize / spec.recordSize;
  spec.bitmapLcn = 1;
  spec.serial = serial;
  zvtest::NtfsImage image(spec);
  zvtest::RecordBuilder file(10, spec.recordSize);
  file.resident(0x10, zvtest::standardInformation(0x01D0000000000000ull));
  file.resident(0x30, zvtest::fileNameValue(5, u"in-partition.txt", 1));
  image.setRecord(10, file);
  const zvtest::ByteVec volume = image.build();
  const uint64_t start = 1 << 20;  // 1 MiB in
  zvtest::ByteVec disk(start + volume.size() + (1 << 20));
  zvtest::putLe(disk, 0x1BE + 4, 0x07, 1);
  zvtest::putLe(disk, 0x1BE + 8, start / sectorSize, 4);
  zvtest::putLe(disk, 0x1BE + 12, volume.size() / sectorSize, 4);
  zvtest::putLe(disk, 0x1FE, 0xAA55, 2);
  std::memcpy(disk.data() + start, volume.data(), volume.size());
  std::filesystem::create_directories(zvtest::testTmp());
  const std::string path = zvtest::testTmp() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));
  return path;
}

// A loop device set up without a partition scan has no node for its partitions:
// --drives names each NTFS partition as the drive string that opens it
// ("/dev/loopN@1"), and --list reads it so, with 512- and 4096-byte sectors.
TEST(LoopDevice, PartitionsOfADiskWithoutPartitionNodes) {
  if (::geteuid() != 0) GTEST_SKIP() << "losetup needs root";
  for (const uint32_t sectorSize : {512u, 4096u}) {
    SCOPED_TRACE(std::to_string(sectorSize) + "-byte sectors");
    const uint64_t serial = 0x12340000u + sectorSize;
    const std::string img = mbrDiskImage("loop-mbr-" + std::to_string(sectorSize) + ".img", sectorSize, serial);
    ReadOnlyLoop loop(img, sectorSize);
    if (loop.path.empty()) GTEST_SKIP() << "losetup failed";
    const std::string base = loop.path.substr(loop.path.rfind('/') + 1);
    ASSERT_FALSE(std::filesystem::exists("/sys/class/block/" + base + "/" + base + "p1"));
    std::string table;
    const std::vector<std::string> row = listedRow(loop.path + "@1", &table);
    ASSERT_FALSE(row.empty()) << loop.path << "@1 not listed:\n" << table;
    char serialText[16];
    std::snprintf(serialText, sizeof serialText, "%04X-%04X", unsigned(serial >> 16), unsigned(serial & 0xFFFF));
    EXPECT_EQ(row[5], serialText);
    EXPECT_EQ(row[3], std::to_string(128u * 4096));
    EXPECT_TRUE(listedRow(loop.path, &table).empty()) << "the whole disk is no NTFS volume";
    const zvtest::RunResult list = zvtest::runZorvik("--list " + shellQuote(loop.path + "@1"));
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("\tin-partition.txt\t"), std::string::npos) << list.out.substr(0, 500);
  }
}

}  // namespace
