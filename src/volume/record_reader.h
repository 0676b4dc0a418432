// Fetching one MFT record into its own buffer, and handing a fetched record to the
// attribute walker. The record table holds, per record number, the buffer of a
// record that was fetched and not yet processed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "catalogue/store.h"
#include "volume/volume_access.h"

namespace zv {

// entryCount slots; a slot is written by the fetching thread and emptied by the
// processing thread, which meet through the pipeline's positions.
class RecordTable {
 public:
  explicit RecordTable(uint32_t count);
  ~RecordTable();
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;
  bool valid() const { return slots_ != nullptr; }
  uint32_t size() const { return count_; }
  std::byte* get(uint32_t n) const { return slots_[n].load(std::memory_order_acquire); }
  void put(uint32_t n, std::byte* buffer) { slots_[n].store(buffer, std::memory_order_release); }
  // Releases the buffer of slot n (if any) and clears the slot.
  void release(uint32_t n);

 private:
  uint32_t count_;
  std::atomic<std::byte*>* slots_;
};

std::byte* allocRecordBuffer(const NtfsVolumeData& geometry);
void freeRecordBuffer(std::byte* buffer);

// Fetches record `number` (or the next lower one in use) and files it under the
// number that came back. Returns that number, or -1 after a failed fetch, which is
// shown as "get mft error" when showError is set (the caller reports it otherwise).
// A number at or above the table size is returned but not filed.
int64_t readMFTOnly(Volume& volume, uint32_t number, const NtfsVolumeData& geometry, RecordTable& table,
                    bool showError = true);

// Writes the request line (and in dump mode the header), sets the entry's
// baseRecord when the slot has its entry table, and walks the attributes.
// A null buffer does nothing.
void readMFT(const std::byte* buffer, uint32_t number, Volume* volume, bool dump, VolumeInfo& slot);

}  // namespace zv
