// The tree of the catalogue that the treemap lays out: one node per named entry
// and per hard link of the loaded volumes (or of one directory's volume), sized by
// allocated bytes, and the way back from a node to the list's row.
#pragma once
#include <cstdint>
#include <vector>

#include "catalogue/store.h"
#include "filelist/list_rows.h"
#include "filelist/treemap_layout.h"

namespace zv {

struct CatalogueMap {
  TreemapTree tree;
  // Node numbers of each slot start at base[slot] (records, then the slot's hard
  // links); kNoBase for a slot not in the map. With more than one volume the root
  // is a node of its own above the volumes' roots.
  static constexpr uint32_t kNoBase = 0xFFFFFFFF;
  uint32_t base[kVolumeSlots];
  uint32_t links[kVolumeSlots];      // per slot: the node of its first hard link
  uint32_t linkStart[kVolumeSlots];  // per slot: its first hard link in linkRows
  uint32_t linkCount[kVolumeSlots];  // ... and how many it has
  std::vector<ListRow> linkRows;     // the hard links of all slots in turn
  bool topNode = false;              // the root is the node above the volumes

  // The row a node stands for; false for the node above the volumes.
  bool rowOf(uint32_t node, ListRow& row) const;
  // The node of a row (a stream row: its file), -1 when the map does not hold it.
  int64_t nodeOf(const ListRow& row) const;
};

// The map of directory dir of slot (with slot -1: of every loaded volume's root).
// A directory's size is its subtree total (階層下サイズ) and its own clusters; a
// file's its clusters and its streams'; a hard link's its file's. Records whose
// parent lies outside the table, and the root as anyone's child, are left out.
// Throws std::bad_alloc when the memory is missing.
CatalogueMap buildCatalogueMap(const VolumeInfo* slots, int slot, int64_t dir);

}  // namespace zv
