// The place of every row of the file list in the order of one column (file name
// or directory), set by the first sort by that column after a rebuild: later sorts
// compare two rows by their places instead of their texts. The sort allocates it
// when it first sets it, so a list that is never sorted by name or directory (or
// the list command without a sort) holds none of it: 4 bytes for every record of
// the slots the rows come from, and 12 bytes for every sub-entry row.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "catalogue/store.h"
#include "filelist/list_rows.h"
#include "kvlib/pool.h"

namespace zv {

class RowRanks {
 public:
  // Sets the ranks of n rows: at(i) gives the row i and its rank (> 0). The ranks
  // of other rows are undefined after. Throws std::bad_alloc.
  template <class At>
  void assign(const VolumeInfo* volumes, size_t n, const At& at) {
    prepare(volumes);
    constexpr size_t kChunk = 65536;
    const size_t chunks = (n + kChunk - 1) / kChunk;
    std::vector<std::vector<SubRank>> subs(chunks);
    kv::parallelFor(chunks, [&](size_t c) {
      for (size_t i = c * kChunk, e = std::min(n, i + kChunk); i < e; ++i) {
        const auto [row, rank] = at(i);
        if (row.sub == SUB_NONE) own_[row.slot][row.record] = rank;
        else subs[c].push_back({subKey(row.slot, row.record, row.sub), rank});
      }
    });
    finishSubs(subs);
  }

  // The rank of a row of the last assign (0 for a sub-entry row it did not name).
  uint32_t rank(const DecodedRow& d) const {
    if (d.sub < 0) return own_[size_t(d.slot)][d.record];
    return subRank(subKey(uint32_t(d.slot), d.record, uint32_t(d.sub)));
  }

 private:
  struct SubRank {
    uint64_t key;
    uint32_t rank;
  };
  static uint64_t subKey(uint32_t slot, uint32_t record, uint32_t sub) {
    return (uint64_t(slot) << 48) | (uint64_t(record) << 16) | sub;
  }
  // A table for every record of every slot in use.
  void prepare(const VolumeInfo* volumes);
  // The sub-entry ranks from the parts, in key order.
  void finishSubs(std::vector<std::vector<SubRank>>& parts);
  uint32_t subRank(uint64_t key) const;

  std::unique_ptr<uint32_t[]> own_[kVolumeSlots];  // by record number
  uint32_t ownSize_[kVolumeSlots] = {};
  std::vector<SubRank> subs_;  // key ascending
};

}  // namespace zv
