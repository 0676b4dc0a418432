/*
 * Holds the drive list's column table and derives cell text and sort order from it. A column
 * supplies either a byte count or a text function, and both functions that use the table branch on
 * whether the byte function is set, so capacities are compared as numbers and not through their
 * formatted text. Column numbers outside the table give an empty cell and an equal comparison.
 */
#include "drives/drive_columns.h"

#include <algorithm>

#include "kvlib/case_rules.h"
#include "kvlib/text.h"

namespace zv {

namespace {

// A device this user may not open: loading it asks udisks2, and polkit a password.
// The dialog says so in the note; --drives says it on standard error.
std::string noteText(const DriveRow& row, DriveTextFor reader) {
  if (row.opened || reader == DriveTextFor::Table) return row.note;
  return row.note.empty() ? kDriveNeedsPassword : row.note + " " + kDriveNeedsPassword;
}

}  // namespace

// Rows must stay in DriveColumnId order, because a column number indexes them directly. A row left
// out would still compile and leave null function pointers in the last entry.
const std::array<DriveColumn, kDriveColumns> kDriveColumnTable = {{
    {"ドライブ名", 130, false, nullptr, [](const DriveRow& r, DriveTextFor) { return r.driveName; }},
    {"ラベル", 120, false, nullptr, [](const DriveRow& r, DriveTextFor) { return r.label; }},
    {"FS", 50, false, nullptr, [](const DriveRow& r, DriveTextFor) { return r.fileSystem; }},
    {"総容量", 125, true,
     [](const DriveRow& r, uint64_t& v) {
       v = r.totalBytes;
       return true;
     },
     nullptr},
    {"空き容量", 125, true,
     [](const DriveRow& r, uint64_t& v) {
       v = r.freeBytes;
       return r.freeKnown;
     },
     nullptr},
    {"ボリューム番号", 105, false, nullptr, [](const DriveRow& r, DriveTextFor) { return r.serial; }},
    {"ProductID", 150, false, nullptr, [](const DriveRow& r, DriveTextFor) { return r.productId; }},
    // Wide enough for a snapshot's "シャドウコピー 2020/07/25 21:26:04".
    {"備考", 240, false, nullptr, noteText},
    {"ボリューム名", 300, false, nullptr, [](const DriveRow& r, DriveTextFor) { return r.volumeName; }},
}};

std::string driveCellText(const DriveRow& row, int column, DriveTextFor reader) {
  if (column < 0 || column >= kDriveColumns) return {};
  const DriveColumn& c = kDriveColumnTable[size_t(column)];
  if (c.bytes) {
    uint64_t v = 0;
    if (!c.bytes(row, v)) return {};
    return reader == DriveTextFor::Dialog ? kv::tocommai64(v) : std::to_string(v);
  }
  std::string s = c.text(row, reader);
  if (reader == DriveTextFor::Table)
    std::replace_if(
        s.begin(), s.end(), [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; }, ' ');
  return s;
}

int compareDriveRows(const DriveRow& a, const DriveRow& b, int column) {
  if (column < 0 || column >= kDriveColumns) return 0;
  const DriveColumn& c = kDriveColumnTable[size_t(column)];
  if (c.bytes) {
    uint64_t x = 0, y = 0;
    const bool knownX = c.bytes(a, x), knownY = c.bytes(b, y);
    // An unknown size ranks below every known one, 0 bytes included. Two unknown ones are equal,
    // without the tie-break by name that text columns have.
    if (knownX != knownY) return knownX ? 1 : -1;
    if (!knownX) return 0;
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  // The dialog's form of the text is compared, so the password mark takes part in the order of the
  // note column.
  const int r = kv::compareAsciiNoCase(driveCellText(a, column), driveCellText(b, column));
  return r != 0 ? r : kv::compareAsciiNoCase(a.driveName, b.driveName);
}

}  // namespace zv
