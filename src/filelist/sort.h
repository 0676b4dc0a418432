// Sorting of the file list by any of its columns, by the rule of the column's row
// in kListColumnTable. The comparison of two rows is a total order (every tie ends
// in slot, record and sub index), so a descending sort is exactly the reverse of
// an ascending one and the result does not depend on the algorithm. Names,
// directories and extensions compare by kv::compareNameOrder (kvlib/case_rules.h
// says why). The first sort by file name (column 4) or directory (column 3)
// after a rebuild stores each row's position in the list's RowRanks of that
// column; later sorts by that column place the rows by rank without comparing text.
#pragma once
#include <cstdint>

#include "catalogue/store.h"
#include "filelist/file_list_state.h"
#include "filelist/list_rows.h"
#include "filelist/row_ranks.h"
#include "kvlib/ui/list_control.h"

namespace zv {

struct SortContext {
  int column = 0;  // a ListColumnId
  bool descending = false;
  const VolumeInfo* slots = nullptr;
  // The rows' places in the name / directory order, null while not valid.
  const RowRanks* nameRanks = nullptr;
  const RowRanks* dirRanks = nullptr;
};

// -1, 0 or 1; the rows must be valid. 0 only for the same row.
int compareRows(const ListRow& a, const ListRow& b, const SortContext& ctx);

// The text after the last '.' of name ("" when none).
const char16_t* extensionOf(const char16_t* name);

// Full sort of list.rows by column; previousColumn is the header's sort column
// before the click. The direction is list.header.descending, except that a size
// column (ListColumn::sizeColumn) clicked first sorts descending (and the header is
// told so).
void sortMFT(FileList& list, ListView& view, int column, int previousColumn, VolumeInfo* slots);

// Reverses list.rows in place (the second click on the sorted column).
void sortMFTReverse(FileList& list, ListView& view);

}  // namespace zv
