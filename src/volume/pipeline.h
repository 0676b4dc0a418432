// The read-and-process pipeline of one volume: the read section fetches records
// from the highest number down and files them in the record table; the processing
// section follows it down, analyses each filed record and releases it. They meet
// through two positions published with release/acquire; the reader stays at most
// kMaxBacklog records ahead, so the buffers alive at once stay bounded. Neither
// section waits without an end condition: the reader waits only while it is far
// ahead (the processor then has work), the processor only while the reader has not
// reached its record, and each section's end (also after a stop) publishes its
// position 0 and wakes the other.
#pragma once
#include <atomic>
#include <cstdint>

#include "catalogue/load_options.h"
#include "catalogue/store.h"
#include "volume/record_reader.h"
#include "volume/volume_access.h"

namespace zv {

inline constexpr uint32_t kMaxBacklog = 1000;

// A section that must wait sleeps on the other's position (atomic wait) and says
// how far the other must get before it is worth waking: the other notifies only
// then, so neither thread pays a wake-up per record.
inline constexpr uint32_t kProcessorBatch = 256;  // records the reader gets ahead before waking the processor
inline constexpr uint32_t kReaderResume = 256;    // a throttled reader resumes this close to the processor

struct PipelineState {
  std::atomic<uint32_t> readPosition;
  std::atomic<uint32_t> processPosition;
  std::atomic<int32_t> lastPercent{-1};
  uint32_t processedCount = 0;
  uint32_t checkThreshold = 10;
  LoadSinks sinks;  // progress and failures go here
  // Wake-up thresholds. kNoWaiter (0) wakes only at the other section's end,
  // whose final position 0 always notifies.
  static constexpr uint32_t kNoWaiter = 0;
  std::atomic<uint32_t> processorWaitsFor{kNoWaiter};  // reader notifies when readPosition <= this
  std::atomic<uint32_t> readerWaitsFor{kNoWaiter};     // processor notifies when processPosition <= this
};

// Runs both sections, one on the calling thread and one on a new thread, and
// returns when both have ended.
void runPipeline(VolumeInfo& slot, Volume& volume, RecordTable& table, PipelineState& state,
                 const LoadOptions& options);

}  // namespace zv
