// Partition tables of disk images (MBR with extended chains, GPT), the drive
// strings that name their partitions, and what the file source refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "support/fixtures.h"
#include "volume/partitions.h"
#include "volume_test_support.h"
#include "support/test_files.h"

namespace {

using namespace zvtest;
namespace fs = std::filesystem;

// The tests build disk images byte by byte, read their partition tables back and compare numbers,
// starts and notes with what was planted. Small NTFS volumes with distinct serial numbers sit
// inside the partitions, so opening "disk@N" and reading the serial shows that the number led to
// the right offset. Table checks mostly run on an in-memory source, while drive strings need a
// path, so the same image is written to a file for those. The last tests cover paths, file types
// and mount points, with no image built.
constexpr uint64_t kSector = 512;

// One small NTFS volume whose serial number tells which partition was opened.
ByteVec volumeWithSerial(uint64_t serial) {
  NtfsImageSpec s = smallSpec();
  s.serial = serial;
  return NtfsImage(s).build();
}

// Places bytes at a sector counted in 512-byte units. The disk grows first if the bytes would end
// past it, so the copy always fits; it never shrinks, and what was there before is overwritten.
void putAt(ByteVec& disk, uint64_t sector, const ByteVec& bytes) {
  if (disk.size() < sector * kSector + bytes.size()) disk.resize(sector * kSector + bytes.size());
  std::memcpy(disk.data() + sector * kSector, bytes.data(), bytes.size());
}

// Fills slot i (from 0) of the table in the given sector: slot 1 of sector 0 starts at 0x1BE + 16
// = 0x1CE. The start is stored as passed, so the caller must already have made it relative to
// whatever base that kind of entry uses. Each call also writes the signature, so a test that wants
// it absent must clear it afterwards.
void mbrEntry(ByteVec& disk, uint64_t sector, int i, uint8_t type, uint32_t start, uint32_t count) {
  const size_t at = sector * kSector + 0x1BE + size_t(i) * 16;
  putLe(disk, at + 4, type, 1);
  putLe(disk, at + 8, start, 4);
  putLe(disk, at + 12, count, 4);
  putLe(disk, sector * kSector + 0x1FE, 0xAA55, 2);
}

// The stream is a temporary that closes at the end of its statement, so the file is complete
// before the path is returned. A file of the same name is replaced.
std::string writeDisk(const std::string& name, const ByteVec& disk) {
  const std::string path = zvtest::testTmp() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));
  return path;
}

// Returns 0 both when the drive does not open and when its volume data cannot be read, which is
// why the planted serials are all nonzero.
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
  // The container covers sectors 600 to 4599; the link values passed in by the tests are chosen
  // around that end.
  mbrEntry(disk, 0, 1, 0x0F, 600, 4000);
  putAt(disk, 8, volumeWithSerial(1));
  // A logical partition's start counts from the record that holds it: 600 + 8 = 608.
  mbrEntry(disk, 600, 0, 0x07, 8, 520);
  mbrEntry(disk, 600, 1, 0x05, 600, 600);  // next record at 600 + 600
  putAt(disk, 608, volumeWithSerial(5));
  // No volume is written at 1200 + 8 = 1208, so partition 6 is listed in the table but holds only
  // zeros.
  mbrEntry(disk, 1200, 0, 0x83, 8, 100);
  // Links count from the start of the container, not from the record they stand in: 600 + 1400 =
  // 2000, where counting from 1200 would give 2600.
  mbrEntry(disk, 1200, 1, 0x05, 1400, 600);  // at 2000
  mbrEntry(disk, 2000, 0, 0x07, 8, 520);
  if (lastLink) mbrEntry(disk, 2000, 1, 0x05, lastLink, 600);
  putAt(disk, 2008, volumeWithSerial(7));
  return disk;
}

// Reduces a table to pairs that compare in one step. Byte offsets become 512-byte units whatever
// the sector size of the image.
std::vector<std::pair<uint32_t, uint64_t>> numbersAndStarts(const zv::PartitionTable& t) {
  std::vector<std::pair<uint32_t, uint64_t>> v;
  for (const zv::Partition& p : t.partitions) v.push_back({p.number, p.offset / kSector});
  return v;
}

