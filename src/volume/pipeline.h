// The read-and-process pipeline of one volume: the read section fetches records
// from the highest number down and files them in the record table; the processing
// section follows it down, analyses each filed record and releases it. They meet
// through two positions published with release/acquire; the reader stays at most
// kMaxBacklog records ahead, so the buffers alive at once stay bounded. Neither
// section waits without an end condition: the reader waits only while it is far
// ahead (the processor then has work), the processor only while the reader has not
// reached its record, and each section's end (also after a stop) publishes its
// position 0 and wakes the other.
//
// The processing section is a small pool of analysis workers. The records are cut
// into chunks of consecutive numbers, taken from the top down; each worker claims
// the next chunk, analyses its records from the highest down into its own arena and
// into the entries of those records (records do not touch each other's entries
// before linking), and hands the chunk in. Chunks are committed strictly in order
// under one lock: the process position, the analysed count, the progress and the
// debug-log lines the workers held back per chunk advance exactly as if one thread
// had analysed every record from the top down.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "catalogue/load_options.h"
#include "catalogue/store.h"
#include "volume/record_reader.h"
#include "volume/volume_access.h"

namespace zv {

inline constexpr uint32_t kMaxBacklog = 1000;

// A section that must wait sleeps on the other's position (atomic wait) and says
// how far the other must get before it is worth waking: the other notifies only
// then, so neither thread pays a wake-up per record.
inline constexpr uint32_t kReaderResume = 256;  // a throttled reader resumes this close to the processor
inline constexpr uint32_t kMaxChunkRecords = 256;  // records per chunk of the analysis, at most

// Analysis workers for one volume: the cores this process may run on, at most 8,
// unless analysisWorkersOverride (tests, benchmarks) names a count.
uint32_t analysisWorkers();
inline std::atomic<uint32_t> analysisWorkersOverride{0};

struct PipelineState {
  std::atomic<uint32_t> readPosition;
  std::atomic<uint32_t> processPosition;
  // Every record from here up has been analysed and let go (unlike the process
  // position, it does not drop to 0 at a stop): the reader reads over run room
  // only below it.
  std::atomic<uint32_t> releasedPosition{UINT32_MAX};
  std::atomic<int32_t> lastPercent{-1};
  std::mutex progressMutex;  // one progress report at a time, in order
  uint32_t processedCount = 0;
  uint32_t checkThreshold = 10;
  LoadSinks sinks;  // progress and failures go here
  uint32_t workers = 1;  // analysis workers; 1 while a trace or result file is written
  // Records per chunk of the analysis (set by runPipeline).
  uint32_t chunkRecords = 1;
  // Wake-ups. Workers waiting for the reader count themselves here; the reader
  // wakes them all when it has read a whole further chunk, and at its end.
  std::atomic<uint32_t> processorWaiters{0};
  // The reader's wake-up threshold. kNoWaiter (0) wakes only at the processing
  // section's end, whose final position 0 always notifies.
  static constexpr uint32_t kNoWaiter = 0;
  std::atomic<uint32_t> readerWaitsFor{kNoWaiter};  // processor notifies when processPosition <= this
};

// Runs both sections, one on the calling thread and one on a new thread, and
// returns when both have ended.
void runPipeline(VolumeInfo& slot, Volume& volume, RecordTable& table, PipelineState& state,
                 const LoadOptions& options);

}  // namespace zv
