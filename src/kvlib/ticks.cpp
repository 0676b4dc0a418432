/*
 * Reads the steady clock in three units, takes this process's memory figures from procfs, and
 * passes hints about large allocations to malloc and the kernel. Both tick counters divide the
 * same nanosecond reading, so they share an epoch and differ only in scale.
 */
#include "kvlib/ticks.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace kv {

uint64_t steadyNanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// A tick is 10,000 ns, so one second gives 100,000 ticks; the divisor and kTicksPerSecond must
// change together.
uint64_t GetTickCount2() { return steadyNanoseconds() / 10000; }

uint64_t GetTickCount0() { return steadyNanoseconds() / 1000000; }

uint64_t getUsedMemorySize64(int which) {
  const char* key = which == 0 ? "VmRSS:" : which == 1 ? "VmHWM:" : nullptr;
  if (!key) return 0;
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  const size_t keyLen = std::strlen(key);
  uint64_t bytes = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, keyLen) != 0) continue;
    unsigned long long kib = 0;
    // The kernel counts in units of 1024 bytes: "VmRSS:  2048 kB" gives 2097152.
    if (std::sscanf(line + keyLen, "%llu", &kib) == 1) bytes = static_cast<uint64_t>(kib) * 1024;
    break;
  }
  std::fclose(f);
  return bytes;
}

}  // namespace kv

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kv {

void tuneAllocator() { ::mallopt(M_ARENA_MAX, 1); }

void readyTable(void* table, size_t bytes) {
  constexpr size_t kMinBytes = size_t(4) << 20;
  if (!table || bytes < kMinBytes) return;
  // The whole pages inside the table (the allocator's header shares the first).
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  // madvise needs a page-aligned start. With 4096-byte pages a table at 0x1010 starts at 0x2000,
  // and the end rounds down, so neighbouring heap data stays outside the range.
  const uintptr_t from = (uintptr_t(table) + page - 1) & ~(page - 1);
  const uintptr_t to = (uintptr_t(table) + bytes) & ~(page - 1);
  if (to <= from) return;
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace kv
