// Reading one volume into its catalogue slot: open, check, geometry, cluster
// limit, tables, then the single-record dump or the two-thread pipeline.
#pragma once
#include <memory>

#include "catalogue/start_options.h"
#include "catalogue/store.h"

namespace zv {

class Volume;

// True when the volume was read and loading was not stopped; false after a
// reported failure (message box) or a stop.
bool ProcessVolume(VolumeInfo& slot, const StartOptions& options);

// The same steps over a volume that is already open (an in-memory volume for
// tests and fuzzing); the volume is closed before it returns.
bool ProcessVolumeOn(VolumeInfo& slot, std::unique_ptr<Volume> volume, const StartOptions& options);

// Volumes of 2^31 clusters or more are refused: cluster figures are 32-bit.
inline constexpr int64_t kMaxClusters = 0x7FFFFFFF;

}  // namespace zv
