// Partition tables of disk images (MBR with extended chains, GPT), the drive
// strings that name their partitions, and what the file source refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "volume/partitions.h"
#include "volume_test_support.h"
#include "support/test_files.h"

namespace {

using namespace zvtest;
namespace fs = std::filesystem;

constexpr uint64_t kSector = 512;

// One small NTFS volume whose serial number tells which partition was opened.
ByteVec volumeWithSerial(uint64_t serial) {
  NtfsImageSpec s = smallSpec();
  s.serial = serial;
  return NtfsImage(s).build();
}

void putAt(ByteVec& disk, uint64_t sector, const ByteVec& bytes) {
  if (disk.size() < sector * kSector + bytes.size()) disk.resize(sector * kSector + bytes.size());
  std::memcpy(disk.data() + sector * kSector, bytes.data(), bytes.size());
}

void mbrEntry(ByteVec& disk, uint64_t sector, int i, uint8_t type, uint32_t start, uint32_t count) {
  const size_t at = sector * kSector + 0x1BE + size_t(i) * 16;
  putLe(disk, at + 4, type, 1);
  putLe(disk, at + 8, start, 4);
  putLe(disk, at + 12, count, 4);
  putLe(disk, sector * kSector + 0x1FE, 0xAA55, 2);
}

std::string writeDisk(const std::string& name, const ByteVec& disk) {
  const std::string path = zvtest::testTmp() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));
  return path;
}

uint64_t serialOf(const std::string& drive) {
  kv::OsError error;
  auto v = zv::openVolume(drive, error);
  if (!v) return 0;
  zv::NtfsVolumeData d{};
  return v->getVolumeData(d, error) ? uint64_t(d.VolumeSerialNumber) : 0;
}

// Primary 1 (NTFS), extended 2 holding logical 5 (NTFS), 6 (not NTFS), 7 (NTFS).
// `lastLink` is the third record's link to a next record (0: none).
ByteVec mbrDisk(uint32_t lastLink) {
  ByteVec disk(4800 * kSector);
  mbrEntry(disk, 0, 0, 0x07, 8, 520);
  mbrEntry(disk, 0, 1, 0x0F, 600, 4000);
  putAt(disk, 8, volumeWithSerial(1));
  mbrEntry(disk, 600, 0, 0x07, 8, 520);
  mbrEntry(disk, 600, 1, 0x05, 600, 600);   // next record at 600 + 600
  putAt(disk, 608, volumeWithSerial(5));
  mbrEntry(disk, 1200, 0, 0x83, 8, 100);
  mbrEntry(disk, 1200, 1, 0x05, 1400, 600); // at 2000
  mbrEntry(disk, 2000, 0, 0x07, 8, 520);
  if (lastLink) mbrEntry(disk, 2000, 1, 0x05, lastLink, 600);
  putAt(disk, 2008, volumeWithSerial(7));
  return disk;
}

std::vector<std::pair<uint32_t, uint64_t>> numbersAndStarts(const zv::PartitionTable& t) {
  std::vector<std::pair<uint32_t, uint64_t>> v;
  for (const zv::Partition& p : t.partitions) v.push_back({p.number, p.offset / kSector});
  return v;
}

TEST(Mbr, ExtendedChainsAreNumberedFromFive) {
  const std::vector<std::pair<uint32_t, uint64_t>> expected = {{1, 8}, {5, 608}, {6, 1208}, {7, 2008}};
  struct Case {
    const char* name;
    uint32_t lastLink;
    size_t loopLines;
  };
  // A link back to an earlier record, and one past the container, both end the chain.
  const Case cases[] = {{"plain", 0, 0}, {"loop", 600, 1}, {"outside", 4000, 0}, {"link to a blank sector", 3999, 0}};
  for (const Case& c : cases) {
    LogLines log;
    const zv::PartitionTable t = zv::readPartitionTable(*zv::memorySource(mbrDisk(c.lastLink)));
    EXPECT_EQ(t.scheme, zv::PartitionScheme::mbr) << c.name;
    EXPECT_EQ(numbersAndStarts(t), expected) << c.name;
    EXPECT_EQ(log.count("loops"), c.loopLines) << c.name;
  }
}

TEST(Mbr, DriveStringsNameTheNtfsPartitions) {
  const std::string disk = writeDisk("mbr-disk.img", mbrDisk(0));
  EXPECT_EQ(zv::expandDriveString(disk), (std::vector<std::string>{disk + "@1", disk + "@5", disk + "@7"}));
  EXPECT_EQ(serialOf(disk + "@1"), 1u);
  EXPECT_EQ(serialOf(disk + "@5"), 5u);
  EXPECT_EQ(serialOf(disk + "@7"), 7u);
  kv::OsError error;
  auto v6 = zv::openVolume(disk + "@6", error);
  ASSERT_TRUE(v6);
  zv::NtfsVolumeData d{};
  EXPECT_FALSE(v6->getVolumeData(d, error));
  EXPECT_EQ(error.text(), "no NTFS boot sector");
  EXPECT_FALSE(zv::openVolume(disk + "@3", error));
}

