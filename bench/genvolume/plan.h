// The shape of a generated volume: which record is a directory, who its parent
// is, which files get a second name, and (derived on demand from the seed and
// the record number) every file's names, times, sizes and streams. Nothing
// here depends on cluster positions, so the layout can be computed from it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "genvolume/ntfs_write.h"

namespace zv::genvolume {

inline constexpr uint32_t kRootRecord = 5;
inline constexpr uint32_t kExtendRecord = 11;
inline constexpr uint32_t kFirstUserRecord = 27;
inline constexpr uint32_t kNotDir = UINT32_MAX;

struct Dir {
  uint32_t record = 0;
  uint32_t firstChild = 0;  // children are the records [firstChild, firstChild + childCount)
  uint32_t childCount = 0;
};

// 4 bytes per record for parent and 4 for dirOrdinal: 400 MB at 50 million.
struct Plan {
  uint64_t seed = 0;
  uint32_t records = 0;
  uint32_t recordSize = 1024;
  std::vector<uint32_t> parent;      // per record: ordinal of its parent directory (user records)
  std::vector<uint32_t> dirOrdinal;  // per record: index into dirs, or kNotDir
  std::vector<Dir> dirs;             // in record order; dirs[0] is the root
  // Hard links whose second name lies in directory d: linkRecords[linkStart[d] .. linkStart[d+1]).
  std::vector<uint32_t> linkStart;
  std::vector<uint32_t> linkRecords;
  uint32_t maxDepth = 0;
};

// records: total MFT records, system ones included (at least kFirstUserRecord + 1).
Plan makePlan(uint32_t records, uint64_t seed, uint32_t recordSize);

struct FileSpec {
  bool isDir = false;
  uint32_t parentOrdinal = 0;
  std::u16string name;
  Times times;
  uint32_t attributes = 0;  // $STANDARD_INFORMATION flags
  uint64_t size = 0;        // unnamed $DATA
  bool resident = true;
  uint32_t fragments = 0;  // runs of a non-resident $DATA
  bool hasStream = false;  // a resident "Zone.Identifier" stream
  bool hasLink = false;
  uint32_t linkDirOrdinal = 0;
  std::u16string linkName;

  uint64_t clusters() const { return resident ? 0 : (size + kClusterSize - 1) / kClusterSize; }
  uint64_t allocatedSize() const { return resident ? align8(static_cast<uint32_t>(size)) : clusters() * kClusterSize; }
  uint32_t linkCount() const { return hasLink ? 2 : 1; }
};

inline constexpr std::u16string_view kStreamName = u"Zone.Identifier";
inline constexpr std::string_view kStreamValue = "[ZoneTransfer]\r\nZoneId=3\r\n";

// The description of user record r (kFirstUserRecord <= r < records).
FileSpec specFor(const Plan& plan, uint32_t r);
// The $FILE_NAME a user record has under its primary name or its link name.
FileNameInfo fileNameOf(const Plan& plan, const FileSpec& s, bool link);
uint64_t mix(uint64_t seed, uint64_t r, uint64_t salt);

}  // namespace zv::genvolume
