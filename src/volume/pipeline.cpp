#include "volume/pipeline.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/format.h"
#include "kvlib/profiler.h"
#include "kvlib/ticks.h"
#include "kvlib/trace.h"

namespace zv {

namespace {

constexpr size_t kMemoryProbeBytes = 10485760;  // 10 MiB, every kMemoryProbeEvery fetches
constexpr uint32_t kMemoryProbeEvery = 5000;
constexpr uint32_t kMaxFailureLines = 100;  // debug-log lines for skipped records per volume

double wallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

unsigned threadId() { return static_cast<unsigned>(pthread_self()); }

// Positions are published with sequential consistency against the other section's
// wake-up threshold: either the waiter sees the new position before it sleeps, or
// the publisher sees the threshold and wakes it.
// Waiting workers each wait for the rest of one chunk, so the reader wakes them
// only when a further chunk has been read whole, and at its end (position 0).
// wholeChunks is the reader's count of chunks read whole so far.
void publishReadPosition(PipelineState& st, uint32_t r, uint32_t entryCount, uint32_t& wholeChunks) {
  st.readPosition.store(r);
  const uint32_t whole = r == 0 ? UINT32_MAX : (entryCount - std::min(r, entryCount)) / st.chunkRecords;
  if (whole == wholeChunks) return;
  wholeChunks = whole;
  if (st.processorWaiters.load() != 0) st.readPosition.notify_all();
}

void publishProcessPosition(PipelineState& st, uint32_t c) {
  st.processPosition.store(c);
  if (c <= st.readerWaitsFor.load()) st.processPosition.notify_one();
}

struct ThreadTimes {
  timeval system{}, user{};
};

void addTime(timeval& sum, const timeval& t) {
  sum.tv_sec += t.tv_sec;
  sum.tv_usec += t.tv_usec;
  if (sum.tv_usec >= 1000000) {
    sum.tv_sec += 1;
    sum.tv_usec -= 1000000;
  }
}

// Adds the calling thread's system and user time to sum.
void addThreadTimes(ThreadTimes& sum) {
  rusage ru{};
  if (getrusage(RUSAGE_THREAD, &ru) != 0) return;
  addTime(sum.system, ru.ru_stime);
  addTime(sum.user, ru.ru_utime);
}

// Debug-logs system and user time as mm:ss.mmm.
void logTimes(const char* name, const ThreadTimes& times) {
  rusage ru{};
  ru.ru_stime = times.system;
  ru.ru_utime = times.user;
  auto parts = [](const timeval& t, int& m, int& s, int& ms) {
    m = int(t.tv_sec / 60 % 60);
    s = int(t.tv_sec % 60);
    ms = int(t.tv_usec / 1000);
  };
  int km, ks, kms, um, us, ums;
  parts(ru.ru_stime, km, ks, kms);
  parts(ru.ru_utime, um, us, ums);
  ZV_DLOG("%s kerneltime %02d:%02d.%03d usertime %02d:%02d.%03d ", name, km, ks, kms, um, us, ums);
}

// Debug-logs the calling thread's system and user time.
void logThreadTimes(const char* name) {
  ThreadTimes t;
  addThreadTimes(t);
  logTimes(name, t);
}

// Shared by both sections: records passed by the processor plus those passed by
// the reader, out of twice the record count. Taken under a lock, so the values
// queued never go backwards (both positions only fall).
void progressReport(VolumeInfo& slot, PipelineState& st) {
  std::lock_guard lock(st.progressMutex);
  const uint64_t total = 2ull * slot.entryCount;
  const uint64_t done = total - st.processPosition.load(std::memory_order_acquire) -
                        st.readPosition.load(std::memory_order_acquire);
  const int32_t percent = total ? int32_t(double(done) / double(total) * 100.0) : 0;
  if (st.lastPercent.exchange(percent) == percent) return;
  if (st.sinks.progress) st.sinks.progress->reading(slot, done, total, percent);
}

void readSection(VolumeInfo& slot, Volume& volume, RecordTable& table, PipelineState& st,
                 const LoadOptions& options) {
  const double wallStart = wallSeconds();
  ZV_DLOG("readthread=%x ", threadId());
  const uint64_t start = kv::GetTickCount2();
  uint64_t waiting = 0;
  uint32_t k = 0;
  uint32_t failures = 0;
  uint32_t wholeChunks = 0;
  uint32_t c = options.readStartRecord != -1 ? uint32_t(options.readStartRecord) : slot.entryCount - 1;
  // A start past the table would only fetch numbers that are never filed.
  if (c >= slot.entryCount) c = slot.entryCount - 1;
  for (;;) {
    if (stopRequested.load()) {
      ZV_DLOG("section1STOP ");
      break;
    }
    if (k % st.checkThreshold == 0) progressReport(slot, st);
    if (k % kMemoryProbeEvery == 0) {
      void* probe = std::malloc(kMemoryProbeBytes);
      if (!probe) {
        stopRequested = true;
        st.sinks.reportFailure(slot, {LoadFailure::Kind::NoMemory, {}, kMemoryProbeBytes});
        break;
      }
      std::free(probe);
    }
    ++k;
    LoadFailure failure{};
    int64_t r = readMFTOnly(volume, c, slot.ntfsData, table, failure);
    if (r == -1 && failure.kind == LoadFailure::Kind::RecordUnreadable && failure.count == kNoRecordBelow) {
      // Nothing in use at or below c: nothing is left to read.
      r = 0;
    } else if (r == -1) {
      // Only the first unreadable record is reported; memory running out always is.
      if (failures == 0 || failure.kind == LoadFailure::Kind::NoMemory) st.sinks.reportFailure(slot, failure);
      // A record that cannot be read (a bad sector, an image cut short) loses only
      // that record: the user is told once, the rest is debug-logged, and reading
      // goes on below it (the records between it and c are not in use). Nothing was
      // filed there, so the processor may pass it.
      const uint32_t lost =
          failure.kind == LoadFailure::Kind::RecordUnreadable && failure.count <= c ? uint32_t(failure.count) : c;
      if (failures++ < kMaxFailureLines) ZV_DLOG("%u: get mft error, record skipped", lost);
      r = lost;
    }
    publishReadPosition(st, uint32_t(r), slot.entryCount, wholeChunks);
    if (c == 0 || r == 0) break;
    if (uint64_t(r) < c) c = uint32_t(r);
    if (uint64_t(r) + kMaxBacklog < st.processPosition.load()) {
      // Far ahead: sleep until the processor is within kReaderResume records.
      const uint64_t t = kv::GetTickCount2();
      st.readerWaitsFor.store(uint32_t(r) + kReaderResume);
      for (uint32_t pp; (pp = st.processPosition.load()) > uint32_t(r) + kReaderResume && !stopRequested.load();)
        st.processPosition.wait(pp);
      st.readerWaitsFor.store(PipelineState::kNoWaiter);
      waiting += kv::GetTickCount2() - t;
    }
    --c;
    if (stopRequested.load()) {
      ZV_DLOG("section1STOP ");
      break;
    }
  }
  if (failures) ZV_DLOG("%u records could not be read", failures);
  // A stopped load is released whole, so its count does not matter. The records of
  // $MFT that could not be reached are in the count already (ProcessVolumeOn).
  slot.unreadRecords += failures + volume.damagedRecords();
  const uint64_t elapsed = kv::GetTickCount2() - start;
  slot.readTime = double(elapsed) / kv::kTicksPerSecond;
  slot.readSleepTime = double(waiting) / kv::kTicksPerSecond;
  ZV_DLOG("処理待時間=%d ", int32_t(waiting));
  ZV_DLOG("read=%f秒 ", double(elapsed - waiting) / kv::kTicksPerSecond);
  ZV_DLOG("omptime=%f ", wallSeconds() - wallStart);
  publishReadPosition(st, 0, slot.entryCount, wholeChunks);
  ZV_DLOG("read end ----\n");
  logThreadTimes("read");
  ZV_DLOG("section1End ");
}

// The processing section's pool (see pipeline.h). Chunk k holds the records from
// top(k) down to bottom(k); chunk 0 starts at the highest record.
struct AnalysisPool {
  AnalysisPool(VolumeInfo& s, Volume& v, RecordTable& t, PipelineState& p)
      : slot(s), volume(v), table(t), st(p), chunk(p.chunkRecords),
        chunks(uint32_t((uint64_t(s.entryCount) + p.chunkRecords - 1) / p.chunkRecords)),
        capture(p.workers > 1 && kv::debugLogActive()),
        handedIn(new uint32_t[chunks]()),
        logs(capture ? new std::string[chunks] : nullptr) {}

