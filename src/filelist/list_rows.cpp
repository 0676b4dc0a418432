/*
 * Turns packed list rows back into entries of the volume slots' tables. Lookups index without
 * checks, so a row that may be out of date has to pass validRow first. shownEntry builds on
 * rowEntry, and entryMark reaches the parent directory through parentOf.
 */
#include "filelist/list_rows.h"

namespace zv {

DecodedRow decodeRow(const ListRow& row) {
  return {row.record, row.sub == SUB_NONE ? -1 : int32_t(row.sub), int32_t(row.slot)};
}

const MftEntry& rowEntry(int slot, uint32_t record, int sub, const VolumeInfo* slots) {
  const MftEntry& e = slots[slot].entries[record];
  return sub < 0 ? e : (*e.subEntries)[size_t(sub)];
}

bool validRow(const ListRow& row, const VolumeInfo* slots) {
  // The tests go from slot to record to sub-entry because each one guards the index the next one
  // uses.
  if (row.slot >= kVolumeSlots) return false;
  const VolumeInfo& s = slots[row.slot];
  if (!s.entries || row.record >= s.entryCount) return false;
  if (row.sub == SUB_NONE) return true;
  const MftEntry& e = s.entries[row.record];
  return e.subEntries && row.sub < e.subEntries->size();
}

const MftEntry& shownEntry(const DecodedRow& dr, const VolumeInfo* slots) {
  const MftEntry& own = rowEntry(dr.slot, dr.record, dr.sub, slots);
  return dr.sub >= 0 && isStream(own) ? rowEntry(dr.slot, dr.record, -1, slots) : own;
}

const MftEntry* parentOf(const MftEntry& e, const VolumeInfo& slot) {
  if (e.parentRecord >= slot.entryCount) return nullptr;
  const MftEntry* p = &slot.entries[e.parentRecord];
  // To a live entry a deleted record holds nothing, as when deleted records are
  // not read: an empty entry stands for it.
  static const MftEntry kEmpty{};
  // The mask is nonzero only when p is deleted and e is not, so a deleted entry still gets its
  // deleted parent.
  return (p->marks & ~e.marks & MARK_DELETED) ? &kEmpty : p;
}

uint64_t rowSize(uint32_t record, int sub, const MftEntry* entries) {
  const MftEntry& e = entries[record];
  if (sub >= 0) {
    const MftEntry& s = (*e.subEntries)[size_t(sub)];
    if (isStream(s)) return s.dataSize;
  }
  return e.dataSize;
}

const char16_t* entryMark(const MftEntry& entry, const VolumeInfo& slot) {
  // The order decides: an entry that is both deleted and management shows "D".
  if (entry.marks & MARK_DELETED) return u"D";
  if (entry.marks & MARK_MANAGEMENT) return u"M";
  const MftEntry* p = parentOf(entry, slot);
  if (p && (p->marks & MARK_MANAGEMENT)) return u"m";
  return u"";
}

}  // namespace zv
