/*
 * Turns one cell of the list into text for display, or into a bare byte count. Both routes let
 * shownRow vet the row, take a CellValue from columnCell and branch on its kind. The view that
 * comes back points either into the caller's buffer or at text held elsewhere, such as a catalogue
 * name, so callers must read the view and not the buffer.
 */
#include "filelist/cell_text.h"

#include <algorithm>

#include "filelist/local_time.h"
#include "filelist/number_text.h"
#include "kvlib/debuglog.h"
#include "kvlib/text.h"

namespace zv {

namespace {

// v's text, cut to what capacity holds after the zero.
size_t putDecimal(uint64_t v, char16_t* buffer, size_t capacity, bool grouped) {
  if (capacity == 0) return 0;
  size_t len = numberLength(v, grouped);
  // Strictly less, since the zero needs a unit too: 1,234,567 (9 units) in a capacity of 6 becomes
  // "1,234".
  if (len < capacity) {
    putNumber(buffer, v, grouped);
  } else {
    // The longest figure, 2^64-1 with its commas, takes 26 units.
    char16_t whole[32];
    putNumber(whole, v, grouped);
    len = capacity - 1;
    std::copy_n(whole, len, buffer);
  }
  buffer[len] = 0;
  return len;
}

}  // namespace

size_t formatGrouped(uint64_t value, char16_t* buffer, size_t capacity) {
  return putDecimal(value, buffer, capacity, true);
}

bool cellBytes(const ListRow& row, int column, const VolumeInfo* slots, uint64_t& bytes) {
  ShownRow r;
  if (column < 0 || column >= kListColumns || !kListColumnTable[size_t(column)].sizeColumn || !shownRow(row, slots, r))
    return false;
  char16_t buffer[kCellBufferSize];
  const CellValue v = columnCell(r, column, buffer);
  if (v.kind != CellValue::Grouped) return false;
  bytes = v.number;
  return true;
}

std::string sizeUnitText(uint64_t bytes) {
  if (bytes < 1024) return kv::tocommai64(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  int unit = 0;
  uint64_t scale = 1024;
  // Stops at GB, so larger figures just grow there.
  while (unit < 2 && bytes / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  // Tenths of the unit, rounded half up, in 128-bit so that no figure overflows.
  const unsigned __int128 tenths = (static_cast<unsigned __int128>(bytes) * 10 + scale / 2) / scale;
  const uint64_t whole = uint64_t(tenths / 10), tenth = uint64_t(tenths % 10);
  // Passes exactly one of the next unit, so this recurses only once.
  if (unit < 2 && whole >= 1024) return sizeUnitText(uint64_t(scale) * 1024);  // 1023.95 KB shows as 1.0 MB
  return kv::tocommai64(whole) + "." + std::to_string(tenth) + " " + kUnits[unit];
}

std::u16string_view cellText(const ListRow& row, int column, const VolumeInfo* slots, char16_t* buffer,
                             size_t capacity) {
  if (capacity) buffer[0] = 0;
  ShownRow r;
  if (!shownRow(row, slots, r)) {
    // Only a bad sub index gets past this test; a bad slot or record must not be read for the log.
    if (row.slot < kVolumeSlots && slots[row.slot].entries && row.record < slots[row.slot].entryCount) {
      const MftEntry& e = slots[row.slot].entries[row.record];
      ZV_DLOG("%d %d", int(row.sub), int(e.subEntries ? e.subEntries->size() : 0));
    }
    ZV_INTERNAL_ERROR();
    return {};
  }
  if (column < 0 || column >= kListColumns) return {};
  char16_t composed[kCellBufferSize];
  const CellValue v = columnCell(r, column, composed);
  switch (v.kind) {
    case CellValue::Empty: return {};
    case CellValue::Number: return {buffer, putDecimal(v.number, buffer, capacity, false)};
    case CellValue::Grouped: return {buffer, putDecimal(v.number, buffer, capacity, true)};
    case CellValue::Time:
      // formatFileTime is not told the capacity, so a short buffer gets no text instead of a cut
      // one.
      if (capacity < 20) return {};
      return {buffer, formatFileTime(v.number, buffer)};
    case CellValue::Text:
    case CellValue::Path:
    case CellValue::Unknown:
      // composed dies with this call, so text in it must be copied; its cell must carry a measured
      // size.
      if (v.chars != composed) return v.text();
      if (capacity == 0) return {};
      {
        // A text composed for the cell is copied into the caller's buffer.
        const size_t len = std::min(v.size, capacity - 1);
        std::copy_n(v.chars, len, buffer);
        buffer[len] = 0;
        return {buffer, len};
      }
  }
  return {};
}

}  // namespace zv
