#include "catalogue/runs.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "kvlib/debuglog.h"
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

void calcUsedCluster1(VolumeInfo& slot) {
  ZV_PROFILE("calcUsedCluster1");
  if (slot.dirTotals || !slot.entries || slot.entryCount == 0) return;
  auto* totals = static_cast<DirTotals*>(std::calloc(slot.entryCount, sizeof(DirTotals)));
  if (!totals) {
    ZV_DLOG("calcUsedCluster1: no memory for %u totals", slot.entryCount);
    return;
  }
  slot.dirTotals = totals;
  const MftEntry* entries = slot.entries;
  const uint32_t count = slot.entryCount;
  // A parent number outside the table is damage that reached the catalogue; it is
  // reported and the credit skipped.
  // Both reports are capped, so a damaged volume cannot flood the debug log.
  uint32_t reports = 0;
  auto report = [&] {
    if (reports++ < kMaxTotalsReports) ZV_DEBUGBREAK();
  };
  auto valid = [&](uint32_t p) {
    if (p < count) return true;
    report();
    return false;
  };

  for (uint32_t r = 0; r < count; ++r) {
    const MftEntry& e = entries[r];
    uint32_t own = entryClusterSum(entries, r, -1);
    if (e.subEntries) {
      const SubEntries& subs = *e.subEntries;
      for (size_t j = 0; j < subs.size(); ++j) {
        const uint32_t s = entryClusterSum(entries, r, int(j));
        if (subs[j].marks & MARK_HARDLINK) {
          const uint32_t p = subs[j].parentRecord;
          if (s && valid(p)) {
            addSaturating(totals[p].directClusters, s);
            addSaturating(totals[p].treeClusters, s);
          }
        } else {
          addSaturating(own, s);
        }
      }
    }
    // Nothing to credit: skip the walk (it would add 0 to every ancestor).
    if (own == 0) continue;
    uint32_t p = e.parentRecord;
    if (!valid(p)) continue;
    addSaturating(totals[p].directClusters, own);
    addSaturating(totals[p].treeClusters, own);
    int steps = 0;
    while (p != kRootRecord && steps < kMaxAncestorSteps) {
      p = entries[p].parentRecord;
      if (!valid(p)) break;
      addSaturating(totals[p].treeClusters, own);
      ++steps;
    }
    if (p != kRootRecord && steps >= kMaxAncestorSteps) report();
  }
}

void calcUsedCluster(VolumeInfo* slots) {
  for (int i = 0; i < kVolumeSlots && slots[i].inUse(); ++i) calcUsedCluster1(slots[i]);
}

}  // namespace zv
