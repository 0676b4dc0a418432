// Fetching one MFT record (the batch run), and handing a record to the attribute
// walker (the batch run and the pipeline's chunk workers).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "catalogue/load_report.h"
#include "catalogue/store.h"
#include "volume/volume_access.h"

namespace zv {

// Fetches record `number` (or the next lower one in use) into buffer, which holds
// recordBufferSize(geometry.BytesPerFileRecordSegment) bytes or more, as
// Volume::fetchFileRecord lays it out. Returns the number that came back, or -1
// after a failed fetch, with failure set to what went wrong (the caller reports it).
int64_t readMFTOnly(Volume& volume, uint32_t number, const NtfsVolumeData& geometry, std::span<std::byte> buffer,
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
