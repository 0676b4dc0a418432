// The read-and-process pipeline of one volume: the read section fetches records
// from the highest number down and files them in the record table; the processing
// section follows it down, analyses each filed record and releases it. They meet
// through two positions published with release/acquire; the reader stays at most
// kMaxBacklog records ahead, so the buffers alive at once stay bounded.
#pragma once
#include <atomic>
#include <cstdint>

#include "catalogue/start_options.h"
#include "catalogue/store.h"
#include "volume/record_reader.h"
#include "volume/volume_access.h"

namespace zv {

inline constexpr uint32_t kMaxBacklog = 1000;

struct PipelineState {
  std::atomic<uint32_t> readPosition;
  std::atomic<uint32_t> processPosition;
  std::atomic<int32_t> lastPercent{-1};
  uint32_t processedCount = 0;
  uint32_t checkThreshold = 10;
};

// Runs both sections, one on the calling thread and one on a new thread, and
// returns when both have ended.
void runPipeline(VolumeInfo& slot, Volume& volume, RecordTable& table, PipelineState& state,
                 const StartOptions& options);

}  // namespace zv