  uint32_t top(uint32_t k) const { return uint32_t(slot.entryCount - 1 - uint64_t(k) * chunk); }
  uint32_t bottom(uint32_t k) const { return top(k) >= chunk - 1 ? top(k) - (chunk - 1) : 0; }

  // Logs a stop line once for the whole pool.
  void logStop(std::atomic<bool>& logged, const char* line) {
    if (!logged.exchange(true)) ZV_DLOG("%s", line);
  }

  // A worker hands in chunk k with the count of records it analysed there. The
  // chunks handed in without a gap above them are committed from the top down:
  // their held-back log lines are written, the process position moves to their
  // bottom, and a progress check is made wherever the count of analysed records
  // passes a multiple of checkThreshold (as one thread checks before every
  // checkThreshold-th record). A worker that stopped ends the section's positions:
  // the process position drops to 0 at once, which also wakes a throttled reader.
  void handIn(uint32_t k, uint32_t count, bool stopped) {
    std::lock_guard lock(commitMutex);
    handedIn[k] = count + 1;
    analysedTotal += count;
    while (committed < chunks && handedIn[committed] != 0) {
      const uint32_t j = committed++;
      if (capture) {
        kv::dwputCaptured(logs[j]);
        std::string().swap(logs[j]);
      }
      if (ended) continue;
      const uint32_t before = analysedCommitted;
      analysedCommitted += handedIn[j] - 1;
      publishProcessPosition(st, bottom(j));
      const uint32_t t = st.checkThreshold;
      if (analysedCommitted > before && (before % t == 0 || before / t != (analysedCommitted - 1) / t))
        progressReport(slot, st);
    }
    if (stopped && !ended) {
      ended = true;
      publishProcessPosition(st, 0);
    }
  }

