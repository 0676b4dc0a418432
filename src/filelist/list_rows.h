// The rows of the file list: one 8-byte ListRow per visible row, and the small
// functions that turn a row back into catalogue data.
#pragma once
#include <cstddef>
#include <cstdint>

#include "catalogue/store.h"

namespace zv {

inline constexpr uint16_t SUB_NONE = 0xFFFF;

// One row: an entry (sub == SUB_NONE) or one of its sub-entries (a hard link when
// it carries MARK_HARDLINK, else a stream).
struct ListRow {
  uint32_t record;  // index into the slot's entries
  uint16_t sub;     // index into the entry's subEntries, or SUB_NONE
  uint16_t slot;    // volume slot 0..31
  friend bool operator==(const ListRow&, const ListRow&) = default;
};
static_assert(sizeof(ListRow) == 8);

struct DecodedRow {
  uint32_t record;
  int32_t sub;  // -1 for the entry itself
  int32_t slot;
};
DecodedRow decodeRow(const ListRow& row);

// True when the row names an existing entry or sub-entry of a slot.
bool validRow(const ListRow& row, const VolumeInfo* slots);

// The entry for sub -1, else its sub-entry number sub. The row must name an
// existing entry or sub-entry of a slot.
const MftEntry& rowEntry(int slot, uint32_t record, int sub, const VolumeInfo* slots);

// The entry a row stands for: a stream row shows its file, a link row the link.
const MftEntry& shownEntry(const DecodedRow& dr, const VolumeInfo* slots);

// The entry at e.parentRecord, or null when that lies outside the table; an empty
// entry when e is live and that record deleted.
const MftEntry* parentOf(const MftEntry& e, const VolumeInfo& slot);

// The stream's size for a stream row, otherwise the entry's (a link row reports
// the size copied from its file).
uint64_t rowSize(uint32_t record, int sub, const MftEntry* entries);

// "D": the entry is a deleted record's (MARK_DELETED); "M": it carries
// MARK_MANAGEMENT; "m": its parent directory does; else "".
const char16_t* entryMark(const MftEntry& entry, const VolumeInfo& slot);

// True for a sub-entry that is a stream (not a hard link).
inline bool isStream(const MftEntry& sub) { return !(sub.marks & MARK_HARDLINK); }

}  // namespace zv
