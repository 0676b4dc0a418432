#include "volume/partitions.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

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
// usual 16 KiB; a damaged header cannot make us read more than 1 MiB for one array.
constexpr uint64_t kMaxGptEntryBytes = 1u << 20;
// The sector sizes a disk image may have been written with (an image file does
// not say): 512 bytes, and the 4096 bytes of "4Kn" disks.
constexpr uint64_t kSmallSector = 512;
constexpr uint64_t kLargeSector = 4096;

// GPT header fields (offsets from the start of the header sector).
namespace gpt {
constexpr size_t kSignature = 0;      // "EFI PART"
constexpr size_t kHeaderSize = 12;    // u32, at least 92
constexpr size_t kHeaderCrc = 16;     // u32, CRC-32 of the header with this field zero
constexpr size_t kMyLba = 24;         // u64, where this header lies
constexpr size_t kAlternateLba = 32;  // u64, where the other header lies
constexpr size_t kEntriesLba = 72;    // u64, first sector of the entry array
constexpr size_t kEntryCount = 80;    // u32
constexpr size_t kEntrySize = 84;     // u32, a multiple of 8, at least 128
constexpr size_t kEntriesCrc = 88;    // u32, CRC-32 of the whole entry array
constexpr size_t kMinHeaderSize = 92;
// Entry fields.
constexpr size_t kEntryFirstLba = 32;  // u64
constexpr size_t kEntryLastLba = 40;   // u64, inclusive
}  // namespace gpt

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

uint32_t crc32Of(const std::byte* data, size_t len) {
  return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), uInt(len)));
}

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

// Whether a partition of the MBR starts as it should when the MBR's sector
// numbers count `unit` bytes: with a boot sector (0x55AA at the end of its first
// 512 bytes) whose own bytes-per-sector field says `unit` (NTFS, FAT), or, for an
// extended partition, with an extended boot record whose entries look like
// partition entries.
bool startsAsExpected(const ByteSource& disk, const MbrEntry& e, uint64_t unit) {
  std::byte buf[kMbrSize];
  const ntfs::Bytes sector(buf, kMbrSize);
  const uint64_t at = uint64_t(e.start) * unit;
  if (at >= disk.size() || !readSector(disk, at, buf) || !hasSignature(sector)) return false;
  if (!isExtended(e.type)) return readLe<uint16_t>(sector, ntfs::boot::kBytesPerSector) == unit;
  for (int i = 0; i < 4; ++i) {
    const MbrEntry inner = mbrEntry(sector, i);
    if (inner.status != 0x00 && inner.status != 0x80) return false;
  }
  return mbrEntry(sector, 0).count != 0;
}

// The unit of the MBR's sector numbers. A device says its logical sector size;
// one that says 512 bytes may be an image file (which says nothing) of a disk
// with 4096-byte sectors: those are taken when more of the partitions start as
// they should in 4096-byte units than in 512-byte units.
uint64_t mbrSectorSize(const ByteSource& disk, ntfs::Bytes mbr) {
  const uint64_t logical = disk.logicalSectorSize();
  if (logical != kSmallSector) return logical;
  int small = 0, large = 0;
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = mbrEntry(mbr, i);
    if (e.type == 0 || e.count == 0) continue;
    small += startsAsExpected(disk, e, kSmallSector);
    large += startsAsExpected(disk, e, kLargeSector);
  }
  if (large > small) {
    ZV_DLOG("MBR sector numbers read in 4096-byte sectors: the partitions start as they should only so");
    return kLargeSector;
  }
  return logical;
}

struct GptHeader {
  uint64_t lba = 0;  // where it was read
  uint64_t alternateLba = 0;
  uint64_t entriesLba = 0;
  uint32_t entryCount = 0;
  uint32_t entrySize = 0;
  uint32_t entriesCrc = 0;
  bool headerCrcOk = false;
  bool entriesCrcOk = false;
  bool entriesRead = false;  // the array was read (its header is in range)
  // The used entries as partitions at this sector size, in entry order: the array
  // itself is read and checked in pieces and never kept.
  std::vector<Partition> partitions;
};

