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

// Lists of fewer rows than this are sorted on the calling thread alone: for them
// the pool costs more than it saves. Tests lower it to reach the parallel paths
// with small lists.
inline constexpr size_t kParallelMinimumRows = 50000;
void setParallelMinimum(size_t rows);
size_t parallelMinimum();

// Runs fn(i) for every i in [0, count) on the pool and returns when all ran. The
// indices are handed out in increasing order; fn must not call parallelFor.
void parallelFor(size_t count, const std::function<void(size_t)>& fn);

}  // namespace zv
