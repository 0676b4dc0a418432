#include "loading/progress.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "catalogue/store.h"
#include "kvlib/profiler.h"

namespace zv {

namespace {

std::recursive_mutex& progressMutex() {
  static std::recursive_mutex m;
  return m;
}

// Entries of the calling thread into the lock, so an unmatched leave is ignored
// instead of releasing a lock this thread does not hold.
thread_local int lockDepth = 0;

// Arrival order. Coalescing keeps it at two records per slot at most.
std::vector<ProgressRecord>& queue() {
  static std::vector<ProgressRecord> q;
  return q;
}

constexpr size_t kQueueRoom = 16;

struct ProgressLock {
  ProgressLock() { progressLockEnter(); }
  ~ProgressLock() { progressLockLeave(); }
  ProgressLock(const ProgressLock&) = delete;
  ProgressLock& operator=(const ProgressLock&) = delete;
};

void appendRecord(ProgressRecord rec) {
  auto& q = queue();
  if (q.capacity() == 0) q.reserve(kQueueRoom);
  q.push_back(std::move(rec));
}

}  // namespace

void progressLockEnter() {
  progressMutex().lock();
  ++lockDepth;
}

void progressLockLeave() {
  if (lockDepth <= 0) return;
  --lockDepth;
  progressMutex().unlock();
}

void progressMessage(int32_t slot, std::string_view format, const char* types,
                     std::initializer_list<kv::FormatArg> args) {
  ZV_PROFILE("progressMessage");
  // Formatting allocates; it happens before the lock is taken.
  std::string text = kv::xvtsprintfdup(format, types ? std::string_view(types) : std::string_view(), args);
  ProgressLock lock;
  auto& q = queue();
  q.erase(std::remove_if(q.begin(), q.end(), [&](const ProgressRecord& r) { return r.slot == slot && r.text; }),
          q.end());
  const ProgressEnd end = text.empty() ? ProgressEnd::Done : ProgressEnd::None;
  appendRecord(ProgressRecord{slot, std::move(text), -1, end, 0});
}

void progressEnded(int32_t slot, ProgressEnd end, uint32_t unread) {
  ProgressLock lock;
  auto& q = queue();
  q.erase(std::remove_if(q.begin(), q.end(), [&](const ProgressRecord& r) { return r.slot == slot && r.text; }),
          q.end());
  appendRecord(ProgressRecord{slot, std::string(), -1, end, end == ProgressEnd::Incomplete ? unread : 0});
}

void progressMessage(int32_t slot, std::string_view format) { progressMessage(slot, format, nullptr, {}); }

void drawProgress(int32_t slot, uint32_t value, int32_t base, int32_t max, uint32_t denominator) {
  if (denominator == 0 || base == max) return;
  const double scaled = double(value) / double(denominator) * (double(max) - double(base)) + double(base);
  // Only a caller's error (a negative base, a value far past its denominator)
  // leaves 0..INT32_MAX; clamp rather than convert out of range or queue a value
  // that reads as "no value".
  const double clamped = std::clamp(std::trunc(scaled), 0.0, 2147483647.0);
  const int32_t result = int32_t(clamped);
  ProgressLock lock;
  auto& q = queue();
  q.erase(std::remove_if(q.begin(), q.end(), [&](const ProgressRecord& r) { return r.slot == slot && r.value >= 0; }),
          q.end());
  appendRecord(ProgressRecord{slot, std::nullopt, result, ProgressEnd::None, 0});
}

std::vector<ProgressRecord> drainProgress() {
  std::vector<ProgressRecord> taken;
  ProgressLock lock;
  taken.swap(queue());
  return taken;
}

bool progressQueueEmpty() {
  ProgressLock lock;
  return queue().empty();
}

void clearProgressQueue() {
  ProgressLock lock;
  std::vector<ProgressRecord>().swap(queue());
}

LoadTexts& loadTexts() {
  static LoadTexts texts;
  return texts;
}

namespace {

class QueueProgressSink final : public ProgressSink {
 public:
  void reading(const VolumeInfo& slot, uint64_t done, uint64_t total, int32_t percent) override {
    drawProgress(slotOf(slot), uint32_t(done), 0, kProgressReadEnd, uint32_t(total));
    progressMessage(slotOf(slot), loadTexts().loadMFT, "ddd",
                    {int64_t(percent), int64_t(done / 2), int64_t(total / 2)});
  }
  void completing(const VolumeInfo& slot, uint32_t percent) override {
    drawProgress(slotOf(slot), percent, kProgressReadEnd, kProgressMax, 100);
  }

 private:
  static int32_t slotOf(const VolumeInfo& slot) { return slot.slotIndex; }
};

}  // namespace

ProgressSink& queueProgressSink() {
  static QueueProgressSink sink;
  return sink;
}

}  // namespace zv
