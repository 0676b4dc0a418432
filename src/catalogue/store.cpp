/*
 * Allocates, grows and releases the memory behind the volume slots. The entry table comes from
 * calloc, while sub-entry arrays are carved from the slot's arena and disappear only with it.
 * Linking code appends through appendSubEntries, which fills spare room first and otherwise copies
 * into a larger array. Directory totals are built in two passes, marking records and then
 * finish(), which sizes the totals to the marks. Teardown reads the entries for its report before
 * the arena they point into is reset.
 */
#include "catalogue/store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvlib/debuglog.h"
#include "kvlib/profiler.h"
#include "kvlib/ticks.h"

namespace zv {

const ClusterRun MOVED[2] = {{kRunMoved, 1}, {kRunEnd, 0}};

std::atomic<bool> stopRequested{false};

void FreeDeleter::operator()(void* p) const { std::free(p); }

DirTotalsTable::DirTotalsTable(uint32_t count) : count_(count), has_((size_t(count) + 63) / 64, 0) {}

// Turns the marks into a rank index. With count 200 and records 3, 70 and 130 marked, before_
// becomes 0, 1, 2, 3 and totals_ gets three elements; find(70) then takes 1 from before_ plus no
// lower bits in its group, so index 1. A mark made afterwards would shift these indexes.
void DirTotalsTable::finish() {
  before_.resize(has_.size());
  uint32_t n = 0;
  for (size_t g = 0; g < has_.size(); ++g) {
    before_[g] = n;
    n += bitsSet(has_[g]);
  }
  totals_.assign(n, DirTotals{0, 0});
}

size_t DirTotalsTable::bytesUsed() const {
  return has_.capacity() * sizeof(uint64_t) + before_.capacity() * sizeof(uint32_t) +
         totals_.capacity() * sizeof(DirTotals);
}

VolumeInfo* volumeSlots() {
  static VolumeInfo slots[kVolumeSlots];
  return slots;
}

void initVolumeSlots() {
  VolumeInfo* slots = volumeSlots();
  for (int i = 0; i < kVolumeSlots; ++i) slots[i].slotIndex = i;
}

MftEntry* allocEntries(uint32_t count) {
  // calloc checks count * size for overflow; a zero-filled entry is an empty one.
  auto* entries = static_cast<MftEntry*>(std::calloc(count ? count : 1, sizeof(MftEntry)));
  kv::readyTable(entries, size_t(count) * sizeof(MftEntry));  // the analysis workers fill it at once
  return entries;
}

SubEntries* SubEntries::make(kv::allocfixeddata& arena, const SubEntries* from, size_t room) {
  if (from) room = std::max(room, from->size());
  // room_ is 32 bits wide, and the second test keeps the byte count below from wrapping.
  if (room > UINT32_MAX || room > (SIZE_MAX - sizeof(SubEntries)) / sizeof(MftEntry)) return nullptr;
  void* p = arena.allocRaw(sizeof(SubEntries) + room * sizeof(MftEntry));
  if (!p) return nullptr;
  auto* a = new (p) SubEntries;
  a->room_ = uint32_t(room);
  if (from) a->appendInRoom(std::span<const MftEntry>(from->begin(), from->size()));
  return a;
}

bool SubEntries::appendInRoom(std::span<const MftEntry> more) {
  // count_ never exceeds room_, so the unsigned subtraction cannot wrap.
  if (room_ - count_ < more.size()) return false;
  if (!more.empty()) std::memcpy(static_cast<void*>(items() + count_), more.data(), more.size() * sizeof(MftEntry));
  count_ += uint32_t(more.size());
  return true;
}

bool appendSubEntries(MftEntry& owner, std::span<const MftEntry> subs, kv::allocfixeddata& arena) {
  if (subs.empty()) return true;
  SubEntries* a = owner.subEntries;
  if (a && a->appendInRoom(subs)) return true;
  const size_t had = a ? a->size() : 0;
  // A full array of room 3 given one more gets max(6, 4) = 6; a first append of two gets exactly
  // 2.
  SubEntries* grown = SubEntries::make(arena, a, std::max(a ? 2 * a->room() : 0, had + subs.size()));
  if (!grown) return false;
  grown->appendInRoom(subs);
  // The owner is switched only once the copy is complete. Pointers into the old array stay
  // readable but no longer see changes.
  owner.subEntries = grown;
  return true;
}

namespace {
uint32_t usedMemoryMiB() { return uint32_t(kv::getUsedMemorySize64(0) >> 20); }

// Report lines about nameless entries that still hold data, per slot.
constexpr int kMaxOrphanReports = 100;
}  // namespace

// Leaves entries, entryCount and the arena alone; freeMFT1 releases those.
void freeVolumeInfo(VolumeInfo& slot) {
  ZV_DLOG("free %s ", slot.volumeName);
  slot.ntfsData = NtfsVolumeData{};
  slot.volumeName.clear();
  slot.volumeName.shrink_to_fit();
  slot.devicePath.clear();
  slot.devicePath.shrink_to_fit();
  slot.dirTotals.reset();
  slot.unreadRecords = 0;
  slot.cutPaths = 0;
  slot.holdsPaths = false;
  slot.sequences.reset();
  slot.orphanFolder = 0;
  slot.dumpedRecord = -1;
  slot.scanTime = 0;
  slot.savedScan.reset();
}

void freeMFT1(VolumeInfo& slot) {
  ZV_PROFILE("freeMFT1");
  ZV_DLOG("free start memory=%uMB ", usedMemoryMiB());
  freeVolumeInfo(slot);
  slot.maxLcn = 0;
  if (!slot.entries) {
    slot.entryCount = 0;
    slot.arena.reset();
    return;
  }
  ZV_DLOG(" f2 ");
  // Entries without a name that still hold data are reported; their runs and
  // sub-entries go with the arena.
  const bool stopped = stopRequested.load(std::memory_order_relaxed);
  int reports = 0;
  for (uint32_t r = 0; !stopped && r < slot.entryCount && reports < kMaxOrphanReports; ++r) {
    const MftEntry& e = slot.entries[r];
    if (e.name) continue;
    if (e.runs) {
      ZV_DLOG("valid %d ", int32_t(r));
      ++reports;
    }
    if (e.subEntries && reports < kMaxOrphanReports) {
      ZV_DLOG("validstream %d ", int32_t(r));
      ++reports;
    }
  }
  slot.arena.reset();
  std::free(slot.entries);
  slot.entries = nullptr;
  slot.entryCount = 0;
  ZV_DLOG("free end memory=%uMB ", usedMemoryMiB());
}

void freeMFT(VolumeInfo* slots) {
  // Stops at the first unused slot, so slots in use must be contiguous from index 0.
  for (int i = 0; i < kVolumeSlots && slots[i].inUse(); ++i) freeMFT1(slots[i]);
}

}  // namespace zv
