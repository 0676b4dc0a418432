// Completion of a volume's catalogue after reading (modifyMFT). Its steps, in the
// order they run, by the names the code uses for them:
//   record linking     extension records give their attributes to their base
//                      record (connectMFT, link.h; only with options.joinRecords)
//   run joining        adjacent runs of every run list are coalesced (joinCluster;
//                      only with options.joinClusters)
//   cleanup            moved run lists and empty sub-entry arrays go; the only
//                      step that ends early at a stop
//   catalogue dump     the result2 file (result2.h; only with options.writeResult2)
//   deleted records    (read with options.readDeleted) each deleted name keeps its
//                      parent while that record still holds the directory, else it
//                      goes to the $OrphanFiles folder made here; cycles of deleted
//                      folders are cut there (placeDeletedRecords)
//   extension check    an extension record left holding something after the
//                      linking is logged and counts as a base record from then
//                      on; every attribute list goes
//   root path          the root's own path text: C:\ for the drive letter "C:", a
//                      single backslash for a volume named by a path
//   directory paths    every named directory gets its full path (setDirectoryAll)
//   hard-link copies   a further name takes its file's size, time and clusters
//   management marks   the metadata files, the system folders and $Extend's subtree
//   cluster-count check  stored cluster counts against the run lists (logged)
#pragma once
#include <cstdint>
#include <string>

#include "catalogue/load_options.h"
#include "catalogue/store.h"

namespace zv {

// Limits of a directory path. A chain of parents deeper than kMaxPathDepth levels
// or a path longer than kMaxPathLength code units (the longest path Windows
// allows) is cut there: the entry at the cut is placed directly under the root.
// The same bound of 256 levels holds for the directory totals.
inline constexpr uint32_t kMaxPathDepth = 256;
inline constexpr size_t kMaxPathLength = 32767;

// Runs the completion steps above in their order and reports progress 9000..10000
// for slot.slotIndex. Called once per volume after its reading succeeded. Only the
// cleanup step looks at stopRequested.
void modifyMFT(VolumeInfo& slot, const LoadOptions& options);

// Gives every named directory entry its dirPath (entry 5 must hold the root text).
// The entries must hold no attribute lists any more (the field is shared).
void setDirectoryAll(VolumeInfo& slot);

// The full path of entry index (an arena string, or "" for an index outside the
// table, a nameless entry or the root without its text), stored as dirPath of the
// entry and of every entry on the way up that had none. Built without recursion:
// the chain is walked up to the first entry that has a path. An entry whose
// parent lies outside the table, has no name, or closes a cycle is treated as
// lying directly under the root (one debug-log line each, capped per call of
// setDirectoryAll); so is an entry past the depth or length limit.
const char16_t* setDirectory(uint32_t index, VolumeInfo& slot);

// The path from the root down to entry index, each name preceded by a backslash;
// at most 100 names, "" for the root. Nothing is stored (used by the dump).
std::u16string makeDirectory(uint32_t index, uint32_t count, const MftEntry* entries);

}  // namespace zv
