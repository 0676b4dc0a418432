#include "kvlib/profiler.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/printf.h"
#include "kvlib/ticks.h"

namespace kv {

int sprofiler::m_level_s = 1;
bool sprofiler::m_fOutputResult_s = false;
bool sprofiler::m_fOutputForceCountTime_s = false;
int sprofiler::m_iOutputCount_s = 0;
int sprofiler::m_iOutputMsec_s = 0;

namespace {

// Head of the intrusive list of every record ever constructed. Constant-initialised,
// so records constructed during static initialisation find it ready.
std::atomic<sprofiler*> registryHead{nullptr};

struct ClockPair {
  uint64_t ns;
  uint64_t ticks;
};
ClockPair clockPairNow() { return {steadyNanoseconds(), profilerNow()}; }

// Taken at start-up: calibrating against it later spans the whole run and costs no
// waiting.
const ClockPair startPair = clockPairNow();

double calibrate() {
#if defined(__x86_64__) || defined(__i386__)
  ClockPair a = startPair;
  ClockPair b = clockPairNow();
  // A millisecond of both clocks gives the rate to a few parts in ten thousand;
  // the span since start-up is nearly always longer, so a run seldom waits here
  // (a wait of 20 ms made up two thirds of listing a small volume).
  constexpr uint64_t kMinSpanNs = 1'000'000;
  if (a.ns == 0 || b.ns - a.ns < kMinSpanNs) {  // 0: asked for before start-up ran
    a = b;
    std::this_thread::sleep_for(std::chrono::nanoseconds(kMinSpanNs));
    b = clockPairNow();
  }
  const double ms = static_cast<double>(b.ns - a.ns) / 1e6;
  return ms > 0 ? static_cast<double>(b.ticks - a.ticks) / ms : 1e6;
#else
  return 1e6;  // profilerNow counts nanoseconds
#endif
}

std::mutex printMutex;
std::function<void(std::string_view)> printFunc;

void print(std::string_view text) {
  std::function<void(std::string_view)> fn;
  {
    std::lock_guard lock(printMutex);
    fn = printFunc;
  }
  if (fn) fn(text);
  else dwputX(text);
}

}  // namespace

#if !(defined(__x86_64__) || defined(__i386__))
uint64_t profilerSteadyNow() { return steadyNanoseconds(); }
#endif

sprofiler::sprofiler(const char* name, const char* sourceId, int line)
    : name_(name ? name : "?"), sourceId_(sourceId ? sourceId : ""), line_(line) {
  next_ = registryHead.load(std::memory_order_relaxed);
  while (!registryHead.compare_exchange_weak(next_, this, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

double profilerCyclesPerMs() {
  static const double value = calibrate();
  return value;
}

void sprofiler::printSprofilerInfo() {
  struct Row {
    const sprofiler* rec;
    uint64_t calls;
    uint64_t cycles;
  };
  std::vector<Row> rows;
  for (const sprofiler* p = registryHead.load(std::memory_order_acquire); p; p = p->next_)
    rows.push_back({p, p->calls(), p->cycles()});

  const double perMs = profilerCyclesPerMs();
  auto msOf = [perMs](uint64_t cycles) { return static_cast<double>(cycles) / perMs; };
  std::erase_if(rows, [&](const Row& r) {
    if (r.calls == 0) return !m_fOutputForceCountTime_s;
    if (!m_fOutputResult_s) return false;
    return !(r.calls > static_cast<uint64_t>(std::max(m_iOutputCount_s, 0)) ||
             msOf(r.cycles) > static_cast<double>(std::max(m_iOutputMsec_s, 0)));
  });
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.cycles != b.cycles) return a.cycles > b.cycles;
    return std::string_view(a.rec->name_) < std::string_view(b.rec->name_);
  });

  print(printfText("profiler: %d functions, %.0f cycles/ms", static_cast<int>(rows.size()), perMs));
  for (const Row& r : rows) {
    const double ms = msOf(r.cycles);
    const double avgUs = r.calls ? ms * 1000.0 / static_cast<double>(r.calls) : 0.0;
    std::string line = printfText("profiler %-24s calls=%llu total=%.3fms avg=%.3fus", r.rec->name_,
                                  static_cast<unsigned long long>(r.calls), ms, avgUs);
    if (m_level_s >= 2) line += printfText(" (%s:%d)", r.rec->sourceId_, r.rec->line_);
    print(line);
  }
}

void setProfilerPrintFunc(std::function<void(std::string_view)> fn) {
  std::lock_guard lock(printMutex);
  printFunc = std::move(fn);
}

}  // namespace kv
