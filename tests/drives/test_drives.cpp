// Volume enumeration pieces, disk grouping, and the label of a volume read from
// $Volume, also when that record is damaged.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <cstring>
#include <fstream>

#include "drives/disk_group.h"
#include "drives/enumerate.h"
#include "loading/run_support.h"
#include "ntfs/ondisk.h"

namespace zv {
namespace {

TEST(MountInfo, ParsesDevicesAndEscapedMountPoints) {
  const std::string text =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "90 28 8:17 / /mnt/win\\040data rw - fuseblk /dev/sdb1 rw\n"
      "garbage line\n"
      "91 28 x:1 / /bad rw - ext4 /dev/x rw\n"
      "92 28 8:17 /sub /media/later rw - fuseblk /dev/sdb1 rw";
  const std::vector<MountEntry> m = parseMountInfo(text);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].device, makedev(8, 17));
  EXPECT_EQ(m[1].mountPoint, "/mnt/win data");
  // A device mounted twice shows its later mount; an unmounted one none.
  EXPECT_EQ(mountPointOf(makedev(8, 17), m), "/media/later");
  EXPECT_EQ(mountPointOf(makedev(8, 18), m), "");
}

TEST(DriveRow, SerialText) {
  EXPECT_EQ(serialText(0x1234ABCD5678EF01ull), "5678-EF01");  // the low 32 bits
  EXPECT_EQ(serialText(0x000A000B), "000A-000B");
}

TEST(DiskGroup, UnitNumbers) {
  VolumeInfo slots[kVolumeSlots];
  for (int i = 0; i < kVolumeSlots; ++i) slots[i].slotIndex = i;
  const char* names[] = {"/c", "/d", "/e", "/ram", "/ide"};
  for (int i = 0; i < 5; ++i) slots[i].devicePath = slots[i].volumeName = names[i];
  makeUnitNumber(slots, [](const std::string& n) -> int64_t {
    if (n == "/c" || n == "/d") return 2048;  // sda
    if (n == "/e") return 2064;               // sdb
    if (n == "/ide") return 1003;             // hda's number lies among the unknown ones
    return -1;
  });
  EXPECT_EQ(slots[0].unitNumber, 2048);
  EXPECT_EQ(slots[1].unitNumber, 2048);
  EXPECT_EQ(slots[2].unitNumber, 2064);
  EXPECT_EQ(slots[3].unitNumber, 1003);   // unknown: 1000 + slot index
  EXPECT_NE(slots[4].unitNumber, 1003);   // a known disk never shares an unknown's number
  EXPECT_EQ(slots[20].unitNumber, 1020);  // unused slots too
}

TEST(DiskGroup, ImageLiesOnTheDiskOfItsFile) {
  const std::string img = zvtest::testTmp() + "/group.img";
  std::ofstream(img) << "x";
  const int64_t disk = wholeDiskNumber(img);
  EXPECT_EQ(wholeDiskNumber(img + "@2"), disk);  // a partition of the image
  EXPECT_EQ(wholeDiskNumber("/nonexistent/file"), -1);
}

// Offset of record 3 in an image, from its boot sector.
uint64_t volumeRecordOffset(const std::string& img, uint32_t& recordSize) {
  std::ifstream in(img, std::ios::binary);
  unsigned char b[512];
  in.read(reinterpret_cast<char*>(b), 512);
  const uint32_t sector = b[0x0B] | (b[0x0C] << 8);
  const uint32_t cluster = sector * b[0x0D];
  uint64_t mftLcn = 0;
  std::memcpy(&mftLcn, b + 0x30, 8);
  const int8_t perRecord = int8_t(b[0x40]);
  recordSize = perRecord < 0 ? 1u << -perRecord : uint32_t(perRecord) * cluster;
  return mftLcn * cluster + 3ull * recordSize;
}

TEST(VolumeLabel, ReadFromVolumeRecord) {
  const std::string img = zvtest::makeNtfsImage("label.img", 16, "データ Disk");
  if (img.empty()) GTEST_SKIP() << "mkntfs not available";
  kv::OsError error;
  DriveRow row;
  ASSERT_TRUE(describeVolume(img, {}, row, error)) << error.text();
  EXPECT_EQ(row.label, "データ Disk");
  EXPECT_EQ(row.fileSystem, "NTFS");
  EXPECT_EQ(row.driveName, "");                        // an image is never mounted
  EXPECT_EQ(row.totalBytes, 16u * 1024 * 1024 - 512);  // mkntfs leaves the last sector for the backup boot sector
  EXPECT_GT(row.freeBytes, 0u);
  EXPECT_LT(row.freeBytes, row.totalBytes);

  // Damage: $VOLUME_NAME's length runs past the record. No label, no crash.
  uint32_t recordSize = 0;
  const uint64_t at = volumeRecordOffset(img, recordSize);
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> rec(recordSize);
  f.seekg(std::streamoff(at));
  f.read(rec.data(), recordSize);
  uint16_t off = 0;
  std::memcpy(&off, rec.data() + ntfs::rec::kAttrOffset, 2);
  bool patched = false;
  while (off + 8u < recordSize) {
    uint32_t type = 0, len = 0;
    std::memcpy(&type, rec.data() + off, 4);
    std::memcpy(&len, rec.data() + off + 4, 4);
    if (type == ntfs::attr::kEnd || len == 0) break;
    if (type == ntfs::kAtVolumeName) {
      const uint32_t huge = 0x7FF0;
      std::memcpy(rec.data() + off + 4, &huge, 4);
      patched = true;
      break;
    }
    off = uint16_t(off + len);
  }
  ASSERT_TRUE(patched);
  f.seekp(std::streamoff(at));
  f.write(rec.data(), recordSize);
  f.close();
  ASSERT_TRUE(describeVolume(img, {}, row, error)) << error.text();
  EXPECT_EQ(row.label, "");
  EXPECT_EQ(row.serial.size(), 9u);
}

TEST(DescribeVolume, RefusesWhatIsNotNtfs) {
  const std::string path = zvtest::testTmp() + "/notntfs.img";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4096, '\0');
  kv::OsError error;
  DriveRow row;
  EXPECT_FALSE(describeVolume(path, {}, row, error));
  EXPECT_EQ(error.code, 0);  // not an open error: no "CreateFile" line, just skipped
  EXPECT_FALSE(describeVolume("/nonexistent/dev", {}, row, error));
  EXPECT_EQ(error.code, ENOENT);
}

}  // namespace
}  // namespace zv
