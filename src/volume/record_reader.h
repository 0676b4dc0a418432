// Fetching one MFT record into its own buffer, and handing a fetched record to the
// attribute walker. The record table holds, per record number, the buffer of a
// record that was fetched and not yet processed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "catalogue/load_report.h"
#include "catalogue/store.h"
#include "volume/volume_access.h"

namespace zv {

// entryCount slots; a slot is written by the fetching thread and emptied by the
// processing threads, which meet through the pipeline's positions. Record buffers
// come from a fixed pool (the pipeline keeps at most about 1000 records in flight),
// so a load allocates nothing per record; a pool that runs dry falls back to the
// heap. Buffers are taken by the fetching thread alone and given back by any
// thread (one at a time, under a lock; analysis workers give back a chunk at once).
class RecordTable {
 public:
  RecordTable(uint32_t count, uint32_t bytesPerRecord);
  ~RecordTable();
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;
  bool valid() const { return slots_ != nullptr && pool_ != nullptr; }
  uint32_t size() const { return count_; }
  size_t bufferSize() const { return bufferSize_; }
  std::byte* get(uint32_t n) const { return slots_[n].load(std::memory_order_acquire); }
  void put(uint32_t n, std::byte* buffer) { slots_[n].store(buffer, std::memory_order_release); }
  // A free buffer for the fetching thread; null only when memory is exhausted.
  std::byte* takeBuffer();
  // Returns a buffer that was never filed, or buffers taken out of their slots.
  void giveBack(std::byte* buffer);
  void giveBack(std::span<std::byte* const> buffers);
  // Empties slot n and hands its buffer (or null) to the caller, who gives it back.
  std::byte* take(uint32_t n) { return slots_[n].exchange(nullptr, std::memory_order_acq_rel); }
  // Releases the buffer of slot n (if any) and clears the slot.
  void release(uint32_t n);

  // Buffers in the pool: the pipeline's backlog bound plus the records in hand.
  static constexpr uint32_t kPoolBuffers = 1100;

 private:
  static constexpr uint32_t kRingSize = 2048;  // power of two above kPoolBuffers
  uint32_t count_;
  size_t bufferSize_;
  uint32_t poolCount_;
  std::atomic<std::byte*>* slots_;
  std::byte* pool_;
  // Free pool buffers by index: taken by the fetching thread (head), given back
  // under giveMutex_ (tail): one consumer, producers one at a time.
  void giveBackLocked(std::byte* buffer);
  std::mutex giveMutex_;
  uint32_t ring_[kRingSize];
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> tail_{0};
};

// Fetches record `number` (or the next lower one in use) and files it under the
// number that came back. Returns that number, or -1 after a failed fetch, with
// failure set to what went wrong (the caller reports it). A number at or above the
// table size is returned but not filed.
int64_t readMFTOnly(Volume& volume, uint32_t number, const NtfsVolumeData& geometry, RecordTable& table,
                    LoadFailure& failure);

// Walks the attributes of one record (fix-ups applied) with the trace printer and,
// when entry is given, the catalogue recorder. A non-resident attribute list is
// read from volume as the walk reaches its runs (null volume: skipped).
void AnalyzeMFTAttribute(VolumeInfo& slot, Volume* volume, std::span<const std::byte> record, bool dump,
                         uint32_t recordNumber, MftEntry* entry, kv::allocfixeddata* arena, bool isDirectory);

// Writes the request line (and in dump mode the header), sets the entry's
// baseRecord when the slot has its entry table, and walks the attributes.
// A null buffer does nothing. Names and run lists go to `arena` (the slot's own
// arena when null), so several threads can analyse records of one slot at once,
// each with an arena of its own.
void readMFT(const std::byte* buffer, uint32_t number, Volume* volume, bool dump, VolumeInfo& slot,
             kv::allocfixeddata* arena = nullptr);
// The same for a bare record (fix-ups applied), without the buffer's header.
void readMFTRecord(std::span<const std::byte> record, uint32_t number, Volume* volume, bool dump, VolumeInfo& slot,
                   kv::allocfixeddata* arena = nullptr);

}  // namespace zv
