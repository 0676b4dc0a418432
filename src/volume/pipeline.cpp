#include "volume/pipeline.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/format.h"
#include "kvlib/pool.h"
#include "kvlib/profiler.h"
#include "kvlib/ticks.h"
#include "kvlib/trace.h"
#include "ntfs/ondisk.h"
#include "volume/record_reader.h"

namespace zv {

namespace {

constexpr size_t kMemoryProbeBytes = 10485760;  // 10 MiB, every kMemoryProbeEvery fetched records
constexpr uint32_t kMemoryProbeEvery = 5000;
constexpr uint32_t kMaxFailureLines = 100;  // debug-log lines for unreadable records per volume
// Records are read from the highest number down, which the kernel's read-ahead
// (forwards only) does not follow: up to this much of $MFT below the chunk being
// read is asked for in advance, so a cold device streams instead of serving one
// chunk at a time. It is asked for a block at a time, each block read forwards:
// a device (and the host under a virtual disk) streams forward runs, while the
// chunks' own size, asked for one below the other, reads at a third of the speed.
constexpr uint64_t kAskAheadBytes = uint64_t(24) << 20;
constexpr uint64_t kAskAheadBlockBytes = uint64_t(8) << 20;
constexpr uint32_t kNone = UINT32_MAX;
// The entry table's pages are made ready this far below the chunk being claimed,
// in steps of kReadyStep: the first write to a huge page of a fresh table zeroes
// 2 MiB, and every worker whose entries lie in it waits for that.
constexpr uint64_t kReadyAheadBytes = uint64_t(4) << 20;
constexpr uint64_t kReadyStep = uint64_t(2) << 20;

double wallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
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

void subtractTime(timeval& t, const timeval& less) {
  t.tv_sec -= less.tv_sec;
  t.tv_usec -= less.tv_usec;
  if (t.tv_usec < 0) {
    t.tv_sec -= 1;
    t.tv_usec += 1000000;
  }
}

// The calling thread's system and user time so far.
ThreadTimes threadTimes() {
  rusage ru{};
  if (getrusage(RUSAGE_THREAD, &ru) != 0) return {};
  return {ru.ru_stime, ru.ru_utime};
}

// Adds the calling thread's system and user time since `since` to sum (a thread
// of the pool ran other work before).
void addThreadTimes(ThreadTimes& sum, const ThreadTimes& since) {
  ThreadTimes now = threadTimes();
  subtractTime(now.system, since.system);
  subtractTime(now.user, since.user);
  addTime(sum.system, now.system);
  addTime(sum.user, now.user);
}

// Debug-logs system and user time as mm:ss.mmm.
void logTimes(const char* name, const ThreadTimes& times) {
  auto parts = [](const timeval& t, int& m, int& s, int& ms) {
    m = int(t.tv_sec / 60 % 60);
    s = int(t.tv_sec % 60);
    ms = int(t.tv_usec / 1000);
  };
  int km, ks, kms, um, us, ums;
  parts(times.system, km, ks, kms);
  parts(times.user, um, us, ums);
  ZV_DLOG("%s kerneltime %02d:%02d.%03d usertime %02d:%02d.%03d ", name, km, ks, kms, um, us, ums);
}

// Records passed by the reading plus those passed by the analysis, out of twice
// the record count. Taken under a lock, so the values queued never go backwards
// (both positions only fall).
void progressReport(VolumeInfo& slot, PipelineState& st) {
  std::lock_guard lock(st.progressMutex);
  const uint64_t total = 2ull * slot.entryCount;
  const uint64_t done = total - st.processPosition.load(std::memory_order_acquire) -
                        st.readPosition.load(std::memory_order_acquire);
  const int32_t percent = total ? int32_t(double(done) / double(total) * 100.0) : 0;
  if (st.lastPercent.exchange(percent) == percent) return;
  if (st.sinks.progress) st.sinks.progress->reading(slot, done, total, percent);
}

// What a worker met in a chunk besides the records it analysed, in record order:
// a record the fetch would have skipped as damaged, or one it could not read.
struct Note {
  uint32_t record;
  const char* damage;  // null: unreadable
  kv::OsError error;   // why it could not be read
};

// A chunk as a worker hands it in.
struct ChunkResult {
  uint32_t analysed = 0;
  uint32_t fetched = 0;  // records the fetch would have returned or failed on
  std::vector<Note> notes;
  std::string log;  // held-back debug-log lines
  bool handedIn = false;
};

// The chunk reader of a volume that has none: no record is in use.
struct NoChunks final : MftChunkReader {
  bool readRecords(uint32_t, uint32_t, std::span<std::byte>, uint32_t&, kv::OsError& error) override {
    error = kv::OsError::because("records cannot be read in chunks");
    return false;
  }
  bool recordInBitmap(uint32_t) override { return false; }
  const char* checkRecord(uint32_t, std::span<std::byte>) override { return ""; }
  void logDamagedRecord(uint32_t, const char*) override {}
  void prefetchRecords(uint32_t, uint32_t) override {}
};

// The pool (see pipeline.h). Chunk k holds the records from top(k) down to
// bottom(k); chunk 0 starts at the highest record.
struct Pool {
  Pool(VolumeInfo& s, Volume& v, MftChunkReader& r, PipelineState& p, uint32_t startRecord, bool readDeleted)
      : slot(s),
        volume(v),
        records(r),
        st(p),
        chunk(p.chunkRecords),
        start(startRecord),
        deleted(readDeleted),
        chunks(uint32_t((uint64_t(s.entryCount) + p.chunkRecords - 1) / p.chunkRecords)),
        capture(kv::debugLogActive()),
        results(new ChunkResult[chunks]),
        prefetchedFrom(startRecord + uint64_t(1)),
        readyFrom(UINTPTR_MAX) {}