  VolumeInfo& slot;
  Volume& volume;
  RecordTable& table;
  PipelineState& st;
  const uint32_t chunk;
  const uint32_t chunks;
  const bool capture;  // workers hold back their debug-log lines per chunk
  std::atomic<uint32_t> nextChunk{0};
  std::atomic<bool> stopLogged{false}, waitStopLogged{false};
  std::atomic<uint64_t> waits{0}, waitingTicks{0};

  std::mutex commitMutex;  // guards what follows
  std::unique_ptr<uint32_t[]> handedIn;  // per chunk: 0 until handed in, then analysed + 1
  std::unique_ptr<std::string[]> logs;   // per chunk: held-back debug-log lines
  uint32_t committed = 0;
  uint32_t analysedCommitted = 0;
  uint32_t analysedTotal = 0;
  bool ended = false;
  ThreadTimes times;
};

void analysisWorker(AnalysisPool& p, kv::allocfixeddata* arena) {
  PipelineState& st = p.st;
  uint64_t waits = 0, waiting = 0;
  std::byte* done[kMaxChunkRecords];
  for (;;) {
    if (stopRequested.load()) {
      p.logStop(p.stopLogged, "section2aSTOP ");
      break;
    }
    const uint32_t k = p.nextChunk.fetch_add(1);
    if (k >= p.chunks) break;
    const uint32_t bottom = p.bottom(k);
    uint32_t count = 0, released = 0;
    bool stopped = false;
    for (uint32_t c = p.top(k);; --c) {
      if (const uint32_t rp = st.readPosition.load(); rp != 0 && c < rp) {
        // Sleep until the reader has read the rest of the chunk (or has ended).
        const uint64_t waitStart = kv::GetTickCount2();
        st.processorWaiters.fetch_add(1);
        for (uint32_t r; (r = st.readPosition.load()) != 0 && c < r && r > bottom;) {
          if (stopRequested.load()) {
            p.logStop(p.waitStopLogged, "section2bSTOP ");
            break;
          }
          st.readPosition.wait(r);
        }
        st.processorWaiters.fetch_sub(1);
        ++waits;
        waiting += kv::GetTickCount2() - waitStart;
      }
      // Once the reader has passed c (or ended), slot c is final: filed or empty.
      // After a stop seen while waiting, the reader may not have reached c yet;
      // the slot is then empty or already complete (filed before the position).
      if (std::byte* buffer = p.table.take(c)) {
        ++count;
        if (p.capture) kv::setDebugLogCapture(&p.logs[k]);
        readMFT(buffer, c, &p.volume, false, p.slot, arena);
        if (p.capture) kv::setDebugLogCapture(nullptr);
        done[released++] = buffer;
      }
      if (c == bottom) break;
      if (stopRequested.load()) {
        stopped = true;
        break;
      }
    }
    p.table.giveBack(std::span<std::byte* const>(done, released));
    p.handIn(k, count, stopped);
    if (stopped) {
      p.logStop(p.stopLogged, "section2aSTOP ");
      break;
    }
  }
  p.waits += waits;
  p.waitingTicks += waiting;
  std::lock_guard lock(p.commitMutex);
  addThreadTimes(p.times);
}

void processSection(VolumeInfo& slot, Volume& volume, RecordTable& table, PipelineState& st) {
  const double wallStart = wallSeconds();
  ZV_PROFILE("MFTthread");
  ZV_DLOG("procthread=%x ", threadId());
  const uint64_t start = kv::GetTickCount2();
  AnalysisPool pool(slot, volume, table, st);
  uint32_t workers = 1;
  if (stopRequested.load()) {
    ZV_DLOG("section2aSTOP ");
  } else {
    // The calling thread is the first worker and fills the slot's arena; the others
    // fill arenas of their own, which the slot's arena takes over at the end.
    std::vector<std::unique_ptr<kv::allocfixeddata>> arenas;
    std::vector<std::thread> threads;
    for (uint32_t i = 1; i < st.workers && slot.arena; ++i) {
      try {
        arenas.push_back(std::make_unique<kv::allocfixeddata>());
        kv::allocfixeddata* arena = arenas.back().get();
        threads.emplace_back([&pool, arena] { analysisWorker(pool, arena); });
      } catch (const std::exception&) {
        break;  // fewer workers, same result
      }
    }
    workers = uint32_t(threads.size()) + 1;
    analysisWorker(pool, slot.arena.get());
    for (std::thread& t : threads) t.join();
    for (auto& a : arenas) slot.arena->adopt(*a);
  }
  st.processedCount = pool.analysedTotal;
  const uint64_t elapsed = kv::GetTickCount2() - start;
  // The waiting of the section: the workers' waiting ticks on average.
  const uint64_t waiting = pool.waitingTicks.load() / workers;
  slot.processTime = double(elapsed) / kv::kTicksPerSecond;
  slot.processSleepTime = double(waiting) / kv::kTicksPerSecond;
  ZV_DLOG("%d個:1個あたり %fm秒", int32_t(st.processedCount),
          st.processedCount ? (slot.processTime - slot.processSleepTime) * 1000.0 / st.processedCount : 0.0);
  ZV_DLOG("totalSleep=%d, %d\n", int32_t(waiting / 100), int32_t(waiting));
  ZV_DLOG("waits=%llu workers=%u ", static_cast<unsigned long long>(pool.waits.load()), workers);
  ZV_DLOG("処理=%f 秒  ", double(elapsed) / kv::kTicksPerSecond);
  ZV_DLOG("omptime=%f ", wallSeconds() - wallStart);
  logTimes("ana", pool.times);
  publishProcessPosition(st, 0);
  ZV_DLOG("section2End ");
}

}  // namespace

uint32_t analysisWorkers() {
  if (const uint32_t n = analysisWorkersOverride.load()) return std::min<uint32_t>(n, 64);
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (cores <= 0) cores = int(std::max(1u, std::thread::hardware_concurrency()));
  return uint32_t(std::clamp(cores, 1, 8));
}

void runPipeline(VolumeInfo& slot, Volume& volume, RecordTable& table, PipelineState& state,
                 const LoadOptions& options) {
  // The trace and result files list each record's lines in record order as they
  // are written: one worker keeps them so.
  if (kv::traceFile || kv::resultFile || state.workers == 0) state.workers = 1;
  // Chunks small enough that every worker has one within the reader's backlog.
  state.chunkRecords = std::clamp<uint32_t>(kMaxBacklog / (state.workers + 2), 1, kMaxChunkRecords);
  std::thread reader([&] { readSection(slot, volume, table, state, options); });
  processSection(slot, volume, table, state);
  reader.join();
}

}  // namespace zv
