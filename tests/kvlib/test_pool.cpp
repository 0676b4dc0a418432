#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kvlib/pool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits until pred holds or 10 s passed; returns pred().
template <class Pred>
bool waitFor(const Pred& pred) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!pred() && Clock::now() < end) std::this_thread::yield();
  return pred();
}

TEST(Pool, EveryIndexRunsOnceWhateverTheThreads) {
  for (unsigned threads : {1u, 3u, 8u}) {
    for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(100)}) {
      std::vector<std::atomic<int>> runs(count);
      kv::runParts(count, threads, [&](size_t k) { runs[k].fetch_add(1); });
      for (size_t k = 0; k < count; ++k) EXPECT_EQ(runs[k].load(), 1) << threads << " threads, index " << k;
    }
  }
}

// A job of n threads has n threads at work at once: each of the first n indices
// waits for all n to have started.
TEST(Pool, AJobGetsTheThreadsItAsksFor) {
  for (unsigned threads : {2u, 4u, 8u}) {
    std::atomic<unsigned> started{0};
    std::atomic<bool> allMet{true};
    kv::runParts(threads, threads, [&](size_t) {
      ++started;
      if (!waitFor([&] { return started.load() == threads; })) allMet = false;
    });
    EXPECT_TRUE(allMet.load()) << threads;
  }
}

// The exception of an index run by a worker (not the caller) reaches the caller,
// after every index taken has ended; later indices are not handed out.
TEST(Pool, AnExceptionOnAWorkerReachesTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> running{0}, ran{0};
  std::atomic<bool> thrown{false};
  auto fn = [&](size_t) {
    ++running;
    ++ran;
    if (std::this_thread::get_id() != caller && !thrown.exchange(true)) {
      --running;
      throw std::runtime_error("worker");
    }
    // The caller's indices wait for the throw, so that a worker takes one.
    if (std::this_thread::get_id() == caller) waitFor([&] { return thrown.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --running;
  };
  try {
    kv::runParts(10000, 4, fn);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "worker");
  }
  EXPECT_EQ(running.load(), 0);
  EXPECT_LT(ran.load(), 10000);
  // The pool goes on serving jobs after one failed.
  std::atomic<int> after{0};
  kv::runParts(100, 4, [&](size_t) { ++after; });
  EXPECT_EQ(after.load(), 100);
}

// Jobs from several threads at once, each of whose indices starts a job of its
// own, all end with every index run once: a caller always works on its own job,
// so none waits for a worker that is busy elsewhere.
TEST(Pool, ConcurrentAndNestedJobsEnd) {
  constexpr size_t kOuter = 16, kInner = 64;
  std::vector<std::atomic<int>> runs(4 * kOuter * kInner);
  std::vector<std::thread> callers;
  for (size_t c = 0; c < 4; ++c)
    callers.emplace_back([&, c] {
      kv::runParts(kOuter, 8, [&](size_t o) {
        kv::runParts(kInner, 8, [&](size_t i) { runs[(c * kOuter + o) * kInner + i].fetch_add(1); });
      });
    });
  for (std::thread& t : callers) t.join();
  for (size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << k;
}

TEST(Pool, TheConfiguredThreadCountHoldsForEveryKindOfWork) {
  const uint32_t perWorker = 4096;
  {
    kv::ScopedThreadConfig config({.threads = 3});
    EXPECT_EQ(kv::listThreads(), 3u);
    EXPECT_EQ(kv::partThreads(), 3u);
    EXPECT_EQ(kv::analysisThreads(10, perWorker), 3u);  // also for a small volume
  }
  {
    kv::ScopedThreadConfig config({.threads = 1000});
    EXPECT_EQ(kv::analysisThreads(10, perWorker), 64u);
  }
  // From the cores: a worker per 4096 records, at most as many as the walks use.
  EXPECT_EQ(kv::threadConfig().threads, 0u);
  EXPECT_GE(kv::listThreads(), 1u);
  EXPECT_LE(kv::listThreads(), 64u);
  EXPECT_LE(kv::partThreads(), 8u);
  EXPECT_EQ(kv::analysisThreads(100, perWorker), 1u);
  EXPECT_EQ(kv::analysisThreads(2 * perWorker, perWorker), std::min(2u, kv::partThreads()));
  EXPECT_EQ(kv::analysisThreads(UINT32_MAX, perWorker), kv::partThreads());
}

}  // namespace
