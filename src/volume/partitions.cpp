#include "volume/partitions.h"

#include <cstring>
#include <set>

#include "kvlib/debuglog.h"
#include "ntfs/ondisk.h"
#include "volume/boot_sector.h"

namespace zv {

using ntfs::readLe;

namespace {

constexpr size_t kMbrSize = 512;
constexpr size_t kMbrEntries = 0x1BE;  // four 16-byte entries
constexpr size_t kMbrEntrySize = 16;
constexpr size_t kMbrSignature = 0x1FE;
constexpr uint8_t kTypeGptProtective = 0xEE;
// A chain of extended boot records is followed for at most this many logical
// partitions, so a looping or endless chain ends (Linux stops near the same count).
constexpr uint32_t kMaxLogicalPartitions = 256;
// GPT entry arrays are read up to this size: 128 entries of 128 bytes is the
// usual 16 KiB; a damaged header cannot make us allocate more than 1 MiB.
constexpr uint64_t kMaxGptEntryBytes = 1u << 20;

struct MbrEntry {
  uint8_t status = 0;
  uint8_t type = 0;
  uint32_t start = 0;  // sectors
  uint32_t count = 0;
};

MbrEntry mbrEntry(ntfs::Bytes sector, int i) {
  const size_t at = kMbrEntries + size_t(i) * kMbrEntrySize;
  return MbrEntry{readLe<uint8_t>(sector, at), readLe<uint8_t>(sector, at + 4), readLe<uint32_t>(sector, at + 8),
                  readLe<uint32_t>(sector, at + 12)};
}

bool isExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool readSector(const ByteSource& disk, uint64_t offset, std::byte* out) {
  kv::OsError e;
  return disk.readAt(offset, out, kMbrSize, e);
}

bool hasSignature(ntfs::Bytes sector) { return readLe<uint16_t>(sector, kMbrSignature) == 0xAA55; }

// Logical partitions of the extended partition at [extStart, extStart + extCount).
void readExtendedChain(const ByteSource& disk, uint64_t sectorSize, uint32_t extStart, uint32_t extCount,
                       uint32_t& nextNumber, std::vector<Partition>& out) {
  std::set<uint64_t> seen;
  uint64_t ebr = extStart;
  std::byte buf[kMbrSize];
  const ntfs::Bytes sector(buf, kMbrSize);
  for (uint32_t logical = 0; logical < kMaxLogicalPartitions; ++logical) {
    if (!seen.insert(ebr).second) {
      ZV_DLOG("extended partition chain loops at sector %llu", static_cast<unsigned long long>(ebr));
      return;
    }
    if (!readSector(disk, ebr * sectorSize, buf) || !hasSignature(sector)) return;
    int link = -1;
    for (int i = 0; i < 4; ++i) {
      const MbrEntry e = mbrEntry(sector, i);
      if (e.count == 0) continue;
      if (isExtended(e.type)) {
        if (link < 0) link = i;
        continue;
      }
      // A data entry counts from this record's own sector.
      out.push_back(Partition{nextNumber++, (ebr + e.start) * sectorSize, uint64_t(e.count) * sectorSize});
      if (nextNumber - 5 >= kMaxLogicalPartitions) return;
    }
    if (link < 0) return;
    // The link to the next record counts from the start of the extended partition.
    const MbrEntry next = mbrEntry(sector, link);
    if (next.start == 0 || next.start >= extCount) return;  // outside the container
    ebr = uint64_t(extStart) + next.start;
  }
}

bool readGpt(const ByteSource& disk, uint64_t sectorSize, std::vector<Partition>& out) {
  std::vector<std::byte> header(sectorSize);
  kv::OsError e;
  if (!disk.readAt(sectorSize, header.data(), header.size(), e)) return false;
  const ntfs::Bytes h(header);
  if (std::memcmp(header.data(), "EFI PART", 8) != 0) return false;
  const uint32_t headerSize = readLe<uint32_t>(h, 12);
  const uint64_t entriesLba = readLe<uint64_t>(h, 72);
  const uint32_t entryCount = readLe<uint32_t>(h, 80);
  const uint32_t entrySize = readLe<uint32_t>(h, 84);
  if (headerSize < 92 || headerSize > sectorSize || entrySize < 128 || entrySize % 8 ||
      uint64_t(entryCount) * entrySize > kMaxGptEntryBytes || entriesLba == 0 ||
      entriesLba > disk.size() / sectorSize) {
    ZV_DLOG("GPT header out of range");
    return true;  // a GPT disk all the same, with nothing usable in it
  }
  std::vector<std::byte> entries(size_t(entryCount) * entrySize);
  if (!disk.readAt(entriesLba * sectorSize, entries.data(), entries.size(), e)) return true;
  const ntfs::Bytes all(entries);
  static constexpr std::byte kZeroGuid[16] = {};
  for (uint32_t i = 0; i < entryCount; ++i) {
    const size_t at = size_t(i) * entrySize;
    if (std::memcmp(entries.data() + at, kZeroGuid, 16) == 0) continue;  // unused entry
    const uint64_t first = readLe<uint64_t>(all, at + 32);
    const uint64_t last = readLe<uint64_t>(all, at + 40);  // inclusive
    if (last < first || last >= (uint64_t(1) << 62) / sectorSize) continue;
    out.push_back(Partition{i + 1, first * sectorSize, (last - first + 1) * sectorSize});
  }
  return true;
}

}  // namespace

PartitionTable readPartitionTable(const ByteSource& disk) {
  PartitionTable table;
  std::byte buf[kMbrSize];
  const ntfs::Bytes sector(buf, kMbrSize);
  if (!readSector(disk, 0, buf) || !hasSignature(sector) || looksLikeNtfsBootSector(sector)) return table;
  // Every entry must look like a partition entry (a FAT boot sector carries the
  // signature too, with code where the entries would be).
  bool gpt = false, any = false;
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = mbrEntry(sector, i);
    if (e.status != 0x00 && e.status != 0x80) return table;
    if (e.type == 0 || e.count == 0) continue;
    any = true;
    gpt = gpt || e.type == kTypeGptProtective;
  }
  if (!any) return table;
  const uint64_t sectorSize = disk.logicalSectorSize();
  if (gpt) {
    // Images carry no sector size: a header one 512-byte sector in wins, then 4096.
    if (readGpt(disk, sectorSize, table.partitions) ||
        (sectorSize == 512 && readGpt(disk, 4096, table.partitions)))
      table.scheme = PartitionScheme::gpt;
    return table;
  }
  table.scheme = PartitionScheme::mbr;
  uint32_t nextLogical = 5;
  std::vector<Partition> logical;
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = mbrEntry(sector, i);
    if (e.type == 0 || e.count == 0) continue;
    if (isExtended(e.type)) {
      readExtendedChain(disk, sectorSize, e.start, e.count, nextLogical, logical);
      continue;
    }
    table.partitions.push_back(
        Partition{uint32_t(i + 1), uint64_t(e.start) * sectorSize, uint64_t(e.count) * sectorSize});
  }
  table.partitions.insert(table.partitions.end(), logical.begin(), logical.end());
  return table;
}

}  // namespace zv
