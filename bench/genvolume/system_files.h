// The metadata files of records 0 to 26 and the fixed tables they hold:
// boot sector, $AttrDef, $UpCase, the index keys of the root's system entries.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "genvolume/index_tree.h"
#include "genvolume/ntfs_write.h"

namespace zv::genvolume {

// Where everything lies, in clusters. Computed once by the volume writer.
struct VolumeLayout {
  uint32_t recordSize = 1024;
  uint32_t records = 0;
  uint64_t nrClusters = 0;  // the volume, the backup boot sector's partial cluster excluded
  uint64_t serial = 0;
  uint64_t mirrLcn = 0, mirrClusters = 0;
  uint64_t logLcn = 0, logClusters = 0;
  uint64_t attrDefLcn = 0;
  uint64_t upcaseLcn = 0;
  std::vector<Run> mftRuns;  // two extents
  uint64_t mftBitmapLcn = 0, mftBitmapClusters = 0, mftBitmapBytes = 0;
  uint64_t bitmapLcn = 0, bitmapClusters = 0, bitmapBytes = 0;
  Times times;  // of every system file

  uint32_t mirrorRecords() const { return 4; }
  uint64_t mftBytes() const { return uint64_t{records} * recordSize; }
};

inline constexpr uint32_t kBootClusters = 2;
inline constexpr uint32_t kLogFileBytes = 4u << 20;
inline constexpr uint32_t kAttrDefBytes = 2560;
inline constexpr uint32_t kUpcaseBytes = 131072;
inline constexpr std::u16string_view kVolumeLabel = u"ZorvikBench";

std::vector<std::byte> bootSector(const VolumeLayout& l);
std::vector<std::byte> attrDefTable();
std::vector<std::byte> upcaseData();

// Index keys of the system files listed in the root, "." included.
std::vector<IndexKey> rootSystemKeys(const VolumeLayout& l);

// Writes records 0..26 except the root directory (5) into recs (27 records).
// Record 11 ($Extend) gets its small resident index.
void writeSystemRecords(const VolumeLayout& l, std::byte* recs);

// $FILE_NAME and $STANDARD_INFORMATION flags of the system files.
inline constexpr uint32_t kSystemFlags = kFaHidden | kFaSystem;

}  // namespace zv::genvolume