TEST(Mbr, ExtendedChainsAreNumberedFromFive) {
  // The container itself (slot 2) is not listed, and logical numbers start at 5 even though
  // primaries 3 and 4 are unused. The same list holds for every link value, as a bad link must not
  // cost the partitions already found.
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
    // Link 600 leads back to 600 + 600 = 1200 and has to be logged once. Link 4000 leads to 4600,
    // the first sector past the container, and 3999 to 4599, its blank last sector; those two end
    // the chain without a loop message.
    EXPECT_EQ(log.count("loops"), c.loopLines) << c.name;
  }
}

TEST(Mbr, DriveStringsNameTheNtfsPartitions) {
  const std::string disk = writeDisk("mbr-disk.img", mbrDisk(0));
  // Partition 6 is left out because expansion lists only partitions that hold NTFS, though it can
  // still be named explicitly, as below.
  EXPECT_EQ(zv::expandDriveString(disk), (std::vector<std::string>{disk + "@1", disk + "@5", disk + "@7"}));
  EXPECT_EQ(serialOf(disk + "@1"), 1u);
  EXPECT_EQ(serialOf(disk + "@5"), 5u);
  EXPECT_EQ(serialOf(disk + "@7"), 7u);
  kv::OsError error;
  // A partition that exists but holds no NTFS opens, and the failure comes only when its volume
  // data is asked for. A number absent from the table, such as 3, already fails at opening.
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
  // Must follow mbrEntry, which has just written the signature. What remains is a plausible entry
  // that has to be ignored for want of it.
  putLe(noSignature, 0x1FE, 0, 2);
  // Besides the two crafted sectors, a bare NTFS volume must not have its own boot sector taken
  // for a table, and 100 bytes are too short to hold one.
  for (const ByteVec& d : {bootCode, noSignature, volumeWithSerial(3), ByteVec(100)})
    EXPECT_EQ(zv::readPartitionTable(*zv::memorySource(d)).scheme, zv::PartitionScheme::none);
}

// A small NTFS volume with 4096-byte sectors (and records, as mkntfs makes them).
ByteVec volume4kWithSerial(uint64_t serial) {
  NtfsImageSpec s;
  s.sectorSize = s.clusterSize = s.recordSize = 4096;
  // 128 clusters of 4096 bytes make 524288 bytes, exactly the 128 sectors that mbrDisk4k gives
  // each partition.
  s.totalClusters = 128;
  s.mftRuns = {{20, 16}};
  s.records = 16;
  s.bitmapLcn = 1;
  s.mirrorLcn = 2;
  s.serial = serial;
  return NtfsImage(s).build();
}

// An MBR disk image of a disk with 4096-byte sectors: its sector numbers count
// 4096 bytes. Primary 1 (NTFS), extended 2 holding logical 5 (NTFS).
ByteVec mbrDisk4k() {
  constexpr uint64_t k4 = 4096 / kSector;  // 512-byte units per sector
  ByteVec disk(500 * 4096);
  // Values inside the entries count 4096-byte sectors, while the sector arguments of mbrEntry and
  // putAt count 512-byte units. Start 4 therefore goes with a volume placed at 4 * 8 = 32.
  mbrEntry(disk, 0, 0, 0x07, 4, 128);
  mbrEntry(disk, 0, 1, 0x0F, 200, 300);
  putAt(disk, 4 * k4, volume4kWithSerial(41));
  // The record sits in the first 512 bytes of large sector 200, and its start 4 is relative to it,
  // which puts the logical volume at large sector 204.
  mbrEntry(disk, 200 * k4, 0, 0x07, 4, 128);
  putAt(disk, 204 * k4, volume4kWithSerial(45));
  return disk;
}

TEST(Mbr, SectorNumbersOf4096ByteSectorImages) {
  LogLines log;
  const zv::PartitionTable t = zv::readPartitionTable(*zv::memorySource(mbrDisk4k()));
  EXPECT_EQ(t.scheme, zv::PartitionScheme::mbr);
  // The starts come back in 512-byte units: 4 * 8 = 32 and 204 * 8 = 1632. A reader that took the
  // entries as 512-byte sectors would report 4 for the first.
  EXPECT_EQ(numbersAndStarts(t), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 4 * 8}, {5, 204 * 8}}));
  ASSERT_EQ(t.partitions.size(), 2u);
  EXPECT_EQ(t.partitions[0].length, 128u * 4096);
  EXPECT_EQ(log.count("4096-byte sectors"), 1u);
  const std::string disk = writeDisk("mbr-disk-4k.img", mbrDisk4k());
  EXPECT_EQ(zv::expandDriveString(disk), (std::vector<std::string>{disk + "@1", disk + "@5"}));
  EXPECT_EQ(serialOf(disk + "@1"), 41u);
  EXPECT_EQ(serialOf(disk + "@5"), 45u);
  // A 512-byte-sector disk is read as before: its partitions start as they should
  // in 512-byte units.
  EXPECT_EQ(numbersAndStarts(zv::readPartitionTable(*zv::memorySource(mbrDisk(0))))[0],
            (std::pair<uint32_t, uint64_t>{1, 8}));
}

