#include "kvlib/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "kvlib/cores.h"

namespace kv {

namespace {

// One call of runParts, on its caller's stack.
struct Job {
  const std::function<void(size_t)>* fn = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // the first one thrown, under the pool's mutex
  unsigned wanted = 0;       // helpers it may take
  unsigned joined = 0;       // helpers that took it
  unsigned inside = 0;       // helpers working on it now
};

// The workers live as long as the process: the pool is never destroyed, so that
// no exit waits for a job still running on another thread (a load being stopped)
// and no worker outlives what it uses.
class Pool {
 public:
  Pool() { threads_.reserve(kMaxPoolWorkers); }  // no reallocation while workers start

  void run(Job& job) {
    std::unique_lock lock(mutex_);
    open_.push_back(&job);
    const auto at = std::prev(open_.end());
    unclaimed_ += job.wanted;
    // Idle workers take the open jobs' places; more are started when they are too few.
    while (idle_ < unclaimed_ && threads_.size() < kMaxPoolWorkers) {
      try {
        threads_.emplace_back([this] { work(); });
        ++idle_;
      } catch (const std::exception&) {
        break;  // fewer helpers, same job
      }
    }
    wake_.notify_all();
    lock.unlock();
    drain(job);
    lock.lock();
    if (job.joined < job.wanted) {
      open_.erase(at);
      unclaimed_ -= job.wanted - job.joined;
    }
    done_.wait(lock, [&] { return job.inside == 0; });
  }

  void drain(Job& job) {
    for (size_t i; !job.failed.load(std::memory_order_relaxed) && (i = job.next.fetch_add(1)) < job.count;) {
      try {
        (*job.fn)(i);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!job.error) job.error = std::current_exception();
        job.failed = true;
      }
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !open_.empty(); });
      Job& job = *open_.front();
      if (++job.joined == job.wanted) open_.pop_front();
      ++job.inside;
      --idle_;
      --unclaimed_;
      lock.unlock();
      drain(job);
      lock.lock();
      ++idle_;
      if (--job.inside == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  std::list<Job*> open_;    // jobs that take more helpers, oldest first
  unsigned idle_ = 0;       // workers waiting for a job
  unsigned unclaimed_ = 0;  // helpers the open jobs may still take
};

Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

std::mutex configMutex;
ThreadConfig config;

}  // namespace

void runParts(size_t count, unsigned threads, const std::function<void(size_t)>& fn) {
  if (count == 0) return;
  if (threads <= 1 || count == 1) {
    for (size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  Job job;
  job.fn = &fn;
  job.count = count;
  job.wanted = unsigned(std::min<size_t>(threads, count)) - 1;
  pool().run(job);
  if (job.error) std::rethrow_exception(job.error);
}

ThreadConfig threadConfig() {
  std::lock_guard lock(configMutex);
  return config;
}

void setThreadConfig(const ThreadConfig& c) {
  std::lock_guard lock(configMutex);
  config = c;
  config.partEntries = std::max<uint32_t>(config.partEntries, 1);
}

unsigned listThreads() {
  if (const unsigned n = threadConfig().threads) return n;
  return std::clamp(usableCores(), 1u, 64u);
}

unsigned partThreads() {
  if (const unsigned n = threadConfig().threads) return n;
  return std::clamp(usableCores(), 1u, 8u);
}

unsigned analysisThreads(uint32_t records, uint32_t recordsPerWorker) {
  if (const unsigned n = threadConfig().threads) return std::min(n, 64u);
  return std::clamp<unsigned>(records / std::max<uint32_t>(recordsPerWorker, 1), 1, partThreads());
}

}  // namespace kv
