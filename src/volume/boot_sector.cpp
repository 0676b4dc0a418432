/*
 * Turns the first sector of a volume into checked geometry. Each check builds on the earlier ones:
 * the sector size scales the cluster, the cluster size can scale the file record, and the cluster
 * count bounds where $MFT may start. The first check that fails sets the reason and ends the
 * parse.
 */
#include "volume/boot_sector.h"

#include <cstring>

namespace zv {

using ntfs::readLe;
namespace boot = ntfs::boot;

namespace {
bool powerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }
}  // namespace

bool looksLikeNtfsBootSector(ntfs::Bytes sector) {
  return sector.size() >= boot::kSize && std::memcmp(sector.data() + boot::kOemId, "NTFS    ", 8) == 0;
}

bool parseBootSector(ntfs::Bytes sector, BootSector& out, std::string& reason) {
  if (!looksLikeNtfsBootSector(sector)) {
    reason = "no NTFS boot sector";
    return false;
  }
  // Filled locally and copied to out at the end, so a failed parse leaves the caller's struct
  // untouched.
  BootSector b;
  b.bytesPerSector = readLe<uint16_t>(sector, boot::kBytesPerSector);
  if (!powerOfTwo(b.bytesPerSector) || b.bytesPerSector < 256 || b.bytesPerSector > 4096) {
    reason = "sector size out of range";
    return false;
  }
  // Sectors per cluster: 1..128 as it stands, above 0x80 the power 2^(256 - v).
  const uint8_t spc = readLe<uint8_t>(sector, boot::kSectorsPerCluster);
  uint64_t cluster = 0;
  if (spc > 0x80) {
    const unsigned shift = 256u - spc;
    // Byte 0xF8 gives shift 8, so 512-byte sectors make 128 KiB clusters. Byte 0x81 would give
    // 127, more than a 64-bit shift allows.
    if (shift <= 21) cluster = uint64_t(b.bytesPerSector) << shift;  // beyond 2^21 it is too large anyway
    else cluster = uint64_t(kMaxClusterSize) * 2;
  } else if (powerOfTwo(spc)) {
    cluster = uint64_t(b.bytesPerSector) * spc;
  }
  if (cluster == 0 || cluster > kMaxClusterSize) {
    reason = "cluster size out of range";
    return false;
  }
  b.bytesPerCluster = uint32_t(cluster);
  // Clusters per record: positive counts clusters, negative is 2^-v bytes.
  const int8_t cpr = readLe<int8_t>(sector, boot::kClustersPerRecord);
  // A byte of -10 gives 1024-byte records; 0 or anything below -31 leaves 0 here, which powerOfTwo
  // refuses.
  uint64_t record = 0;
  if (cpr > 0) record = cluster * uint64_t(cpr);
  else if (cpr < 0 && -cpr <= 31) record = uint64_t(1) << -cpr;
  if (!powerOfTwo(record) || record < kMinRecordSize || record > kMaxRecordSize || record < b.bytesPerSector) {
    reason = "record size out of range";
    return false;
  }
  b.bytesPerRecord = uint32_t(record);
  b.totalSectors = readLe<uint64_t>(sector, boot::kTotalSectors);
  const uint64_t sectorsPerCluster = cluster / b.bytesPerSector;
  // Bytes of the volume must fit 63 bits (file offsets are signed).
  if (b.totalSectors > (uint64_t(1) << 62) / b.bytesPerSector || b.totalSectors < sectorsPerCluster) {
    reason = "volume size out of range";
    return false;
  }
  // Rounds down, leaving out a partial last cluster; the check above ensures at least one.
  b.totalClusters = b.totalSectors / sectorsPerCluster;
  b.mftLcn = readLe<uint64_t>(sector, boot::kMftLcn);
  b.mftMirrLcn = readLe<uint64_t>(sector, boot::kMftMirrLcn);
  // The first test keeps the subtraction from wrapping; the second needs room for one whole
  // record.
  if (b.mftLcn >= b.totalClusters || (b.totalClusters - b.mftLcn) * uint64_t(b.bytesPerCluster) < b.bytesPerRecord) {
    reason = "$MFT outside the volume";
    return false;
  }
  b.serialNumber = readLe<uint64_t>(sector, boot::kSerialNumber);
  out = b;
  return true;
}

}  // namespace zv