// The inner call with a null pointer yields zlib's initial value. The length is narrowed to uInt,
// which is ample for the arrays here, at most 1 MiB.
uint32_t crc32Of(const std::byte* p, size_t n) {
  return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(p), uInt(n)));
}

// A GPT disk of `sectors` sectors of `ss` bytes with both headers and entry
// arrays, checksums right: entry 1 (serial 21) and entry 2 (serial 22).
struct GptImage {
  uint64_t ss;
  uint64_t sectors;
  ByteVec disk;
  static constexpr uint32_t kEntries = 128, kEntrySize = 128;
  // 16384 bytes of entries take 32 sectors of 512 bytes or 4 of 4096, so with the two sectors
  // before them the primary copy ends at sector 33 or 5, ahead of first1().
  uint64_t entrySectors() const { return kEntries * kEntrySize / ss; }
  uint64_t backupLba() const { return sectors - 1; }
  uint64_t first1() const { return ss == 512 ? 64 : 8; }
  uint64_t first2() const { return ss == 512 ? 1200 : 150; }

  // The order matters: volumes and primary entries first, then the copy for the backup, then the
  // headers, because each header stores a checksum of the entry array it points to.
  explicit GptImage(uint64_t sectorSize) : ss(sectorSize), sectors(sectorSize == 512 ? 2400 : 300) {
    disk.resize(sectors * ss);
    putLe(disk, 0x1BE + 4, 0xEE, 1);
    putLe(disk, 0x1BE + 8, 1, 4);
    putLe(disk, 0x1BE + 12, sectors - 1, 4);
    putLe(disk, 0x1FE, 0xAA55, 2);
    const ByteVec v1 = ss == 512 ? volumeWithSerial(21) : volume4kWithSerial(21);
    const ByteVec v2 = ss == 512 ? volumeWithSerial(22) : volume4kWithSerial(22);
    std::memcpy(disk.data() + first1() * ss, v1.data(), v1.size());
    std::memcpy(disk.data() + first2() * ss, v2.data(), v2.size());
    // The last sector of a GPT entry is inclusive, hence the - 1.
    entry(2, 1, first1(), first1() + v1.size() / ss - 1);
    entry(2, 2, first2(), first2() + v2.size() / ss - 1);
    // The backup array lies directly before the backup header: from sector 2399 - 32 = 2367 with
    // 512-byte sectors, from 299 - 4 = 295 with 4096-byte ones.
    std::memcpy(disk.data() + (backupLba() - entrySectors()) * ss, disk.data() + 2 * ss, kEntries * kEntrySize);
    header(1, backupLba(), 2);
    header(backupLba(), 1, backupLba() - entrySectors());
  }
  // Numbers count from 1, array slots from 0. No checksum is refreshed, so a call made after
  // construction leaves the header's entry checksum out of step, which the damage cases depend on.
  void entry(uint64_t arrayLba, uint32_t number, uint64_t first, uint64_t last) {
    const size_t at = arrayLba * ss + (number - 1) * kEntrySize;
    putLe(disk, at, 0xEBD0A0A2, 4);  // basic data type GUID (first bytes)
    putLe(disk, at + 16, 0x1234 + number, 4);
    putLe(disk, at + 32, first, 8);
    putLe(disk, at + 40, last, 8);
  }
  void header(uint64_t lba, uint64_t alternate, uint64_t entries) {
    const size_t h = lba * ss;
    std::memcpy(disk.data() + h, "EFI PART", 8);
    putLe(disk, h + 8, 0x00010000, 4);
    putLe(disk, h + 12, 92, 4);
    putLe(disk, h + 24, lba, 8);
    putLe(disk, h + 32, alternate, 8);
    // First and last usable sector: 34 and 2366 with 512-byte sectors, just inside the two entry
    // arrays.
    putLe(disk, h + 40, 2 + entrySectors(), 8);
    putLe(disk, h + 48, sectors - 2 - entrySectors(), 8);
    putLe(disk, h + 72, entries, 8);
    putLe(disk, h + 80, kEntries, 4);
    putLe(disk, h + 84, kEntrySize, 4);
    putLe(disk, h + 88, crc32Of(disk.data() + entries * ss, kEntries * kEntrySize), 4);
    // The header checksum is computed with its own field zero, and last, since its 92 bytes
    // include the entry checksum written above.
    putLe(disk, h + 16, 0, 4);
    putLe(disk, h + 16, crc32Of(disk.data() + h, 92), 4);
  }
};