// The entry array is read this much at a time: one buffer of this size serves a
// whole array, however large its header says it is.
constexpr size_t kGptReadBytes = 64u << 10;

// The partition an entry describes (the entry's first bytes), or none when it is
// unused or its sectors are out of range.
std::optional<Partition> gptEntry(ntfs::Bytes entry, uint32_t index, uint64_t sectorSize) {
  static constexpr std::byte kZeroGuid[16] = {};
  if (std::memcmp(entry.data(), kZeroGuid, 16) == 0) return std::nullopt;  // unused entry
  const uint64_t first = readLe<uint64_t>(entry, gpt::kEntryFirstLba);
  const uint64_t last = readLe<uint64_t>(entry, gpt::kEntryLastLba);
  if (last < first || last >= (uint64_t(1) << 62) / sectorSize) return std::nullopt;
  return Partition{index + 1, first * sectorSize, (last - first + 1) * sectorSize};
}

// Reads the entry array of h in pieces of kGptReadBytes: its CRC-32, and the
// partitions of its used entries. False when a piece cannot be read.
bool readGptEntries(const ByteSource& disk, uint64_t sectorSize, GptHeader& h) {
  const uint64_t total = uint64_t(h.entryCount) * h.entrySize;
  const uint64_t base = h.entriesLba * sectorSize;
  std::vector<std::byte> buf(size_t(std::min<uint64_t>(total, kGptReadBytes)));
  std::byte head[gpt::kEntryLastLba + 8];
  uLong crc = ::crc32(0L, Z_NULL, 0);
  kv::OsError e;
  uint32_t index = 0;
  for (uint64_t at = 0; at < total; at += buf.size()) {
    const size_t n = size_t(std::min<uint64_t>(buf.size(), total - at));
    if (!disk.readAt(base + at, buf.data(), n, e)) return false;
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), uInt(n));
    // The entries that start in this piece; one whose first bytes cross into the
    // next piece has them read on their own.
    for (; index < h.entryCount && uint64_t(index) * h.entrySize < at + n; ++index) {
      const uint64_t entryAt = uint64_t(index) * h.entrySize;
      ntfs::Bytes entry;
      if (entryAt + sizeof head <= at + n) {
        entry = ntfs::Bytes(buf.data() + (entryAt - at), sizeof head);
      } else {
        if (!disk.readAt(base + entryAt, head, sizeof head, e)) return false;
        entry = ntfs::Bytes(head, sizeof head);
      }
      if (auto p = gptEntry(entry, index, sectorSize)) h.partitions.push_back(*p);
    }
  }
  h.entriesCrcOk = uint32_t(crc) == h.entriesCrc;
  return true;
}

// The GPT header at sector `lba` and its entry array. Empty when the sector holds
// no GPT signature; otherwise the fields are checked for range (an out-of-range
// header keeps no entries, with `why` set) and both checksums are tested.
std::optional<GptHeader> readGptHeader(const ByteSource& disk, uint64_t sectorSize, uint64_t lba, std::string& why) {
  std::vector<std::byte> sector(sectorSize);
  kv::OsError e;
  if (lba > disk.size() / sectorSize || !disk.readAt(lba * sectorSize, sector.data(), sector.size(), e))
    return std::nullopt;
  if (std::memcmp(sector.data() + gpt::kSignature, "EFI PART", 8) != 0) return std::nullopt;
  const ntfs::Bytes h(sector);
  GptHeader out;
  out.lba = lba;
  const uint32_t headerSize = readLe<uint32_t>(h, gpt::kHeaderSize);
  if (headerSize >= gpt::kMinHeaderSize && headerSize <= sectorSize) {
    const uint32_t stored = readLe<uint32_t>(h, gpt::kHeaderCrc);
    std::memset(sector.data() + gpt::kHeaderCrc, 0, 4);
    out.headerCrcOk = crc32Of(sector.data(), headerSize) == stored && readLe<uint64_t>(h, gpt::kMyLba) == lba;
  }
  out.alternateLba = readLe<uint64_t>(h, gpt::kAlternateLba);
  out.entriesLba = readLe<uint64_t>(h, gpt::kEntriesLba);
  out.entryCount = readLe<uint32_t>(h, gpt::kEntryCount);
  out.entrySize = readLe<uint32_t>(h, gpt::kEntrySize);
  out.entriesCrc = readLe<uint32_t>(h, gpt::kEntriesCrc);
  if (headerSize < gpt::kMinHeaderSize || headerSize > sectorSize || out.entrySize < 128 || out.entrySize % 8 ||
      uint64_t(out.entryCount) * out.entrySize > kMaxGptEntryBytes || out.entriesLba == 0 ||
      out.entriesLba > disk.size() / sectorSize) {
    why = "out of range";
    out.headerCrcOk = false;
    return out;
  }
  if (!readGptEntries(disk, sectorSize, out)) {
    why = "its entries cannot be read";
    out.partitions.clear();
    return out;
  }
  out.entriesRead = true;
  why = !out.headerCrcOk ? "header checksum does not match" : !out.entriesCrcOk ? "entry checksum does not match" : "";
  return out;
}

