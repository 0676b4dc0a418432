// Run lists as stored in the catalogue: joining, summing and cluster accounting.
#pragma once
#include <cstdint>

#include "catalogue/store.h"

namespace zv {

// A list holding the runs of first and then those of second (an arena copy), or
// second itself when first is null. The inputs are left untouched.
const ClusterRun* appendCluster(const ClusterRun* first, const ClusterRun* second, kv::allocfixeddata& arena);

struct RunStats {
  uint32_t count = 0;
  uint32_t sum = 0;       // 32-bit sum of the lengths
  int64_t firstLcn = -1;  // start of the first run, -1 when none
};
RunStats runListStats(const ClusterRun* runs);

// Clusters of an entry (subIndex < 0) or of one of its sub-entries; a hard link
// counts the clusters of the file it names.
uint32_t entryClusterSum(const MftEntry* entries, uint32_t record, int subIndex);

// Per-directory totals of one slot (built once) and of every slot in use.
void calcUsedCluster1(VolumeInfo& slot);
void calcUsedCluster(VolumeInfo* slots);

}  // namespace zv