TEST(Gpt, ChecksumsAndTheBackupHeader) {
  struct Case {
    const char* name;
    std::function<void(GptImage&)> damage;
    const char* note;  // "" when none
  };
  const Case cases[] = {
      {"sound", [](GptImage&) {}, ""},
      // The primary header's checksum no longer matches: its entries (here moved
      // out of place) are not used, the backup's are.
      {"primary header damaged",
       [](GptImage& g) {
         patchLe(g.disk, g.ss + 40, 3, 8);
         // Only the primary array at sector 2 is changed. Had the reader used it, partition 1
         // would start one sector late and the offset check would fail.
         g.entry(2, 1, g.first1() + 1, g.first1() + 100);
       },
       "the primary GPT header is damaged (header checksum does not match); the backup header in sector"},
      {"primary entries damaged", [](GptImage& g) { g.entry(2, 1, g.first1() + 1, g.first1() + 100); },
       "the primary GPT header is damaged (entry checksum does not match); the backup header in sector"},
      {"primary header zeroed", [](GptImage& g) { std::memset(g.disk.data() + g.ss, 0, g.ss); },
       "the primary GPT header is missing; the backup header in sector"},
      // Neither verifies: the primary's entries as they stand.
      {"both damaged",
       [](GptImage& g) {
         // Both headers fail their checksum but the entries are untouched, so the same two offsets
         // are still expected.
         patchLe(g.disk, g.ss + 40, 3, 8);
         patchLe(g.disk, g.backupLba() * g.ss + 40, 3, 8);
       },
       "the primary's entries are used as they stand"},
  };
  // The reader is handed only the bytes, so it has to work out the sector size from the image
  // itself.
  for (uint64_t ss : {uint64_t(512), uint64_t(4096)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(ss) + "-byte sectors");
      GptImage g(ss);
      c.damage(g);
      LogLines log;
      const zv::PartitionTable t = zv::readPartitionTable(*zv::memorySource(g.disk));
      EXPECT_EQ(t.scheme, zv::PartitionScheme::gpt);
      ASSERT_EQ(t.partitions.size(), 2u);
      EXPECT_EQ(t.partitions[0].number, 1u);
      EXPECT_EQ(t.partitions[0].offset, g.first1() * ss);
      EXPECT_EQ(t.partitions[1].number, 2u);
      EXPECT_EQ(t.partitions[1].offset, g.first2() * ss);
      // A damaged table must leave exactly one note, and the same text must reach the log once.
      if (*c.note) {
        ASSERT_EQ(t.notes.size(), 1u);
        EXPECT_NE(t.notes[0].find(c.note), std::string::npos) << t.notes[0];
        EXPECT_EQ(log.count(c.note), 1u);
      } else {
        EXPECT_TRUE(t.notes.empty()) << t.notes[0];
      }
      // The name depends on the sector size alone, so each case overwrites the image of the one
      // before.
      const std::string disk = writeDisk("gpt-" + std::to_string(ss) + ".img", g.disk);
      EXPECT_EQ(serialOf(disk + "@2"), 22u);
    }
  }
}

