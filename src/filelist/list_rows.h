// The rows of the file list: one 8-byte ListRow per visible row, and the small
// functions that turn a row back into catalogue data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Row i of the list control is element i.
std::vector<ListRow>& listRows();

// Counts the rebuilds and resets of listRows(): what was derived from one list
// (the rank orders of the sort) is valid while the count is the same.
uint64_t listGeneration();
void nextListGeneration();

// What the two search boxes, the check boxes' neighbours and the directory
// buttons of the file list window hold.
struct SearchState {
  std::u16string fileSearchText;  // words the name must contain (trimmed)
  std::u16string dirSearchText;   // words the containing directory's path must contain
  int restrictVolume = -1;        // slot of the directory restriction, -1 none
  int64_t restrictDir = -1;       // record whose entries alone are listed, -1 none
};
SearchState& searchState();

// What the list leaves out, and whether a search re-sorts: the entry point hands
// the user's settings here.
struct ListSettings {
  bool fMFTExcludeSys = false;       // management entries
  bool fMFTExcludeSysStream = true;  // management streams
  bool fMFTExcludeStream = false;    // all streams
  bool fMFTISearchNotSort = true;    // no re-sort after a rebuild
};
ListSettings& listSettings();

struct DecodedRow {
  uint32_t record;
  int32_t sub;  // -1 for the entry itself
  int32_t slot;
};
DecodedRow decodeRow(const ListRow& row);
// Row index of listRows; an index out of range gives {0, -1, 0} and a debug line.
DecodedRow decodeRow(size_t index);

// The entry for sub -1, else its sub-entry number sub. The row must name an
// existing entry or sub-entry of a slot.
const MftEntry& rowEntry(int slot, uint32_t record, int sub, const VolumeInfo* slots);

// The entry at e.parentRecord, or null when that lies outside the table.
const MftEntry* parentOf(const MftEntry& e, const VolumeInfo& slot);

// The stream's size for a stream row, otherwise the entry's (a link row reports
// the size copied from its file).
uint64_t rowSize(uint32_t record, int sub, const MftEntry* entries);

// "M": the entry carries MARK_MANAGEMENT; "m": its parent directory does; else "".
const char16_t* entryMark(const MftEntry& entry, const VolumeInfo& slot);

// True for a sub-entry that is a stream (not a hard link).
inline bool isStream(const MftEntry& sub) { return !(sub.marks & MARK_HARDLINK); }

}  // namespace zv