TEST(Mbr, SectorsThatAreNoPartitionTable) {
  ByteVec bootCode(kSector, std::byte{0x90});  // a boot sector with code where entries would be
  putLe(bootCode, 0x1FE, 0xAA55, 2);
  ByteVec noSignature(kSector);
  mbrEntry(noSignature, 0, 0, 0x07, 8, 520);
  putLe(noSignature, 0x1FE, 0, 2);
  for (const ByteVec& d : {bootCode, noSignature, volumeWithSerial(3), ByteVec(100)})
    EXPECT_EQ(zv::readPartitionTable(*zv::memorySource(d)).scheme, zv::PartitionScheme::none);
}

ByteVec gptDisk(uint32_t entryCount, uint32_t entrySize) {
  ByteVec disk(1200 * kSector);
  mbrEntry(disk, 0, 0, 0xEE, 1, 1199);
  const size_t h = kSector;
  std::memcpy(disk.data() + h, "EFI PART", 8);
  putLe(disk, h + 8, 0x00010000, 4);
  putLe(disk, h + 12, 92, 4);
  putLe(disk, h + 72, 2, 8);
  putLe(disk, h + 80, entryCount, 4);
  putLe(disk, h + 84, entrySize, 4);
  auto entry = [&](uint32_t i, uint64_t first, uint64_t last) {
    const size_t at = 2 * kSector + size_t(i) * 128;
    putLe(disk, at, 0xEBD0A0A2, 4);  // basic data type GUID (first bytes)
    putLe(disk, at + 16, 0x1234 + i, 4);
    putLe(disk, at + 32, first, 8);
    putLe(disk, at + 40, last, 8);
  };
  entry(0, 40, 40 + 519);
  entry(2, 600, 600 + 519);
  entry(3, 700, 600);  // last before first: ignored
  putAt(disk, 40, volumeWithSerial(11));
  putAt(disk, 600, volumeWithSerial(13));
  return disk;
}

TEST(Gpt, EntriesAreNumberedByIndex) {
  const zv::PartitionTable t = zv::readPartitionTable(*zv::memorySource(gptDisk(128, 128)));
  EXPECT_EQ(t.scheme, zv::PartitionScheme::gpt);
  EXPECT_EQ(numbersAndStarts(t), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 40}, {3, 600}}));
  const std::string disk = writeDisk("gpt-disk.img", gptDisk(128, 128));
  EXPECT_EQ(zv::expandDriveString(disk), (std::vector<std::string>{disk + "@1", disk + "@3"}));
  EXPECT_EQ(serialOf(disk + "@3"), 13u);
}

TEST(Gpt, HeaderOutOfRangeGivesNoPartitions) {
  for (const auto& [count, size] : {std::pair{100000u, 128u}, std::pair{128u, 100u}, std::pair{128u, 0u}}) {
    const zv::PartitionTable t = zv::readPartitionTable(*zv::memorySource(gptDisk(count, size)));
    EXPECT_TRUE(t.partitions.empty()) << count << " " << size;
  }
}

TEST(FileSource, RefusesWhatIsNoDeviceOrImage) {
  const std::string fifo = zvtest::testTmp() + "/a-fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* reason;
    int code;
  };
  const Case cases[] = {{fifo, "a FIFO", 0},
                        {"/dev/null", "a character device", 0},
                        {zvtest::testTmp(), "a directory", 0},
                        {zvtest::testTmp() + "/does-not-exist", "", ENOENT}};
  for (const Case& c : cases) {
    kv::OsError error;
    EXPECT_FALSE(zv::openFileSource(c.path, error)) << c.path;
    EXPECT_FALSE(zv::openVolume(c.path, error)) << c.path;
    EXPECT_EQ(error.code, c.code) << c.path;
    EXPECT_EQ(error.reason.find(c.reason), 0u) << c.path << ": " << error.reason;
  }
  ::unlink(fifo.c_str());
}

TEST(DriveString, PathsAndMountPoints) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(zv::expandDriveString("no-such-image.raw"), std::vector<std::string>{cwd + "/no-such-image.raw"});
  EXPECT_EQ(zv::expandDriveString("./x/../y@2"), std::vector<std::string>{cwd + "/y@2"});
  // The mount point of the root file system names its device when that is a block device.
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, parent, majMin, root, mountPoint, x, type, source;
    f >> id >> parent >> majMin >> root >> mountPoint;
    while (f >> x && x != "-") {
    }
    f >> type >> source;
    struct stat st {};
    if (mountPoint == "/" && ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      EXPECT_EQ(zv::expandDriveString("/"), std::vector<std::string>{source});
      return;
    }
  }
  GTEST_SKIP() << "the root file system has no block device here";
}

}  // namespace
