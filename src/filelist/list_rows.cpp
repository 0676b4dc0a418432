#include "filelist/list_rows.h"

#include <algorithm>

#include "filelist/header_state.h"
#include "kvlib/debuglog.h"

namespace zv {

std::vector<ListRow>& listRows() {
  static std::vector<ListRow> rows;
  return rows;
}

namespace {
uint64_t generation = 0;
}  // namespace

uint64_t listGeneration() { return generation; }
void nextListGeneration() { ++generation; }

SearchState& searchState() {
  static SearchState state;
  return state;
}

ListSettings& listSettings() {
  static ListSettings settings;
  return settings;
}

HeaderState& mftHeader() {
  static HeaderState header;
  return header;
}

DecodedRow decodeRow(const ListRow& row) {
  return {row.record, row.sub == SUB_NONE ? -1 : int32_t(row.sub), int32_t(row.slot)};
}

DecodedRow decodeRow(size_t index) {
  const std::vector<ListRow>& rows = listRows();
  if (index >= rows.size()) {
    ZV_DEBUGBREAK();
    return {0, -1, 0};
  }
  return decodeRow(rows[index]);
}

const MftEntry& rowEntry(int slot, uint32_t record, int sub, const VolumeInfo* slots) {
  const MftEntry& e = slots[slot].entries[record];
  return sub < 0 ? e : (*e.subEntries)[size_t(sub)];
}

const MftEntry* parentOf(const MftEntry& e, const VolumeInfo& slot) {
  return e.parentRecord < slot.entryCount ? &slot.entries[e.parentRecord] : nullptr;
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
  if (entry.marks & MARK_MANAGEMENT) return u"M";
  const MftEntry* p = parentOf(entry, slot);
  if (p && (p->marks & MARK_MANAGEMENT)) return u"m";
  return u"";
}

}  // namespace zv