// A GPT written by sfdisk: its checksums verify, and with the primary header
// wiped the backup sfdisk wrote at the disk's end gives the same partitions.
TEST(Gpt, MadeBySfdisk) {
  fs::create_directories(ZV_TEST_TMP);
  const std::string disk = std::string(ZV_TEST_TMP) + "/gpt-sfdisk.img";
  int status = -1;
  // Removing an old image first matters, since truncate would keep the contents of an existing
  // file and a former table could survive.
  runCommand("rm -f " + shellQuote(disk) + " && truncate -s 4M " + shellQuote(disk) +
                 " && printf 'label: gpt\\nstart=2048, size=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n"
                 "start=5000, size=100\\n' | sfdisk -q " +
                 shellQuote(disk) + " >/dev/null 2>&1",
             &status);
  // Any failing step of the chain ends in a skip, as does a status that was never set, because it
  // starts at -1.
  if (status != 0) GTEST_SKIP() << "sfdisk not available";
  const std::vector<std::pair<uint32_t, uint64_t>> expected = {{1, 2048}, {2, 5000}};
  // Opens the file anew on each call, so the second read sees what dd changed. If opening fails,
  // the empty table makes the comparison fail.
  auto table = [&] {
    kv::OsError error;
    auto src = zv::openFileSource(disk, error);
    return src ? zv::readPartitionTable(*src) : zv::PartitionTable{};
  };
  const zv::PartitionTable sound = table();
  EXPECT_EQ(numbersAndStarts(sound), expected);
  EXPECT_TRUE(sound.notes.empty()) << sound.notes[0];
  // Clears sector 1, the primary header, and nothing else. Without conv=notrunc dd would cut the
  // file off there and the backup at its end would be lost.
  runCommand("dd if=/dev/zero of=" + shellQuote(disk) + " bs=512 seek=1 count=1 conv=notrunc status=none");
  const zv::PartitionTable fromBackup = table();
  EXPECT_EQ(numbersAndStarts(fromBackup), expected);
  ASSERT_EQ(fromBackup.notes.size(), 1u);
  // 4 MiB is 8192 sectors of 512 bytes, so the backup header is in the last one, 8191.
  EXPECT_NE(fromBackup.notes[0].find("backup header in sector 8191 is used"), std::string::npos) << fromBackup.notes[0];
}

// The count and size go into the header only; the entries are always laid out 128 bytes apart.
// Checksums stay zero and no backup header is made, so a test that expects partitions also expects
// unverified entries to be used.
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
  // Slot 2 is all zeros and slot 4 is invalid. The entry in the third slot keeps number 3 instead
  // of moving up to 2.
  EXPECT_EQ(numbersAndStarts(t), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 40}, {3, 600}}));
  const std::string disk = writeDisk("gpt-disk.img", gptDisk(128, 128));
  EXPECT_EQ(zv::expandDriveString(disk), (std::vector<std::string>{disk + "@1", disk + "@3"}));
  EXPECT_EQ(serialOf(disk + "@3"), 13u);
}

// Entry arrays up to the 1 MiB limit are read in pieces: entries whose first bytes
// cross from one piece into the next, and an entry larger than a piece, still
// count, and the checksum over the whole array still verifies.
TEST(Gpt, LargeEntryArraysAreReadInPieces) {
  struct Case {
    uint32_t entrySize, entryCount;
  };
  // The arrays take 128 * 8192 = 1 MiB exactly, 1032 * 1016 = 1048512 bytes, and a single entry of
  // 1 MiB.
  for (const Case c : {Case{128, 8192}, Case{1032, 1016}, Case{1u << 20, 1}}) {
    const uint64_t arrayBytes = uint64_t(c.entrySize) * c.entryCount;
    ByteVec disk(size_t(2 * kSector + arrayBytes + kSector));
    mbrEntry(disk, 0, 0, 0xEE, 1, uint32_t(disk.size() / kSector - 1));
    std::vector<uint32_t> used = {0};
    if (c.entryCount > 1) used.push_back(c.entryCount - 1);
    // The first entry whose 48 bytes of sector numbers cross a 64 KiB boundary.
    for (uint32_t i = 0; i < c.entryCount; ++i)
      if (uint64_t(i) * c.entrySize % 65536 > 65536 - 48) {
        // Goes between the first and last slot so that the expected list stays in table order.
        // With 1032-byte entries this is i = 127: it starts at 131064, 8 bytes before the boundary
        // at 131072. Entries of 128 bytes never cross, as 65536 is a multiple of 128.
        used.insert(used.begin() + 1, i);
        break;
      }
    std::vector<std::pair<uint32_t, uint64_t>> expected;
    for (uint32_t i : used) {
      const size_t at = 2 * kSector + size_t(i) * c.entrySize;
      putLe(disk, at, 0xEBD0A0A2, 4);
      // Each start encodes its slot, so a misread entry shows up as a wrong number. These sectors
      // lie past the end of the image, which does no harm because only the table is read.
      putLe(disk, at + 32, 5000 + i, 8);
      putLe(disk, at + 40, 5000 + i + 99, 8);
      expected.push_back({i + 1, 5000 + i});
    }
    const size_t h = kSector;
    std::memcpy(disk.data() + h, "EFI PART", 8);
    putLe(disk, h + 8, 0x00010000, 4);
    putLe(disk, h + 12, 92, 4);
    putLe(disk, h + 24, 1, 8);
    putLe(disk, h + 72, 2, 8);
    putLe(disk, h + 80, c.entryCount, 4);
    putLe(disk, h + 84, c.entrySize, 4);
    putLe(disk, h + 88, crc32Of(disk.data() + 2 * kSector, size_t(arrayBytes)), 4);
    // The checksum field is still zero in the fresh buffer, and the entry checksum it covers is
    // already in place.
    putLe(disk, h + 16, crc32Of(disk.data() + h, 92), 4);
    const zv::PartitionTable t = zv::readPartitionTable(*zv::memorySource(disk));
    EXPECT_EQ(t.scheme, zv::PartitionScheme::gpt) << c.entrySize;
    EXPECT_EQ(numbersAndStarts(t), expected) << c.entrySize;
    EXPECT_TRUE(t.notes.empty()) << c.entrySize << ": " << (t.notes.empty() ? "" : t.notes[0]);
  }
}

