// A small pool of worker threads for the file list's scan and sort. The calling
// thread takes part in the work, so one thread means no workers at all.
#pragma once
#include <cstddef>
#include <functional>

namespace zv {

// Threads used by the list (the calling one included); 0 = the cores this process
// may run on (its affinity mask).
void setListThreads(unsigned threads);
unsigned listThreads();

// Runs fn(i) for every i in [0, count) on the pool and returns when all ran. The
// indices are handed out in increasing order; fn must not call parallelFor.
void parallelFor(size_t count, const std::function<void(size_t)>& fn);

}  // namespace zv
