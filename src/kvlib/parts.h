// A whole entry table walked in parts on the pool (kvlib/pool.h), for the phases
// of a load after reading. Each part is a range of threadConfig().partEntries
// entries, so that each thread writes results of its own per part and the caller
// merges them in part order.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kvlib/pool.h"

namespace kv {

inline uint32_t partEntries() { return threadConfig().partEntries; }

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
