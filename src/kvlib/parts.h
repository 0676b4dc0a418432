// Work split into parts run on a few threads of their own, for the phases of a load
// that walk a whole entry table: the file list's pool serves the list on the
// interface thread and may be busy while a load completes on its own thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kv {

// Threads for the parts of a load: the usable cores, at most 8.
unsigned partThreads();

// Entries of a table per part of such a walk (65536). Tests lower it to reach
// several parts with small volumes.
inline constexpr uint32_t kPartEntries = 65536;
void setPartEntries(uint32_t entries);
uint32_t partEntries();

// Runs fn(part) for every part in [0, parts) on up to `threads` threads, the
// calling one among them, and returns when all ran. Parts are handed out in
// increasing order. A thread that cannot be started leaves its share to the
// others; the first exception a part throws is thrown here once all are done.
void runParts(size_t parts, unsigned threads, const std::function<void(size_t)>& fn);

// The parts of partEntries() entries a table of count entries is walked in.
inline size_t partsOf(uint32_t count) {
  const uint32_t each = partEntries();
  return (size_t(count) + each - 1) / each;
}

// Runs fn(first, last, part) for the entries [first, last) of each of the
// partsOf(count) parts of a table, on partThreads() threads.
template <class Fn>
void forEachPart(uint32_t count, Fn fn) {
  const uint32_t each = partEntries();
  runParts(partsOf(count), partThreads(), [&](size_t k) {
    const uint64_t first = uint64_t(k) * each;
    fn(uint32_t(first), uint32_t(first + each < count ? first + each : count), k);
  });
}

}  // namespace kv
