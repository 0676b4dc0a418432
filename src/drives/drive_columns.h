// The columns of the drive list, one table row each: what the drive list dialog
// shows and what `zorvik --drives` writes read the same rows.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "drives/enumerate.h"

namespace zv {

enum DriveColumnId : int {
  kDriveColName,     // mount point
  kDriveColLabel,    // volume label
  kDriveColFs,       // "NTFS"
  kDriveColTotal,    // capacity
  kDriveColFree,     // free space
  kDriveColSerial,   // volume serial
  kDriveColProduct,  // the disk's model
  kDriveColNote,     // "SSD", the password mark
  kDriveColVolume,   // device path
  kDriveColumns
};

// Who reads a cell: the dialog (capacities with a comma between groups of three
// digits; a device this user may not open marked in the note), or the --drives
// table (plain byte counts; tabs and line breaks as spaces, so that a row stays
// one line of TSV).
enum class DriveTextFor { Dialog, Table };

// The mark in the 備考 column of a device this user may not open.
inline constexpr const char* kDriveNeedsPassword = "要認証(パスワード)";

struct DriveColumn {
  const char* header;  // UTF-8
  int width;           // initial width in pixels
  bool rightAligned;
  // A capacity column: true with its bytes, false while unknown (the cell is then
  // empty, not 0). Null for a column of text.
  bool (*bytes)(const DriveRow& row, uint64_t& value);
  // A text column's text, as the dialog shows it.
  std::string (*text)(const DriveRow& row, DriveTextFor reader);
};
// Indexed by DriveColumnId.
extern const std::array<DriveColumn, kDriveColumns> kDriveColumnTable;

// The row's cell text of column (0..kDriveColumns-1); "" for another column.
std::string driveCellText(const DriveRow& row, int column, DriveTextFor reader = DriveTextFor::Dialog);

// The column comparison of the list: capacities by value (an unknown one first),
// other columns by text without ASCII case and their ties by the drive name;
// negative, 0 or positive.
int compareDriveRows(const DriveRow& a, const DriveRow& b, int column);

}  // namespace zv
