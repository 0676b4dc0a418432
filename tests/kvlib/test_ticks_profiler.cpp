/*
 * Tests the tick counters, the process memory figures and the call profiler. The profiler counts
 * while a debug log sink is set, and its print settings are static, so the tests set what they
 * need and put it back before they end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/profiler.h"
#include "kvlib/ticks.h"

namespace {

TEST(Ticks, RatesAndMemoryFigures) {
  const uint64_t t2 = kv::GetTickCount2(), t0 = kv::GetTickCount0();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // 50 ms are 5000 ticks of the first counter and 50 of the second. Both upper bounds stand for 5
  // seconds, which leaves room for a busy machine.
  const uint64_t d2 = kv::GetTickCount2() - t2, d0 = kv::GetTickCount0() - t0;
  EXPECT_GE(d2, 5000u);  // 100 000 ticks per second
  EXPECT_LT(d2, 500000u);
  EXPECT_GE(d0, 50u);
  EXPECT_LT(d0, 5000u);

  // The current size is read before the peak; the other way round, memory growth between the two
  // reads could put it above the peak.
  const uint64_t rss = kv::getUsedMemorySize64(0), peak = kv::getUsedMemorySize64(1);
  EXPECT_GT(rss, 100000u);
  EXPECT_GE(peak, rss);
  EXPECT_EQ(rss % 1024, 0u);
  EXPECT_EQ(kv::getUsedMemorySize64(2), 0u);
}

int profiledWork(int x) {
  ZV_PROFILE("profiledWork");
  return x * 3;
}

TEST(Profiler, CountsCallsFromSeveralThreadsAndPrintsASummary) {
  // Calls count while the debug log receives lines; those made without it do not.
  for (int i = 0; i < 10; ++i) (void)profiledWork(i);
  kv::setDebugLogSink([](std::string_view) {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      // volatile keeps the compiler from dropping a loop whose result nobody uses.
      volatile unsigned sink = 0;
      for (int i = 0; i < 1000; ++i) sink = sink + static_cast<unsigned>(profiledWork(i));
    });
  // All threads must end before the sink is removed, or their remaining calls would go uncounted.
  for (auto& th : threads) th.join();
  kv::setDebugLogSink({});

  std::vector<std::string> lines;
  kv::setProfilerPrintFunc([&](std::string_view text) { lines.emplace_back(text); });
  kv::sprofiler::m_level_s = 2;
  kv::sprofiler::printSprofilerInfo();
  kv::sprofiler::m_fOutputResult_s = true;  // over 5000 calls only: our record drops out
  kv::sprofiler::m_iOutputCount_s = 5000;
  kv::sprofiler::m_iOutputMsec_s = 100000;
  // Lines from here on belong to the second summary, so the two can be searched apart.
  const size_t before = lines.size();
  kv::sprofiler::printSprofilerInfo();
  kv::sprofiler::m_level_s = 1;
  kv::sprofiler::m_fOutputResult_s = false;
  kv::sprofiler::m_iOutputCount_s = kv::sprofiler::m_iOutputMsec_s = 0;
  // The print function refers to the local vector, so it must be gone before the test returns.
  kv::setProfilerPrintFunc({});

  auto hasRecord = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (lines[i].find("profiledWork") != std::string::npos) return lines[i];
    return std::string();
  };
  const std::string rec = hasRecord(0, before);
  // 4 threads with 1000 calls each make 4000; had the 10 calls before the sink was set counted, it
  // would be 4010. The space after the number keeps 40000 from matching.
  EXPECT_NE(rec.find("calls=4000 "), std::string::npos) << rec;
  EXPECT_NE(rec.find("(@(#)ro3 version=971:"), std::string::npos) << rec;
  EXPECT_EQ(hasRecord(before, lines.size()), "");
  EXPECT_GT(kv::profilerCyclesPerMs(), 0.0);
}

// Prints the cost of one profiled call with the debug log on and off; figures to
// read, not a pass mark.
TEST(Profiler, PerCallCost) {
  constexpr int kCalls = 2'000'000;
  auto perCall = [] {
    volatile unsigned sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) sink = sink + static_cast<unsigned>(profiledWork(i));
    // The figure includes the loop and the multiplication: 20 ms for the 2,000,000 calls would
    // give 10 ns each.
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kCalls;
  };
  kv::setDebugLogSink([](std::string_view) {});
  const double on = perCall();
  kv::setDebugLogSink({});
  const double off = perCall();
  std::printf("profiler: %.1f ns per profiled call with the debug log on, %.1f ns off (%.0f ticks/ms)\n", on, off,
              kv::profilerCyclesPerMs());
}

}  // namespace
