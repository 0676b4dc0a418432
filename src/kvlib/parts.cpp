/*
 * Hands numbered parts to a few short-lived threads that draw from one shared counter, so a thread
 * that finishes early takes the next part.
 */
#include "kvlib/parts.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "kvlib/cores.h"

namespace kv {

namespace {
std::atomic<uint32_t> entriesPerPart{kPartEntries};
}  // namespace

unsigned partThreads() { return std::clamp(usableCores(), 1u, 8u); }

// Kept at 1 or more because partsOf divides by it.
void setPartEntries(uint32_t entries) { entriesPerPart = std::max<uint32_t>(entries, 1); }
uint32_t partEntries() { return entriesPerPart.load(); }

void runParts(size_t parts, unsigned threads, const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::exception_ptr error;
  auto drain = [&] {
    // A failure stops further draws, while parts already drawn still run to their end.
    for (size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < parts;) {
      try {
        fn(i);
      } catch (...) {
        std::lock_guard lock(errorMutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min<size_t>(threads, parts);
  for (size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(drain);
    } catch (const std::exception&) {
      break;  // fewer threads, same parts
    }
  }
  drain();
  // The helpers use this frame's counter, mutex and error by reference, so they must end before it
  // does.
  for (std::thread& t : helpers) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace kv
