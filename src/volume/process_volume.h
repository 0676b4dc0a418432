// Reading one volume into its catalogue slot: open, check, geometry, cluster
// limit, then the single-record dump of the batch run, or the entry table and
// the pool of chunk workers that reads and analyses every record (pipeline.h).
#pragma once
#include <memory>

#include "catalogue/load_options.h"
#include "catalogue/store.h"

namespace zv {

class Volume;

// True when the volume was read and loading was not stopped; false after a
// failure (reported through options.sinks) or a stop.
bool ProcessVolume(VolumeInfo& slot, const LoadOptions& options);

// The same steps over a volume that is already open (an in-memory volume for
// tests and fuzzing); the volume is closed before it returns.
bool ProcessVolumeOn(VolumeInfo& slot, std::unique_ptr<Volume> volume, const LoadOptions& options);

// Volumes of 2^31 clusters or more are refused: cluster figures are 32-bit.
inline constexpr int64_t kMaxClusters = 0x7FFFFFFF;

}  // namespace zv
