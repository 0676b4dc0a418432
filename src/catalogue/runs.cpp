#include "catalogue/runs.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/parts.h"
#include "kvlib/profiler.h"

namespace zv {

namespace {

// Runs before the end element.
size_t runCount(const ClusterRun* runs) {
  size_t n = 0;
  if (runs)
    while (runs[n].lcn != kRunEnd) ++n;
  return n;
}

// Cluster totals saturate instead of wrapping: hard links may count one file's
// clusters in several directories.
inline void addSaturating(uint32_t& total, uint32_t add) {
  if (__builtin_add_overflow(total, add, &total)) total = std::numeric_limits<uint32_t>::max();
}

// At most this many steps up the parent chain; a longer chain is a loop or damage.
constexpr int kMaxAncestorSteps = 256;

}  // namespace

const ClusterRun* appendCluster(const ClusterRun* first, const ClusterRun* second, kv::allocfixeddata& arena) {
  if (!first) return second;
  if (!second) return first;
  if (isMoved(first)) ZV_DLOG("$error dummy cluster1 ");
  if (isMoved(second)) ZV_DLOG("$error dummy cluster2 ");
  const size_t n1 = runCount(first), n2 = runCount(second);
  std::vector<ClusterRun> joined;
  joined.reserve(n1 + n2 + 1);
  joined.insert(joined.end(), first, first + n1);
  joined.insert(joined.end(), second, second + n2);
  joined.push_back(ClusterRun{kRunEnd, 0});
  return static_cast<const ClusterRun*>(arena.allocFixedData(joined.data(), joined.size() * sizeof(ClusterRun)));
}

RunStats runListStats(const ClusterRun* runs) {
  RunStats s;
  if (!runs) return s;
  if (isMoved(runs)) ZV_INTERNAL_ERROR();
  for (size_t i = 0; runs[i].lcn != kRunEnd; ++i) {
    if (i == 0) s.firstLcn = runs[0].lcn;
    ++s.count;
    s.sum += runs[i].length;  // 32-bit, as the catalogue keeps it
  }
  return s;
}

uint32_t entryClusterSum(const MftEntry* entries, uint32_t record, int subIndex) {
  const MftEntry& e = entries[record];
  if (subIndex >= 0) {
    if (!e.subEntries || size_t(subIndex) >= e.subEntries->size()) {
      ZV_DEBUGBREAK();
      return 0;
    }
    const MftEntry& sub = (*e.subEntries)[size_t(subIndex)];
    if (!(sub.marks & MARK_HARDLINK)) return runListStats(sub.runs).sum;
  }
  return runListStats(e.runs).sum;
}

constexpr uint32_t kMaxTotalsReports = 100;  // debug-log reports per slot

namespace {

// The totals being summed, by record: open addressing over the credited records
// only (a few percent of the table), so that no pass over every entry has to find
// the directories first. Grows at half full.
class TotalsMap {
 public:
  explicit TotalsMap(uint32_t records) {
    size_t room = 64;
    while (room < records / 16) room *= 2;  // directories are about one record in 50
    resize(room);
  }
  DirTotals& at(uint32_t record) {
    size_t i = slotOf(record);
    if (keys_[i] == record) return values_[i];
    if (2 * (used_ + 1) > keys_.size()) {
      resize(keys_.size() * 2);
      i = slotOf(record);
    }
    keys_[i] = record;
    ++used_;
    return values_[i];
  }
  // fn(record, totals) for every credited record.
  template <class Fn>
  void forEach(Fn fn) const {
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != kFree) fn(keys_[i], values_[i]);
  }
  // The table of the credited records.
  std::unique_ptr<DirTotalsTable> table(uint32_t count) const {
    auto t = std::make_unique<DirTotalsTable>(count);
    for (uint32_t k : keys_)
      if (k != kFree) t->mark(k);
    t->finish();
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != kFree) *t->find(keys_[i]) = values_[i];
    return t;
  }

 private:
  static constexpr uint32_t kFree = 0xFFFFFFFF;  // never a record: the table holds fewer
  // The slot holding record, or the free one where it goes.
  size_t slotOf(uint32_t record) const {
    const size_t mask = keys_.size() - 1;
    size_t i = size_t((uint64_t(record) * 0x9E3779B97F4A7C15u) >> 32) & mask;
    while (keys_[i] != record && keys_[i] != kFree) i = (i + 1) & mask;
    return i;
  }
  void resize(size_t room) {
    std::vector<uint32_t> keys(room, kFree);
    std::vector<DirTotals> values(room, DirTotals{0, 0});
    keys.swap(keys_);
    values.swap(values_);
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != kFree) {
        const size_t j = slotOf(keys[i]);
        keys_[j] = keys[i];
        values_[j] = values[i];
      }
  }

  std::vector<uint32_t> keys_;
  std::vector<DirTotals> values_;
  size_t used_ = 0;
};

