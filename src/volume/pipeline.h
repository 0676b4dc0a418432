// Reading and analysing the records of one volume: a small pool of workers reads
// $MFT from the highest record down in chunks of consecutive records and analyses
// them as it goes.
//
// The records are cut into chunks, taken from the top down; each worker claims the
// next chunk, reads its records in one piece into a buffer of its own (the bytes
// stay in the core that analyses them), applies their fix-ups, and analyses those
// in use from the highest down into its own arena and into the entries of those
// records (records do not touch each other's entries before linking). What the
// record-by-record fetch would have met on the way (damaged records, unreadable
// ones) the worker notes for its chunk. Chunks are committed strictly in order
// under one lock: the read and process positions, the progress, the memory probe,
// the notes' debug-log lines and failure reports (with their caps), and the
// debug-log lines the workers held back per chunk advance exactly as if one thread
// had fetched and analysed every record from the top down.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "catalogue/load_options.h"
#include "catalogue/store.h"
#include "volume/volume_access.h"

namespace zv {

inline constexpr uint32_t kMaxChunkRecords = 256;  // records per chunk of the pool, at most

// Analysis workers for a volume of `records` records: one per kRecordsPerWorker
// records, as kv::analysisThreads decides.
inline constexpr uint32_t kRecordsPerWorker = 4096;
uint32_t analysisWorkers(uint32_t records);

// The calling thread as the debug log names it.
unsigned logThreadId();

struct PipelineState {
  // Records from here up have been read, and analysed; both fall to 0 at the end.
  std::atomic<uint32_t> readPosition;
  std::atomic<uint32_t> processPosition;
  std::atomic<int32_t> lastPercent{-1};
  std::mutex progressMutex;  // one progress report at a time, in order
  uint32_t processedCount = 0;
  uint32_t checkThreshold = 10;
  LoadSinks sinks;            // progress and failures go here
  uint32_t workers = 1;       // 1 while a trace or result file is written
  uint32_t chunkRecords = 1;  // set by runPipeline
};

// Runs the pool (the calling thread is one of its workers) and returns when every
// worker has ended.
void runPipeline(VolumeInfo& slot, Volume& volume, PipelineState& state, const LoadOptions& options);

}  // namespace zv
