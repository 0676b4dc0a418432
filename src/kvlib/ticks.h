// Clocks and memory figures.
#pragma once
#include <cstdint>

namespace kv {

// Steady clock at 100 000 ticks per second.
uint64_t GetTickCount2();
// Milliseconds of the steady clock.
uint64_t GetTickCount0();

// 0: current resident size in bytes (VmRSS); 1: peak resident size (VmHWM).
uint64_t getUsedMemorySize64(int which);

}  // namespace kv
