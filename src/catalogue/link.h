// Record linking: a file whose attributes did not fit into one MFT record has a
// base record with an attribute list and extension records holding the rest.
// connectMFT moves that rest (further names, further extents of the unnamed $DATA,
// extents of named streams) into the base entry, so each file is listed once with
// its whole run list, cluster count and size. joinCluster coalesces adjacent runs.
#pragma once
#include "catalogue/store.h"

namespace zv {

// Walks every entry's attribute-list references in index order and joins the
// pieces they name into that entry; allocates from slot.arena. References to a
// record outside the table, to the entry itself or to a record whose baseRecord
// is not the entry (not its extension record) are skipped, the last with a
// debug-log line. Gathered references
// get the handled mark (bit 0 of typeCode); extension records left behind have no
// name, MOVED runs and a cluster count of 0.
void connectMFT(VolumeInfo& slot);

// Merges each run into its predecessor where the predecessor ends at its start
// (32-bit arithmetic), in place. Null, an empty list and MOVED are left as they
// are. runs must otherwise be an arena list of the slot (never a read-only list).
void joinCluster(const ClusterRun* runs);

}  // namespace zv