  uint32_t top(uint32_t k) const { return uint32_t(slot.entryCount - 1 - uint64_t(k) * chunk); }
  uint32_t bottom(uint32_t k) const { return top(k) >= chunk - 1 ? top(k) - (chunk - 1) : 0; }

  // Logs a stop line once for the whole pool.
  void logStop(const char* line) {
    if (!stopLogged.exchange(true)) ZV_DLOG("%s", line);
  }

  // Keeps between kAskAheadBytes - kAskAheadBlockBytes and kAskAheadBytes of $MFT
  // below record `below` asked for, in blocks of kAskAheadBlockBytes (each range
  // once, by whichever worker passes it). Several blocks at once (the start) are
  // asked for from the top down, so that the chunks read first wait for one block.
  void prefetch(uint32_t below) {
    const uint64_t size = slot.ntfsData.BytesPerFileRecordSegment;
    const uint64_t ahead = std::max<uint64_t>(1, kAskAheadBytes / size);
    const uint64_t block = std::max<uint64_t>(1, kAskAheadBlockBytes / size);
    const uint64_t target = below > ahead ? below - ahead : 0;
    const uint64_t margin = ahead > block ? ahead - block : 0;
    const uint64_t lowWater = below > margin ? below - margin : 0;
    uint64_t from = prefetchedFrom.load(std::memory_order_relaxed), to;
    do {
      if (from <= lowWater) return;
      to = from - std::min(from, (from - target + block - 1) / block * block);
    } while (!prefetchedFrom.compare_exchange_weak(from, to, std::memory_order_relaxed));
    for (uint64_t high = from; high > to; high -= std::min(high - to, block))
      records.prefetchRecords(uint32_t(high - std::min(high - to, block)), uint32_t(high - 1));
  }

  // Keeps the pages of the entry table kReadyAheadBytes below record `below`
  // populated for writing (each range once, by whichever worker passes it), so
  // that one worker takes the faults of a range while the others fill entries
  // whose pages are ready. The kernel writes the zeros: no entry is touched here.
  void readyEntries(uint32_t below) {
    if (!slot.entries) return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(slot.entries);
    const uintptr_t at = base + uintptr_t(below) * sizeof(MftEntry);
    const uintptr_t target = (at > base + kReadyAheadBytes ? at - kReadyAheadBytes : base) & ~(kReadyStep - 1);
    uintptr_t from = readyFrom.load(std::memory_order_relaxed);
    while (from > target && !readyFrom.compare_exchange_weak(from, target, std::memory_order_relaxed)) {
    }
    if (from <= target) return;
    // Whole pages inside the table only: the allocator's header shares the first.
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t low = std::max(target, (base + page - 1) & ~(page - 1));
    const uintptr_t high = std::min(from, (base + uintptr_t(slot.entryCount) * sizeof(MftEntry)) & ~(page - 1));
    if (low < high) (void)::madvise(reinterpret_cast<void*>(low), high - low, MADV_POPULATE_WRITE);
  }

  void handIn(uint32_t k, bool stopped);

