// A merge sort over any element type on the pool (kvlib/pool.h): runs sorted
// apart, then merged pairwise, each merge split at co-ranks into parts, so that
// every thread has an equal share of every pass.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "kvlib/pool.h"
#include "kvlib/ticks.h"

namespace kv {

// An array for a sort's working data, left uninitialised (every element is
// written before it is read) and on huge pages where the system gives them: the
// page faults of fresh memory cost more than the sort's passes over it.
template <class T>
std::unique_ptr<T[]> scratchArray(size_t n) {
  static_assert(std::is_trivially_default_constructible_v<T>);
  std::unique_ptr<T[]> p(new T[n]);
  readyTable(p.get(), n * sizeof(T));
  return p;
}

// Number of elements of a among the k smallest of a and b (all elements distinct).
template <class T, class Less>
size_t coRank(const T* a, size_t na, const T* b, size_t nb, size_t k, const Less& less) {
  size_t lo = k > nb ? k - nb : 0, hi = std::min(k, na);
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const size_t j = k - mid - 1;  // a[mid] is among the first k when fewer than k - mid of b precede it
    if (j >= nb || less(a[mid], b[j])) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Sorts v[0..n) by less on listThreads() threads; lists shorter than
// threadConfig().listParallelRows on the calling thread alone. stable: merge sort
// in the runs, which never leaves its range even under a comparison that is not a
// strict weak order. The elements must be trivially copyable (the last pass may
// copy them back with memcpy). Throws std::bad_alloc for the buffer of n elements.
template <class T, class Less>
void parallelSort(T* v, size_t n, const Less& less, bool stable = false) {
  static_assert(std::is_trivially_copyable_v<T>);
  const size_t threads = listThreads();
  auto sortRange = [&](size_t b, size_t e) {
    if (stable) std::stable_sort(v + b, v + e, less);
    else std::sort(v + b, v + e, less);
  };
  if (threads <= 1 || n < threadConfig().listParallelRows) {
    sortRange(0, n);
    return;
  }
  size_t runs = 1;
  while (runs < threads) runs *= 2;
  std::vector<size_t> bound(runs + 1);
  for (size_t i = 0; i <= runs; ++i) bound[i] = n * i / runs;
  parallelFor(runs, [&](size_t i) { sortRange(bound[i], bound[i + 1]); });
  std::unique_ptr<T[]> buffer = scratchArray<T>(n);
  T* src = v;
  T* dst = buffer.get();
  for (size_t width = 1; width < runs; width *= 2) {
    const size_t pairs = runs / (2 * width);
    const size_t parts = std::max<size_t>(1, (threads * 2) / pairs);
    // Split points of every merge: i of a and k - i of b before part p's output.
    std::vector<size_t> split(pairs * (parts + 1));
    parallelFor(pairs, [&](size_t pair) {
      const size_t a0 = bound[pair * 2 * width], a1 = bound[pair * 2 * width + width];
      const size_t b1 = bound[(pair + 1) * 2 * width];
      const size_t na = a1 - a0, nb = b1 - a1;
      size_t* sp = &split[pair * (parts + 1)];
      sp[0] = 0;
      for (size_t p = 1; p <= parts; ++p) {
        const size_t k0 = (na + nb) * (p - 1) / parts, k = (na + nb) * p / parts;
        size_t i = p == parts ? na : coRank(src + a0, na, src + a1, nb, k, less);
        // Kept monotone, so that the parts cover the output once whatever less does.
        i = std::clamp(i, std::max(sp[p - 1], k > nb ? k - nb : 0), std::min(na, sp[p - 1] + (k - k0)));
        sp[p] = i;
      }
    });
    parallelFor(pairs * parts, [&](size_t job) {
      const size_t pair = job / parts, part = job % parts;
      const size_t a0 = bound[pair * 2 * width], a1 = bound[pair * 2 * width + width];
      const size_t b1 = bound[(pair + 1) * 2 * width];
      const size_t na = a1 - a0, nb = b1 - a1;
      const size_t k0 = (na + nb) * part / parts, k1 = (na + nb) * (part + 1) / parts;
      const size_t i0 = split[pair * (parts + 1) + part], i1 = split[pair * (parts + 1) + part + 1];
      std::merge(src + a0 + i0, src + a0 + i1, src + a1 + (k0 - i0), src + a1 + (k1 - i1), dst + a0 + k0, less);
    });
    std::swap(src, dst);
  }
  if (src != v) std::memcpy(static_cast<void*>(v), src, n * sizeof(T));
}

}  // namespace kv
