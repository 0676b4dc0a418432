// The process's one pool of worker threads, and the one place that decides how
// many threads a piece of work uses.
//
// A job is fn(i) for every i in [0, count). The calling thread works on its own
// job too and returns when every index has run, so a job finishes even when no
// worker is free, and a job may start another job (from fn) without a deadlock.
// Jobs from several threads at once (the file list on the interface thread, a
// load on its own thread) share the workers; the pool starts a worker when a job
// asks for more helpers than are idle, up to kMaxPoolWorkers, and keeps it for
// later jobs. The first exception an fn throws is thrown to the caller once every
// index taken has ended; indices not yet taken then do not run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kv {

// Workers the pool keeps at most (the threads of concurrent and nested jobs together).
inline constexpr unsigned kMaxPoolWorkers = 128;

// Runs fn(i) for every i in [0, count) on up to `threads` threads, the calling
// one among them. Indices are handed out in increasing order. A worker that
// cannot be started leaves its share to the others.
void runParts(size_t count, unsigned threads, const std::function<void(size_t)>& fn);

// The knobs of the thread counts. Tests and benchmarks set them to reach the
// parallel paths with small inputs or to compare one thread with many.
struct ThreadConfig {
  // Threads of every job, the calling one included; 0: decided from the cores
  // this process may run on (see listThreads, partThreads, analysisThreads).
  unsigned threads = 0;
  // The file list sorts lists of fewer rows on the calling thread alone: for
  // them the pool costs more than it saves.
  size_t listParallelRows = 50000;
  // Entries of a table per part of a walk after reading.
  uint32_t partEntries = 65536;
};
ThreadConfig threadConfig();
void setThreadConfig(const ThreadConfig& config);

// Sets a configuration for a scope and puts back the one before.
class ScopedThreadConfig {
 public:
  explicit ScopedThreadConfig(const ThreadConfig& config) : before_(threadConfig()) { setThreadConfig(config); }
  ~ScopedThreadConfig() { setThreadConfig(before_); }
  ScopedThreadConfig(const ScopedThreadConfig&) = delete;
  ScopedThreadConfig& operator=(const ScopedThreadConfig&) = delete;

 private:
  ThreadConfig before_;
};

// Threads of the file list's scans and sorts: the usable cores, at most 64.
unsigned listThreads();
// Threads of the walks over a whole entry table after reading: the usable cores,
// at most 8.
unsigned partThreads();
// Workers that read and analyse a volume of `records` records: one per
// recordsPerWorker records (a worker costs a thread and a block of memory, as
// much as decoding a few thousand records), at least 1, at most partThreads().
// A configured thread count is taken as it is, at most 64.
unsigned analysisThreads(uint32_t records, uint32_t recordsPerWorker);

// fn(i) for every i in [0, count) on listThreads() threads.
inline void parallelFor(size_t count, const std::function<void(size_t)>& fn) { runParts(count, listThreads(), fn); }

}  // namespace kv
