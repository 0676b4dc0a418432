// The attribute walker: visits the attributes of one file record in stored order,
// hands each to its decoder and records in the record's catalogue entry what the
// catalogue keeps (directory flag, size, runs of the unnamed $DATA, attribute-list
// references, a sub-entry per stream). In dump mode (no entry) it prints every
// field into the trace file and stores nothing.
#pragma once
#include <cstdint>
#include <span>

#include "catalogue/store.h"
#include "volume/volume_access.h"

namespace zv {

// record: the file record with fix-ups applied (BytesPerFileRecordSegment bytes).
// The walk stays inside the record's bytes in use; a damaged attribute ends the
// walk of this record with a debug-log line naming the record and the offset.
// volume may be null (no raw reads: a non-resident attribute list is then skipped).
void AnalyzeMFTAttribute(VolumeInfo& slot, Volume* volume, std::span<const std::byte> record, bool dump,
                         uint32_t recordNumber, MftEntry* entry, kv::allocfixeddata* arena, bool isDirectory);

// ":$DATA" etc. for a type code (masked with 0xFFF0); null when not in the table.
const char* attributeTypeName(uint32_t typeCode);
// "" for 0x80..0x8F, else attributeTypeName (or "" when none).
const char* streamTypeSuffix(uint32_t typeCode);

}  // namespace zv
