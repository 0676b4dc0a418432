/*
 * Tests kv::runParts, which calls a function once for each part index, spread over threads. The
 * counters are atomic because parts may run at the same time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "kvlib/parts.h"

namespace {

TEST(Parts, EveryPartRunsOnceWhateverTheThreads) {
  for (unsigned threads : {1u, 3u, 8u}) {
    // With zero parts the vector is empty, so a single call would index past its end.
    for (size_t parts : {size_t(0), size_t(1), size_t(2), size_t(100)}) {
      std::vector<std::atomic<int>> runs(parts);
      kv::runParts(parts, threads, [&](size_t k) { runs[k].fetch_add(1); });
      for (size_t k = 0; k < parts; ++k) EXPECT_EQ(runs[k].load(), 1) << threads << " threads, part " << k;
    }
  }
}

TEST(Parts, AThrownExceptionReachesTheCallerAfterEveryThreadEnded) {
  std::atomic<int> running{0};
  EXPECT_THROW(kv::runParts(50, 4,
                            [&](size_t k) {
                              ++running;
                              if (k == 3) {
                                // The throwing part takes itself off the count first; otherwise
                                // the final check for zero would fail.
                                --running;
                                throw std::runtime_error("part 3");
                              }
                              --running;
                            }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
}

}  // namespace
