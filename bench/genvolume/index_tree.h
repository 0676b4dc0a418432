// A $I30 index as NTFS stores it: a B-tree whose top node is the resident
// $INDEX_ROOT value and whose other nodes are INDX blocks in $INDEX_ALLOCATION.
// Keys are $FILE_NAME values; the caller sorts them in collation order.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zv::genvolume {

struct IndexKey {
  uint64_t fileRef = 0;
  std::vector<std::byte> value;  // the $FILE_NAME value
};

struct BuiltIndex {
  std::vector<std::byte> root;  // the $INDEX_ROOT value
  bool large = false;           // has INDX blocks
  uint32_t blockCount = 0;
  uint32_t blockLevels = 0;       // levels of INDX blocks below the root
  std::vector<std::byte> blocks;  // blockCount INDX blocks with fix-ups applied, VCN order
};

// Bytes of the $INDEX_ROOT value, header included, that a node with these
// entries needs: 32 + the entries + the end entry.
inline constexpr uint32_t kIndexRootHeader = 32;

// rootCapacity: room for the whole $INDEX_ROOT value in the record.
// With writeBlocks false only blockCount (and large) are filled in.
// indexedType: 0x30 for $I30; collation 1 (file names).
BuiltIndex buildIndex(std::span<const IndexKey> sortedKeys, uint32_t rootCapacity, bool writeBlocks);

// An $INDEX_ROOT value with no entries, for view indexes ($SDH, $SII, $O, $Q, $R).
std::vector<std::byte> emptyViewIndexRoot(uint32_t collationRule);

}  // namespace zv::genvolume