  VolumeInfo& slot;
  Volume& volume;  // for the walks' reads of non-resident attribute lists
  MftChunkReader& records;
  PipelineState& st;
  const uint32_t chunk;
  const uint32_t start;  // the highest record read
  const bool deleted;    // the records not in use are read too
  const uint32_t chunks;
  const bool capture;  // workers hold back their debug-log lines per chunk
  std::unique_ptr<ChunkResult[]> results;
  std::atomic<uint32_t> nextChunk{0};
  std::atomic<bool> stopLogged{false};
  std::atomic<uint64_t> prefetchedFrom;
  std::atomic<uintptr_t> readyFrom;  // entry table bytes from here up were populated
  std::atomic<uint64_t> readTicks{0};

  std::mutex commitMutex;  // guards what follows
  uint32_t committed = 0;
  uint32_t analysedCommitted = 0;
  uint32_t fetchedCommitted = 0;
  uint32_t failures = 0;
  uint32_t damaged = 0;
  bool ended = false;
  std::optional<LoadFailure> toReport;  // shown once the lock is let go
  ThreadTimes times;
};

// Chunks handed in without a gap above them are committed from the top down: what
// their workers noted is logged and reported as the fetch would have done it, their
// held-back log lines are written, both positions move to their bottom, a progress
// check is made wherever the count of analysed records passes a multiple of
// checkThreshold, and the memory probe runs wherever the count of fetched records
// passes a multiple of kMemoryProbeEvery. A worker that stopped ends the positions:
// both drop to 0 at once.
void Pool::handIn(uint32_t k, bool stopped) {
  std::optional<LoadFailure> report;
  {
    std::lock_guard lock(commitMutex);
    results[k].handedIn = true;
    while (committed < chunks && results[committed].handedIn) {
      const uint32_t j = committed++;
      ChunkResult& r = results[j];
      if (!ended) {
        for (const Note& n : r.notes) {
          if (n.damage) {
            records.logDamagedRecord(n.record, n.damage);
            ++damaged;
            continue;
          }
          kv::tracePrintf("error=%d ", n.error.code);
          kv::tracePrintf("index=%d, %llu\n", int32_t(n.record), static_cast<unsigned long long>(n.record));
          if (failures++ == 0) toReport = LoadFailure{LoadFailure::Kind::RecordUnreadable, n.error, 0};
          if (failures <= kMaxFailureLines) ZV_DLOG("%u: get mft error, record skipped", n.record);
        }
      }
      if (capture) kv::dwputCaptured(r.log);
      const ChunkResult done = std::exchange(r, ChunkResult{});
      r.handedIn = true;
      if (ended) continue;
      const uint32_t before = analysedCommitted, fetchedBefore = fetchedCommitted;
      analysedCommitted += done.analysed;
      fetchedCommitted += done.fetched;
      st.readPosition.store(bottom(j), std::memory_order_release);
      st.processPosition.store(bottom(j), std::memory_order_release);
      const uint32_t t = st.checkThreshold;
      if (analysedCommitted > before && (before % t == 0 || before / t != (analysedCommitted - 1) / t))
        progressReport(slot, st);
      if (fetchedCommitted / kMemoryProbeEvery != fetchedBefore / kMemoryProbeEvery) {
        void* probe = std::malloc(kMemoryProbeBytes);
        if (!probe) {
          stopRequested = true;
          toReport = LoadFailure{LoadFailure::Kind::NoMemory, {}, kMemoryProbeBytes};
          stopped = true;
        }
        std::free(probe);
      }
    }
    if (stopped && !ended) {
      ended = true;
      st.readPosition.store(0);
      st.processPosition.store(0);
    }
    report.swap(toReport);
  }
  if (report) st.sinks.reportFailure(slot, *report);
}

// The record's sequence number, for the check of the parents of deleted records.
void keepSequence(VolumeInfo& slot, uint32_t c, std::span<const std::byte> record) {
  if (slot.sequences && c < slot.entryCount)
    slot.sequences[c] = ntfs::readLe<uint16_t>(ntfs::Bytes(record.data(), record.size()), ntfs::rec::kSequence);
}

// A record that is not in use (its bitmap bit or its in-use flag clear; why is what
// checkRecord said of it): when it is a sound FILE record (fix-ups applied), it is
// analysed like the others and its entry marked deleted. One that ends without a
// name and is no extension record is left out; damage is nobody's business here.
void readDeletedRecord(Pool& p, uint32_t c, std::span<std::byte> record, const char* why, kv::allocfixeddata* arena,
                       ChunkResult& r) {
  const ntfs::Bytes b(record.data(), record.size());
  if (why && (*why || ntfs::readLe<uint32_t>(b, ntfs::rec::kSignature) != ntfs::rec::kSignatureFile)) return;
  keepSequence(p.slot, c, record);
  if (p.capture) kv::setDebugLogCapture(&r.log);
  readMFTRecord(record, c, &p.volume, false, p.slot, arena);
  if (p.capture) kv::setDebugLogCapture(nullptr);
  if (!p.slot.entries || c >= p.slot.entryCount) return;
  MftEntry& e = p.slot.entries[c];
  if (!e.name && e.baseRecord == kBaseRecordMark) {
    e = MftEntry{};
    return;
  }
  e.marks |= MARK_DELETED;
  if (e.subEntries)
    for (MftEntry& s : *e.subEntries) s.marks |= MARK_DELETED;
}

void worker(Pool& p, kv::allocfixeddata* arena) {
  const ThreadTimes start = threadTimes();
  const uint32_t size = p.slot.ntfsData.BytesPerFileRecordSegment;
  std::vector<std::byte> room(size_t(p.chunk) * size);
  uint64_t readTicks = 0;
  for (;;) {
    if (stopRequested.load()) {
      p.logStop("section2aSTOP ");
      break;
    }
    const uint32_t k = p.nextChunk.fetch_add(1);
    if (k >= p.chunks) break;
    ChunkResult& r = p.results[k];
    const uint32_t bottom = p.bottom(k);
    // The records of the chunk that $MFT's bitmap has in use (all of them when the
    // records not in use are read too), read in one piece.
    uint32_t high = kNone, low = kNone;
    for (uint32_t c = std::min(p.top(k), p.start); c + 1 > bottom && p.start >= bottom; --c) {
      if (p.deleted || p.records.recordInBitmap(c)) {
        if (high == kNone) high = c;
        low = c;
      }
      if (c == 0) break;
    }
    // Records from readDownTo up are in room; a stop is honoured between reads.
    uint32_t readDownTo = kNone;
    bool stopped = false;
    if (high != kNone) {
      // The chunk's entries are written first: a page of the fresh table that is
      // read first is mapped to the shared zero page, and copying it on the write
      // that follows stops every thread of the process for a TLB flush.
      p.readyEntries(low);
      if (p.slot.entries) std::memset(&p.slot.entries[low], 0, size_t(high - low + 1) * sizeof(MftEntry));
      p.prefetch(low);
      const uint64_t t = kv::GetTickCount2();
      for (uint32_t next = high;;) {
        kv::OsError error;
        uint32_t got = next;
        if (!p.records.readRecords(low, next, room, got, error)) break;
        readDownTo = got;
        if (got == low) break;
        if (stopRequested.load()) {
          stopped = true;
          break;
        }
        next = got - 1;
      }
      readTicks += kv::GetTickCount2() - t;
    }
    for (uint32_t c = high; high != kNone && !stopped && c + 1 > low; --c) {
      const bool inBitmap = p.records.recordInBitmap(c);
      if (!inBitmap && p.deleted) {
        std::span<std::byte> record(room.data() + size_t(c - low) * size, size);
        kv::OsError error;
        uint32_t got = c;
        // One the chunk's read missed is read alone; one that cannot be read is no loss.
        if ((readDownTo != kNone && c >= readDownTo) || p.records.readRecords(c, c, record, got, error))
          readDeletedRecord(p, c, record, p.records.checkRecord(c, record), arena, r);
      } else if (inBitmap) {
        std::span<std::byte> record(room.data() + size_t(c - low) * size, size);
        kv::OsError error;
        uint32_t got = c;
        // Records that could not be read with the rest (a bad sector, an image cut
        // short) are read one by one, so only those that cannot be read are lost.
        if ((readDownTo == kNone || c < readDownTo) && !p.records.readRecords(c, c, record, got, error)) {
          r.notes.push_back(Note{c, nullptr, error});
          ++r.fetched;
        } else if (const char* why = p.records.checkRecord(c, record)) {
          if (*why) r.notes.push_back(Note{c, why, {}});
          else if (p.deleted) readDeletedRecord(p, c, record, why, arena, r);
        } else {
          if (p.deleted) keepSequence(p.slot, c, record);
          ++r.analysed;
          ++r.fetched;
          if (p.capture) kv::setDebugLogCapture(&r.log);
          readMFTRecord(record, c, &p.volume, false, p.slot, arena);
          if (p.capture) kv::setDebugLogCapture(nullptr);
        }
      }
      if (c == low) break;
      if (stopRequested.load()) {
        stopped = true;
        break;
      }
    }
    p.handIn(k, stopped || stopRequested.load());
    if (stopped) {
      p.logStop("section2aSTOP ");
      break;
    }
  }
  p.readTicks += readTicks;
  std::lock_guard lock(p.commitMutex);
  addThreadTimes(p.times, start);
}

}  // namespace

unsigned logThreadId() { return static_cast<unsigned>(pthread_self()); }

uint32_t analysisWorkers(uint32_t records) { return kv::analysisThreads(records, kRecordsPerWorker); }

void runPipeline(VolumeInfo& slot, Volume& volume, PipelineState& st, const LoadOptions& options) {
  // The trace and result files list each record's lines in record order as they
  // are written: one worker keeps them so.
  if (kv::traceFile || kv::resultFile || st.workers == 0) st.workers = 1;
  // Chunks small enough that every worker has several of them on small volumes.
  st.chunkRecords = std::clamp<uint32_t>(slot.entryCount / (4 * st.workers), 1, kMaxChunkRecords);
  uint32_t start = options.readStartRecord != -1 ? uint32_t(options.readStartRecord) : slot.entryCount - 1;
  // A start past the table would only read numbers that are never filed.
  if (start >= slot.entryCount) start = slot.entryCount - 1;

  const double wallStart = wallSeconds();
  ZV_PROFILE("MFTthread");
  ZV_DLOG("readthread=%x ", logThreadId());
  ZV_DLOG("procthread=%x ", logThreadId());
  const uint64_t startTicks = kv::GetTickCount2();
  NoChunks none;
  MftChunkReader* records = volume.chunkReader();
  Pool pool(slot, volume, records ? *records : none, st, start, options.readDeleted && slot.sequences);
  uint32_t workers = 1;
  progressReport(slot, st);
  // The memory probe before the first record, as before every 5000th.
  if (void* probe = std::malloc(kMemoryProbeBytes)) {
    std::free(probe);
  } else {
    stopRequested = true;
    st.sinks.reportFailure(slot, {LoadFailure::Kind::NoMemory, {}, kMemoryProbeBytes});
  }
  if (stopRequested.load()) {
    ZV_DLOG("section2aSTOP ");
  } else {
    // The calling thread is the first worker and fills the slot's arena; the others
    // run on the pool and fill arenas of their own, which the slot's arena takes
    // over at the end.
    std::vector<std::unique_ptr<kv::allocfixeddata>> arenas;
    for (uint32_t i = 1; i < st.workers && slot.arena; ++i) {
      try {
        arenas.push_back(std::make_unique<kv::allocfixeddata>());
      } catch (const std::exception&) {
        break;  // fewer workers, same result
      }
    }
    const uint32_t wanted = uint32_t(arenas.size()) + 1;
    workers = wanted;
    kv::runParts(wanted, wanted, [&](size_t i) { worker(pool, i == 0 ? slot.arena.get() : arenas[i - 1].get()); });
    for (auto& a : arenas) slot.arena->adopt(*a);
  }
  if (pool.failures) ZV_DLOG("%u records could not be read", pool.failures);
  // A stopped load is released whole, so its count does not matter. The records of
  // $MFT that could not be reached are in the count already (ProcessVolumeOn).
  slot.unreadRecords += pool.failures + pool.damaged;
  st.processedCount = pool.analysedCommitted;
  const uint64_t elapsed = kv::GetTickCount2() - startTicks;
  const double wall = wallSeconds() - wallStart;
  // Reading and analysis share the workers: both sections' figures are the pool's,
  // the read time being the workers' time in reads on average; nobody waits.
  slot.readTime = slot.processTime = double(elapsed) / kv::kTicksPerSecond;
  slot.readSleepTime = slot.processSleepTime = 0;
  ZV_DLOG("処理待時間=%d ", 0);
  ZV_DLOG("read=%f秒 ", double(pool.readTicks.load()) / workers / kv::kTicksPerSecond);
  ZV_DLOG("omptime=%f ", wall);
  ZV_DLOG("read end ----\n");
  logTimes("read", pool.times);
  ZV_DLOG("section1End ");
  ZV_DLOG("%d個:1個あたり %fm秒", int32_t(st.processedCount),
          st.processedCount ? slot.processTime * 1000.0 / st.processedCount : 0.0);
  ZV_DLOG("totalSleep=%d, %d\n", 0, 0);
  ZV_DLOG("waits=%llu workers=%u ", 0ull, workers);
  ZV_DLOG("処理=%f 秒  ", double(elapsed) / kv::kTicksPerSecond);
  ZV_DLOG("omptime=%f ", wall);
  logTimes("ana", pool.times);
  st.readPosition.store(0);
  st.processPosition.store(0);
  ZV_DLOG("section2End ");
}

}  // namespace zv
