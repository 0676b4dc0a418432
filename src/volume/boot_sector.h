// The NTFS boot sector: its fields checked and turned into the volume's geometry.
#pragma once
#include <cstdint>
#include <string>

#include "ntfs/ondisk.h"

namespace zv {

struct BootSector {
  uint32_t bytesPerSector = 0;
  uint32_t bytesPerCluster = 0;
  uint32_t bytesPerRecord = 0;
  uint64_t totalSectors = 0;  // sectors of the volume (the backup boot sector excluded)
  uint64_t totalClusters = 0;
  uint64_t mftLcn = 0;
  uint64_t mftMirrLcn = 0;
  uint64_t serialNumber = 0;
};

// Largest cluster NTFS formats (2 MiB, sectors-per-cluster byte 0xF4 with
// 512-byte sectors).
inline constexpr uint32_t kMaxClusterSize = 2u << 20;
inline constexpr uint32_t kMinRecordSize = 256;
inline constexpr uint32_t kMaxRecordSize = 65536;

// True when the sector starts like an NTFS boot sector (the OEM id "NTFS    ").
bool looksLikeNtfsBootSector(ntfs::Bytes sector);

// Parses and checks the first 512 bytes of a volume. False with a short reason:
// not NTFS, a sector, cluster or record size out of range, an empty volume, or
// $MFT outside the volume.
bool parseBootSector(ntfs::Bytes sector, BootSector& out, std::string& reason);

}  // namespace zv
