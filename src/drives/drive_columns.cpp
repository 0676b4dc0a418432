#include "drives/drive_columns.h"

#include <algorithm>

#include "kvlib/text.h"

namespace zv {

namespace {

// Byte-wise comparison with ASCII letters folded: _wcsicmp on the UTF-8 texts.
int compareNoCaseAscii(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A device this user may not open: loading it asks udisks2, and polkit a password.
// The dialog says so in the note; --drives says it on standard error.
std::string noteText(const DriveRow& row, DriveTextFor reader) {
  if (row.opened || reader == DriveTextFor::Table) return row.note;
  return row.note.empty() ? kDriveNeedsPassword : row.note + " " + kDriveNeedsPassword;
}

}  // namespace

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
    {"備考", 150, false, nullptr, noteText},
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
    std::replace_if(s.begin(), s.end(), [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; }, ' ');
  return s;
}

int compareDriveRows(const DriveRow& a, const DriveRow& b, int column) {
  if (column < 0 || column >= kDriveColumns) return 0;
  const DriveColumn& c = kDriveColumnTable[size_t(column)];
  if (c.bytes) {
    uint64_t x = 0, y = 0;
    const bool knownX = c.bytes(a, x), knownY = c.bytes(b, y);
    if (knownX != knownY) return knownX ? 1 : -1;
    if (!knownX) return 0;
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  const int r = compareNoCaseAscii(driveCellText(a, column), driveCellText(b, column));
  return r != 0 ? r : compareNoCaseAscii(a.driveName, b.driveName);
}

}  // namespace zv
