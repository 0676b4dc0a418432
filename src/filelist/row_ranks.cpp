/*
 * Keeps ranks in a table per volume slot, indexed by record, and in one array of sub-entry ranks
 * that finishSubs must sort before subRank can search it.
 */
#include "filelist/row_ranks.h"

namespace zv {

void RowRanks::prepare(const VolumeInfo* volumes) {
  for (int s = 0; s < kVolumeSlots; ++s) {
    const uint32_t n = volumes[s].inUse() ? volumes[s].entryCount : 0;
    if (n > ownSize_[s]) {
      own_[s].reset();
      own_[s].reset(new uint32_t[n]());
      ownSize_[s] = n;
    }
  }
}

void RowRanks::finishSubs(std::vector<std::vector<SubRank>>& parts) {
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  subs_.clear();
  subs_.reserve(total);
  for (auto& p : parts) {
    subs_.insert(subs_.end(), p.begin(), p.end());
    std::vector<SubRank>().swap(p);
  }
  auto less = [](const SubRank& a, const SubRank& b) { return a.key < b.key; };
  // The parts are joined in chunk order, so rows assigned in record order are already ascending
  // and need no sort.
  if (!std::is_sorted(subs_.begin(), subs_.end(), less)) std::sort(subs_.begin(), subs_.end(), less);
}

uint32_t RowRanks::subRank(uint64_t key) const {
  const auto it = std::lower_bound(subs_.begin(), subs_.end(), key,
                                   [](const SubRank& s, uint64_t k) { return s.key < k; });
  return it != subs_.end() && it->key == key ? it->rank : 0;
}

}  // namespace zv
