/*
 * Posts progress values and texts to the queue and checks what a drain hands back: the scaled
 * number, the order of the records, and how many survive. The queue is one shared state reached
 * through free functions, so the fixture clears it before and after each test. A record carries
 * either a text or a value, and a newer one replaces the undrained one of the same kind and slot.
 * The last two tests use the queue from several threads.
 */
#include "loading/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using zv::drawProgress;
using zv::progressMessage;
using zv::ProgressRecord;

class ProgressQueue : public ::testing::Test {
 protected:
  void SetUp() override { zv::clearProgressQueue(); }
  void TearDown() override { zv::clearProgressQueue(); }
};

// Gives -2 unless exactly one value record was queued; -1 would not do, since text records carry
// it as their value.
int32_t onlyValue(const std::vector<ProgressRecord>& q) { return q.size() == 1 && !q[0].text ? q[0].value : -2; }

TEST_F(ProgressQueue, ScalesOfReadingAndPostProcessing) {
  struct Case {
    uint32_t value;
    int32_t base, max;
    uint32_t denominator;
    int32_t expected;  // -2: nothing queued
  };
  // The expected value is base + value * (max - base) / denominator: 20 of 100 between 9000 and
  // 10000 gives 9200. A zero denominator or an empty span queues nothing.
  const Case cases[] = {
      {0, 0, 9000, 200, 0},
      {100, 0, 9000, 200, 4500},
      {200, 0, 9000, 200, 9000},
      {1, 0, 9000, 3, 3000},
      {2, 0, 9000, 3, 6000},
      {1, 0, 9000, 7, 1285},  // truncated
      {0, 9000, 10000, 100, 9000},
      {20, 9000, 10000, 100, 9200},
      {25, 9000, 10000, 100, 9250},
      {100, 9000, 10000, 100, 10000},
      {5, 0, 9000, 0, -2},
      {5, 9000, 9000, 100, -2},
      {4000000000u, 0, 9000, 4000000001u, 8999},  // unsigned 32-bit inputs
  };
  for (const Case& c : cases) {
    drawProgress(3, c.value, c.base, c.max, c.denominator);
    EXPECT_EQ(onlyValue(zv::drainProgress()), c.expected) << c.value << "/" << c.denominator;
  }
}

TEST_F(ProgressQueue, NewestValueAndTextPerSlotInArrivalOrder) {
  drawProgress(0, 10, 0, 9000, 100);
  progressMessage(0, "load MFT %1!2%% (%2/%3)", "ddd", {int64_t(5), int64_t(10), int64_t(20)});
  drawProgress(1, 50, 0, 9000, 100);
  drawProgress(0, 20, 0, 9000, 100);
  drawProgress(0, 30, 0, 9000, 100);
  progressMessage(1, "analyze MFT");
  progressMessage(1, "");  // the worker of slot 1 has ended

  // The replaced records leave their old place and the new ones go to the end: slot 0's 900 and
  // 1800 are gone, and its 2700 comes after slot 1's 4500.
  const auto q = zv::drainProgress();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].slot, 0);
  EXPECT_EQ(q[0].text, "load MFT  5% (10/20)");
  EXPECT_EQ(q[0].value, -1);
  EXPECT_EQ(q[1].slot, 1);
  EXPECT_EQ(q[1].value, 4500);
  EXPECT_FALSE(q[1].text);
  EXPECT_EQ(q[2].slot, 0);
  EXPECT_EQ(q[2].value, 2700);
  EXPECT_EQ(q[3].slot, 1);
  EXPECT_EQ(q[3].text, "");
  EXPECT_TRUE(zv::progressQueueEmpty());

  // What is not drained waits for the next consumer.
  progressMessage(2, "100%% done");
  EXPECT_FALSE(zv::progressQueueEmpty());
  const auto later = zv::drainProgress();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].text, "100% done");
}

TEST_F(ProgressQueue, LockIsRecursiveAndIgnoresUnmatchedLeave) {
  zv::progressLockLeave();  // nothing held: nothing happens
  zv::progressLockEnter();
  zv::progressLockEnter();
  drawProgress(0, 1, 0, 9000, 2);  // takes the lock again on this thread
  zv::progressLockLeave();
  zv::progressLockLeave();
  zv::progressLockLeave();
  std::thread other([] { drawProgress(1, 1, 0, 9000, 2); });  // would hang if still held
  other.join();
  EXPECT_EQ(zv::drainProgress().size(), 2u);
}

TEST_F(ProgressQueue, TwoProducersAndAConsumer) {
  constexpr uint32_t kPosts = 20000;
  std::atomic<bool> done{false};
  size_t maxSeen = 0;
  int32_t lastValue[2] = {-1, -1};
  std::string lastText[2];
  std::thread consumer([&] {
    for (;;) {
      // Read before the drain, so the pass that sees the flag still collects everything posted
      // before it was set.
      const bool finished = done.load();
      auto q = zv::drainProgress();
      maxSeen = std::max(maxSeen, q.size());
      for (auto& r : q) {
        ASSERT_TRUE(r.slot == 0 || r.slot == 1);
        if (r.text) {
          lastText[r.slot] = *r.text;
        } else {
          // Equal values are allowed because of truncation: posts 1 and 2 of 20000 both scale to
          // 0.
          ASSERT_GE(r.value, lastValue[r.slot]);  // a slot's values never go back
          lastValue[r.slot] = r.value;
        }
      }
      if (finished) break;
    }
  });
  auto producer = [](int32_t slot) {
    for (uint32_t k = 1; k <= kPosts; ++k) {
      drawProgress(slot, k, 0, 9000, kPosts);
      if (k % 100 == 0) progressMessage(slot, "step %1", "d", {int64_t(k)});
    }
  };
  std::thread a(producer, 0), b(producer, 1);
  a.join();
  b.join();
  done = true;
  consumer.join();
  EXPECT_LE(maxSeen, 4u);  // two records per slot at most
  // Reading these without a lock is fine only after the consumer has been joined.
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(lastValue[s], 9000);
    EXPECT_EQ(lastText[s], "step 20000");
  }
}

}  // namespace