void gptPartitions(const GptHeader& h, std::vector<Partition>& out) {
  out.insert(out.end(), h.partitions.begin(), h.partitions.end());
}

// The GPT at this sector size: the primary header in sector 1 when it and its
// entries verify, else the backup header (at the primary's alternate sector, or
// in the disk's last sector), saying so in notes. When neither verifies, the
// primary's entries are used as they stand, also with a note. False when neither
// header has a GPT signature at this sector size.
bool readGpt(const ByteSource& disk, uint64_t sectorSize, PartitionTable& table) {
  std::string primaryWhy, backupWhy;
  const std::optional<GptHeader> primary = readGptHeader(disk, sectorSize, 1, primaryWhy);
  if (primary && primary->headerCrcOk && primary->entriesCrcOk) {
    gptPartitions(*primary, table.partitions);
    return true;
  }
  const uint64_t lastLba = disk.size() / sectorSize - 1;
  std::optional<GptHeader> backup;
  if (primary && primary->headerCrcOk && primary->alternateLba != 1)
    backup = readGptHeader(disk, sectorSize, primary->alternateLba, backupWhy);
  if (!backup || !backup->headerCrcOk || !backup->entriesCrcOk) {
    backupWhy.clear();
    backup = readGptHeader(disk, sectorSize, lastLba, backupWhy);
  }
  if (!primary && !backup) return false;
  const std::string primaryState = primary ? "damaged (" + primaryWhy + ")" : "missing";
  auto note = [&](std::string text) {
    ZV_DLOG("%s", text);
    table.notes.push_back(std::move(text));
  };
  if (backup && backup->headerCrcOk && backup->entriesCrcOk) {
    note(
        fmt::format("the primary GPT header is {}; the backup header in sector {} is used", primaryState, backup->lba));
    gptPartitions(*backup, table.partitions);
    return true;
  }
  if (primary && primary->entriesRead) {
    note(
        fmt::format("the primary GPT header is {} and the backup header is {}; the primary's entries are used as "
                    "they stand",
                    primaryState, backup ? "damaged (" + backupWhy + ")" : "missing"));
    gptPartitions(*primary, table.partitions);
    return true;
  }
  if (backup && backup->entriesRead) {
    note(
        fmt::format("the primary GPT header is {} and the backup header in sector {} is damaged ({}); the "
                    "backup's entries are used as they stand",
                    primaryState, backup->lba, backupWhy));
    gptPartitions(*backup, table.partitions);
    return true;
  }
  note("GPT header out of range");
  return true;  // a GPT disk all the same, with nothing usable in it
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
  if (gpt) {
    // Images carry no sector size: a header one 512-byte sector in wins, then 4096.
    const uint64_t sectorSize = disk.logicalSectorSize();
    if (readGpt(disk, sectorSize, table) || (sectorSize == kSmallSector && readGpt(disk, kLargeSector, table)))
      table.scheme = PartitionScheme::gpt;
    return table;
  }
  const uint64_t sectorSize = mbrSectorSize(disk, sector);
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
