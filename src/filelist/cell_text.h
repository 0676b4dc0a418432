// The text of each cell of the file list: one function of (catalogue, row, column)
// with no toolkit type in it, over the columns' cells (filelist/columns.h). Texts
// the catalogue holds are handed out by pointer; numbers and composed texts are
// written into the caller's buffer; nothing is allocated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/store.h"
#include "filelist/columns.h"
#include "filelist/list_rows.h"

namespace zv {

// The byte figure of a cell of the size columns (size, clusters, directory and tree
// size): true with the bytes; false for other columns and for cells left empty.
bool cellBytes(const ListRow& row, int column, const VolumeInfo* slots, uint64_t& bytes);
// A byte figure a person reads: "1,023 B", then KB, MB or GB (units of 1024) with one
// decimal, rounded half up ("1.5 KB", "1,024.0 GB").
std::string sizeUnitText(uint64_t bytes);

// The text of column (0..kListColumns-1) of row; buffer holds capacity units. An
// invalid row (record or sub index out of range) writes an internal-error log line
// and gives "". A text cut to the buffer stays valid.
std::u16string_view cellText(const ListRow& row, int column, const VolumeInfo* slots, char16_t* buffer,
                             size_t capacity);

// value with a comma between groups of three digits; returns the length.
size_t formatGrouped(uint64_t value, char16_t* buffer, size_t capacity);

}  // namespace zv
