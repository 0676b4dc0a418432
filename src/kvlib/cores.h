// The number of processors this process may run on: its affinity mask (taskset,
// cgroup cpusets), not every processor of the machine.
#pragma once

namespace kv {

// At least 1.
unsigned usableCores();

}  // namespace kv
