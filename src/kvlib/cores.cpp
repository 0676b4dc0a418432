/*
 * Counts the processors in the calling thread's affinity mask, else takes the hardware count,
 * where 0 becomes 1.
 */
#include "kvlib/cores.h"

#include <sched.h>

#include <thread>

namespace kv {

unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace kv
