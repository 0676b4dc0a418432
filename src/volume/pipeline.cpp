#include "volume/pipeline.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "kvlib/debuglog.h"
#include "kvlib/format.h"
#include "kvlib/profiler.h"
#include "kvlib/ticks.h"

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
void publishReadPosition(PipelineState& st, uint32_t r) {
  st.readPosition.store(r);
  if (r <= st.processorWaitsFor.load()) st.readPosition.notify_one();
}

void publishProcessPosition(PipelineState& st, uint32_t c) {
  st.processPosition.store(c);
  if (c <= st.readerWaitsFor.load()) st.processPosition.notify_one();
}

// Debug-logs the calling thread's system and user time as mm:ss.mmm.
void logThreadTimes(const char* name) {
  rusage ru{};
  if (getrusage(RUSAGE_THREAD, &ru) != 0) return;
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

// Shared by both sections: records passed by the processor plus those passed by
// the reader, out of twice the record count.
void progressReport(VolumeInfo& slot, PipelineState& st) {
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
    if (r == -1) {
      // Only the first unreadable record is reported; memory running out always is.
      if (failures == 0 || failure.kind == LoadFailure::Kind::NoMemory) st.sinks.reportFailure(slot, failure);
      // A record that cannot be read (a bad sector, an image cut short) loses only
      // that record: the user is told once, the rest is debug-logged, and reading
      // goes on below it. Nothing was filed at c, so the processor may pass it.
      if (failures++ < kMaxFailureLines) ZV_DLOG("%u: get mft error, record skipped", c);
      r = c;
    }
    publishReadPosition(st, uint32_t(r));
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
  const uint64_t elapsed = kv::GetTickCount2() - start;
  slot.readTime = double(elapsed) / kv::kTicksPerSecond;
  slot.readSleepTime = double(waiting) / kv::kTicksPerSecond;
  ZV_DLOG("処理待時間=%d ", int32_t(waiting));
  ZV_DLOG("read=%f秒 ", double(elapsed - waiting) / kv::kTicksPerSecond);
  ZV_DLOG("omptime=%f ", wallSeconds() - wallStart);
  publishReadPosition(st, 0);
  ZV_DLOG("read end ----\n");
  logThreadTimes("read");
  ZV_DLOG("section1End ");
}

void processSection(VolumeInfo& slot, Volume& volume, RecordTable& table, PipelineState& st) {
  const double wallStart = wallSeconds();
  ZV_PROFILE("MFTthread");
  ZV_DLOG("procthread=%x ", threadId());
  uint64_t waits = 0, waiting = 0;
  const uint64_t start = kv::GetTickCount2();
  uint32_t c = slot.entryCount - 1;
  uint32_t a = 0;
  if (stopRequested.load()) {
    ZV_DLOG("section2aSTOP ");
  } else {
    for (;;) {
      if (const uint32_t rp = st.readPosition.load(); rp != 0 && c < rp) {
        // Sleep until the reader is kProcessorBatch records past c (or has ended),
        // so one wake-up serves a batch of records.
        const uint64_t waitStart = kv::GetTickCount2();
        const uint32_t target = c > kProcessorBatch ? c - kProcessorBatch : 0;
        st.processorWaitsFor.store(target);
        for (uint32_t r; (r = st.readPosition.load()) != 0 && r > target && c < r;) {
          if (stopRequested.load()) {
            ZV_DLOG("section2bSTOP ");
            break;
          }
          st.readPosition.wait(r);
        }
        st.processorWaitsFor.store(PipelineState::kNoWaiter);
        ++waits;
        waiting += kv::GetTickCount2() - waitStart;
      }
      // Once the reader has passed c (or ended), slot c is final: filed or empty.
      // After a stop seen while waiting, the reader may not have reached c yet;
      // the slot is then empty or already complete (filed before the position).
      if (std::byte* buffer = table.get(c)) {
        ++st.processedCount;
        if (a % st.checkThreshold == 0) progressReport(slot, st);
        ++a;
        readMFT(buffer, c, &volume, false, slot);
        table.release(c);
      }
      publishProcessPosition(st, c);
      if (c == 0) break;
      --c;
      if (stopRequested.load()) {
        ZV_DLOG("section2aSTOP ");
        break;
      }
    }
  }
  const uint64_t elapsed = kv::GetTickCount2() - start;
  slot.processTime = double(elapsed) / kv::kTicksPerSecond;
  slot.processSleepTime = double(waiting) / kv::kTicksPerSecond;
  ZV_DLOG("%d個:1個あたり %fm秒", int32_t(st.processedCount),
          st.processedCount ? (slot.processTime - slot.processSleepTime) * 1000.0 / st.processedCount : 0.0);
  ZV_DLOG("totalSleep=%d, %d\n", int32_t(waiting / 100), int32_t(waiting));
  ZV_DLOG("waits=%llu ", static_cast<unsigned long long>(waits));
  ZV_DLOG("処理=%f 秒  ", double(elapsed) / kv::kTicksPerSecond);
  ZV_DLOG("omptime=%f ", wallSeconds() - wallStart);
  logThreadTimes("ana");
  publishProcessPosition(st, 0);
  ZV_DLOG("section2End ");
}

}  // namespace

void runPipeline(VolumeInfo& slot, Volume& volume, RecordTable& table, PipelineState& state,
                 const LoadOptions& options) {
  std::thread reader([&] { readSection(slot, volume, table, state, options); });
  processSection(slot, volume, table, state);
  reader.join();
}

}  // namespace zv
