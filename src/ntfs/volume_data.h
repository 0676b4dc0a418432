// The 96-byte volume geometry record (the layout Windows publishes as
// NTFS_VOLUME_DATA_BUFFER), computed on Linux from the boot sector, the $MFT record
// and $Bitmap. A byte copy of it is kept per volume.
#pragma once
#include <cstdint>

namespace zv {

struct NtfsVolumeData {
  int64_t VolumeSerialNumber;             // 0x00 boot sector serial number
  int64_t NumberSectors;                  // 0x08 sectors in the volume
  int64_t TotalClusters;                  // 0x10 clusters in the volume
  int64_t FreeClusters;                   // 0x18 clear bits of $Bitmap
  int64_t TotalReserved;                  // 0x20 reserved clusters (0 on Linux)
  uint32_t BytesPerSector;                // 0x28
  uint32_t BytesPerCluster;               // 0x2C
  uint32_t BytesPerFileRecordSegment;     // 0x30 MFT record size
  uint32_t ClustersPerFileRecordSegment;  // 0x34 0 when a record is smaller than a cluster
  int64_t MftValidDataLength;             // 0x38 $MFT's initialised $DATA length
  int64_t MftStartLcn;                    // 0x40
  int64_t Mft2StartLcn;                   // 0x48 $MFTMirr
  int64_t MftZoneStart;                   // 0x50 (0 on Linux: not on disk)
  int64_t MftZoneEnd;                     // 0x58
};
static_assert(sizeof(NtfsVolumeData) == 96);

}  // namespace zv
