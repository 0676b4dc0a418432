// Function profiler: one static record per profiled function (name, source id,
// line) and one scoped object per call that adds the call's cost to the record.
// While the debug log is on a call costs two reads of the CPU's time-stamp counter
// and two relaxed atomic adds, otherwise one relaxed load. The summary goes to the
// print function (the debug log) at the end.
//
//   void readMFT(...) { ZV_PROFILE("readMFT"); ... }
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "kvlib/debuglog.h"

namespace kv {

class sprofiler {
 public:
  sprofiler(const char* name, const char* sourceId, int line);
  const char* name() const { return name_; }
  uint64_t calls() const {
    uint64_t n = 0;
    for (const Shard& s : shards_) n += s.calls.load(std::memory_order_relaxed);
    return n;
  }
  uint64_t cycles() const {
    uint64_t n = 0;
    for (const Shard& s : shards_) n += s.cycles.load(std::memory_order_relaxed);
    return n;
  }
  // Threads count into shards of their own (by a number each thread draws once),
  // so records analysed by several threads at once do not fight over one line.
  void add(uint64_t cycles) {
    Shard& s = shards_[threadShard()];
    s.calls.fetch_add(1, std::memory_order_relaxed);
    s.cycles.fetch_add(cycles, std::memory_order_relaxed);
  }

  // Output settings (set by the entry point; "-P" switches the summary on).
  static int m_level_s;
  static bool m_fOutputResult_s;
  static bool m_fOutputForceCountTime_s;
  static int m_iOutputCount_s;
  static int m_iOutputMsec_s;

  // Writes a heading and one line per record that was called (name, calls, total
  // ms, mean µs per call), the costliest first, through the print function. With
  // m_fOutputResult_s only records over m_iOutputCount_s calls or over
  // m_iOutputMsec_s ms; m_fOutputForceCountTime_s lists records never called too;
  // m_level_s 2 or more adds each record's source id and line.
  static void printSprofilerInfo();

 private:
  const char* name_;
  const char* sourceId_;
  int line_;
  static constexpr unsigned kShards = 16;
  struct alignas(64) Shard {
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> cycles{0};
  };
  static unsigned threadShard() {
    static std::atomic<unsigned> next{0};
    thread_local const unsigned shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
  }
  Shard shards_[kShards];
  sprofiler* next_ = nullptr;
};

#if defined(__x86_64__) || defined(__i386__)
// The CPU's time-stamp counter (constant rate on every current x86 processor).
inline uint64_t profilerNow() { return __builtin_ia32_rdtsc(); }
#else
uint64_t profilerSteadyNow();
// Nanoseconds of a steady clock where there is no time-stamp counter.
inline uint64_t profilerNow() { return profilerSteadyNow(); }
#endif
// Counts of profilerNow per millisecond, measured once (against the steady clock
// over the run so far, or over 20 ms when the run is younger than that).
double profilerCyclesPerMs();

// A call is counted and timed only while the debug log receives lines, where the
// summary goes: under some hypervisors a read of the time-stamp counter costs tens
// of nanoseconds, which the functions called once per MFT record pay twice each.
class profiler {
 public:
  explicit profiler(sprofiler& rec) : rec_(rec), start_(debugLogActive() ? profilerNow() : 0) {}
  ~profiler() {
    if (start_) rec_.add(profilerNow() - start_);
  }
  profiler(const profiler&) = delete;
  profiler& operator=(const profiler&) = delete;

 private:
  sprofiler& rec_;
  uint64_t start_;
};

// Receiver of the profiler's texts; the entry point installs the debug log.
void setProfilerPrintFunc(std::function<void(std::string_view)> fn);

}  // namespace kv

#define ZV_PROFILE_CAT2(a, b) a##b
#define ZV_PROFILE_CAT(a, b) ZV_PROFILE_CAT2(a, b)
// A function-local static is constructed exactly once, also when several threads
// enter together.
#define ZV_PROFILE(name)                                                                            \
  static ::kv::sprofiler ZV_PROFILE_CAT(zvSprof_, __LINE__)(name, "@(#)ro3 version=971", __LINE__); \
  ::kv::profiler ZV_PROFILE_CAT(zvProf_, __LINE__)(ZV_PROFILE_CAT(zvSprof_, __LINE__))