// Credits the clusters of records [first, last) to their directories in totals;
// returns the reports they make (at most kMaxTotalsReports). A parent number
// outside the table is damage that reached the catalogue: it is reported and the
// credit skipped.
uint32_t creditRecords(const MftEntry* entries, uint32_t count, uint32_t first, uint32_t last, TotalsMap& totals) {
  uint32_t reports = 0;
  auto report = [&] {
    if (reports < kMaxTotalsReports) ++reports;
  };
  auto valid = [&](uint32_t p) {
    if (p < count) return true;
    report();
    return false;
  };
  // Records in a row with one parent (the files of a directory mostly are) have
  // one chain of ancestors: their clusters climb it once, as a sum. Saturating
  // sums of counts give the same total in any grouping.
  uint32_t batchParent = 0, batchRecords = 0;
  uint64_t batchSum = 0;
  auto flush = [&] {
    if (batchRecords == 0) return;
    const uint32_t add = uint32_t(batchSum);
    uint32_t p = batchParent;
    DirTotals& t = totals.at(p);
    addSaturating(t.directClusters, add);
    addSaturating(t.treeClusters, add);
    int steps = 0;
    bool broken = false;
    while (p != kRootRecord && steps < kMaxAncestorSteps) {
      // A deleted record holds nothing to a live one: it climbs on as from an
      // empty entry.
      p = (entries[p].marks & MARK_DELETED) ? 0 : entries[p].parentRecord;
      if (p >= count) {
        broken = true;
        break;
      }
      addSaturating(totals.at(p).treeClusters, add);
      ++steps;
    }
    // Reported once per record, as each record's own climb would have been.
    if (broken || (p != kRootRecord && steps >= kMaxAncestorSteps))
      for (uint32_t k = 0; k < batchRecords && reports < kMaxTotalsReports; ++k) report();
    batchRecords = 0;
    batchSum = 0;
  };
  for (uint32_t r = first; r < last; ++r) {
    const MftEntry& e = entries[r];
    // The clusters of deleted records are counted nowhere.
    if (e.marks & MARK_DELETED) continue;
    uint32_t own = entryClusterSum(entries, r, -1);
    if (e.subEntries) {
      const SubEntries& subs = *e.subEntries;
      for (size_t j = 0; j < subs.size(); ++j) {
        const uint32_t s = entryClusterSum(entries, r, int(j));
        if (subs[j].marks & MARK_HARDLINK) {
          const uint32_t p = subs[j].parentRecord;
          if (s && valid(p)) {
            DirTotals& t = totals.at(p);
            addSaturating(t.directClusters, s);
            addSaturating(t.treeClusters, s);
          }
        } else {
          addSaturating(own, s);
        }
      }
    }
    // Nothing to credit: skip the walk (it would add 0 to every ancestor).
    if (own == 0) continue;
    const uint32_t p = e.parentRecord;
    if (!valid(p)) continue;
    if (p != batchParent) {
      flush();
      batchParent = p;
    }
    batchSum = std::min<uint64_t>(batchSum + own, std::numeric_limits<uint32_t>::max());
    ++batchRecords;
  }
  flush();
  return reports;
}

}  // namespace

void calcUsedCluster1(VolumeInfo& slot) {
  ZV_PROFILE("calcUsedCluster1");
  if (slot.dirTotals || !slot.entries || slot.entryCount == 0) return;
  const MftEntry* entries = slot.entries;
  // The records of $MFT: the folder of deleted orphans after them has no totals.
  const uint32_t count = slot.orphanFolder ? slot.orphanFolder : slot.entryCount;
  try {
    // Each part of the table is summed on a thread of its own into a map of its
    // own; the maps are then added up (saturating sums of counts, the same in any
    // order).
    const size_t parts = kv::partsOf(count);
    std::vector<std::unique_ptr<TotalsMap>> maps(parts);
    std::vector<uint32_t> reports(parts, 0);
    kv::forEachPart(count, [&](uint32_t first, uint32_t last, size_t k) {
      maps[k] = std::make_unique<TotalsMap>(last - first);
      reports[k] = creditRecords(entries, count, first, last, *maps[k]);
    });
    TotalsMap& totals = *maps[0];
    for (size_t k = 1; k < parts; ++k)
      maps[k]->forEach([&](uint32_t record, const DirTotals& add) {
        DirTotals& t = totals.at(record);
        addSaturating(t.directClusters, add.directClusters);
        addSaturating(t.treeClusters, add.treeClusters);
      });
    // Both reports are capped, so a damaged volume cannot flood the debug log.
    uint32_t told = 0;
    for (uint32_t r : reports)
      for (uint32_t n = 0; n < r && told < kMaxTotalsReports; ++n, ++told) ZV_DEBUGBREAK();
    slot.dirTotals = totals.table(count);
    // A deleted folder holds no clusters, even where a live record (on a damaged
    // volume) still names it as its parent.
    if (slot.orphanFolder)
      for (uint32_t r = 0; r < count; ++r)
        if (entries[r].marks & MARK_DELETED)
          if (DirTotals* t = slot.dirTotals->find(r)) *t = DirTotals{0, 0};
  } catch (const std::bad_alloc&) {
    ZV_DLOG("calcUsedCluster1: no memory for the totals of %u records", count);
  }
}

void calcUsedCluster(VolumeInfo* slots) {
  for (int i = 0; i < kVolumeSlots && slots[i].inUse(); ++i) calcUsedCluster1(slots[i]);
}

}  // namespace zv