TEST(Gpt, HeaderOutOfRangeGivesNoPartitions) {
  // The first pair asks for 12800000 bytes of entries, far above the limit; the others have
  // entries smaller than 128 bytes. The image still holds well-formed entries, so an empty list
  // shows that the header was rejected.
  for (const auto& [count, size] : {std::pair{100000u, 128u}, std::pair{128u, 100u}, std::pair{128u, 0u}}) {
    const zv::PartitionTable t = zv::readPartitionTable(*zv::memorySource(gptDisk(count, size)));
    EXPECT_TRUE(t.partitions.empty()) << count << " " << size;
  }
}

TEST(FileSource, RefusesWhatIsNoDeviceOrImage) {
  const std::string fifo = zvtest::testTmp() + "/a-fifo";
  ::unlink(fifo.c_str());
  // mkfifo fails if the name exists, so a leftover is removed first. A plain blocking open of a
  // FIFO for reading waits for a writer, so the refusal must come without such a wait or the test
  // would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* reason;
    // Zero when the path exists but is the wrong kind of file, where the reason text explains the
    // refusal; the system's errno when it cannot be found.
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
    // Both calls share one error object, so these checks see it as the second call left it. The
    // reason has to begin with the expected words, not just contain them.
    EXPECT_EQ(error.code, c.code) << c.path;
    EXPECT_EQ(error.reason.find(c.reason), 0u) << c.path << ": " << error.reason;
  }
  ::unlink(fifo.c_str());
}

TEST(DriveString, PathsAndMountPoints) {
  const std::string cwd = fs::current_path().string();
  // Neither file needs to exist: a relative path is made absolute against the current directory,
  // dot segments are resolved, and a partition suffix is carried over.
  EXPECT_EQ(zv::expandDriveString("no-such-image.raw"), std::vector<std::string>{cwd + "/no-such-image.raw"});
  EXPECT_EQ(zv::expandDriveString("./x/../y@2"), std::vector<std::string>{cwd + "/y@2"});
  // The mount point of the root file system names its device when that is a block device.
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, parent, majMin, root, mountPoint, x, type, source;
    f >> id >> parent >> majMin >> root >> mountPoint;
    // A mountinfo line has a varying number of optional fields, closed by a lone "-". Skipping to
    // it is what makes the next two words the file system type and the source.
    while (f >> x && x != "-") {
    }
    f >> type >> source;
    struct stat st {};
    // Roots whose source is not a block device, as with overlay or tmpfs, do not match, and the
    // loop then runs out into the skip below.
    if (mountPoint == "/" && ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      EXPECT_EQ(zv::expandDriveString("/"), std::vector<std::string>{source});
      return;
    }
  }
  GTEST_SKIP() << "the root file system has no block device here";
}

}  // namespace
