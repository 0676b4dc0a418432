/*
 * Spreads the indexes of a job over threads that are kept between jobs. parallelFor sizes the
 * pool, then run publishes the job under the mutex, raises the generation to wake the workers and
 * takes indexes itself beside them. All draw from one atomic counter, and the call returns once
 * every worker has checked in. The pool holds one job at a time, so calls must not overlap or
 * nest.
 */
#include "filelist/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kvlib/cores.h"

namespace zv {

namespace {

class Pool {
 public:
  ~Pool() {
    std::unique_lock lock(mutex_);
    stopAll(lock);
  }

  // Makes the pool hold `workers` threads, for jobs of up to `limit` threads in
  // all: the threads of an earlier limit are replaced, and more are started only
  // as larger jobs need them (a small catalogue never starts one per core).
  void reserve(unsigned workers, unsigned limit) {
    std::unique_lock lock(mutex_);
    if (limit != limit_) {
      stopAll(lock);
      limit_ = limit;
    }
    workers = std::min(workers, limit);
    // The generation is captured here under the lock: a thread that first runs after run() has
    // raised it still sees a new job. Otherwise busy_ would never reach 0.
    for (unsigned i = unsigned(threads_.size()); i < workers; ++i)
      threads_.emplace_back([this, g = generation_] { work(g); });
  }

  void run(size_t count, const std::function<void(size_t)>& fn) {
    std::unique_lock lock(mutex_);
    job_ = &fn;
    count_ = count;
    next_.store(0);
    // Counts every worker, even one that finds no index left, because fn must stay alive until the
    // last has stopped using it.
    busy_ = unsigned(threads_.size());
    ++generation_;
    wake_.notify_all();
    lock.unlock();
    drain(fn, count);
    lock.lock();
    done_.wait(lock, [this] { return busy_ == 0; });
    job_ = nullptr;
  }

 private:
  void stopAll(std::unique_lock<std::mutex>& lock) {
    quit_ = true;
    ++generation_;
    wake_.notify_all();
    // Workers need the mutex to wake and see quit_, so joining with it held would deadlock.
    lock.unlock();
    for (std::thread& t : threads_) t.join();
    lock.lock();
    threads_.clear();
    quit_ = false;
  }

  void drain(const std::function<void(size_t)>& fn, size_t count) {
    // With count 3 and two threads, indexes 0 to 2 are run once each, and drawing 3 and 4 ends the
    // loops.
    for (size_t i; (i = next_.fetch_add(1)) < count;) fn(i);
  }

  // seen: the generation at the worker's creation, so it waits for the next job.
  void work(uint64_t seen) {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (quit_) return;
      const std::function<void(size_t)>* fn = job_;
      const size_t count = count_;
      lock.unlock();
      if (fn) drain(*fn, count);
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(size_t)>* job_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  unsigned busy_ = 0;
  unsigned limit_ = 0;
  uint64_t generation_ = 0;
  bool quit_ = false;
};

std::mutex configMutex;
unsigned configured = 0;

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

namespace {
std::atomic<size_t> minimumRows{kParallelMinimumRows};
}  // namespace

void setParallelMinimum(size_t rows) { minimumRows = rows; }
size_t parallelMinimum() { return minimumRows.load(); }

void setListThreads(unsigned threads) {
  std::lock_guard lock(configMutex);
  configured = threads;
}

unsigned listThreads() {
  std::lock_guard lock(configMutex);
  if (configured) return configured;
  return std::max(1u, std::min(64u, kv::usableCores()));
}

void parallelFor(size_t count, const std::function<void(size_t)>& fn) {
  const unsigned threads = listThreads();
  if (threads <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  Pool& p = pool();
  // The caller is one of the threads: with 8 threads and 3 items, 2 workers start under a limit of
  // 7.
  p.reserve(unsigned(std::min<size_t>(threads, count)) - 1, threads - 1);
  p.run(count, fn);
}

}  // namespace zv
