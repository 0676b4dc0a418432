// Clocks and memory figures.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

// Nanoseconds of the steady clock.
uint64_t steadyNanoseconds();
// Steady clock at kTicksPerSecond ticks per second.
inline constexpr double kTicksPerSecond = 100000.0;
uint64_t GetTickCount2();
// Milliseconds of the steady clock.
uint64_t GetTickCount0();

// 0: current resident size in bytes (VmRSS); 1: peak resident size (VmHWM).
uint64_t getUsedMemorySize64(int which);

}  // namespace kv

namespace kv {

// Process-wide allocator settings for loading: one malloc arena, so the heap of
// the threads that build catalogues grows in large steps instead of one
// mprotect call per page (thousands per million records).
void tuneAllocator();

}  // namespace kv

namespace kv {

// Readies a large zero-filled table (calloc'ed) that threads are about to fill:
// asks for huge pages where the system gives them (fewer page faults and address
// translations for the passes over it). Small tables are left alone.
void readyTable(void* table, size_t bytes);

}  // namespace kv
