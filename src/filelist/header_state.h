// The sort state of the file list's header: the column the list is sorted by and
// its direction. The Qt header shows it; the sort and the rebuild read and change it.
#pragma once

namespace zv {

struct HeaderState {
  int sortColumn = 0;  // a ListColumnId, -1: not sorted
  bool descending = false;

  // A click on column: the same column flips the direction, another one sorts it
  // ascending.
  void click(int column) {
    if (column == sortColumn) {
      descending = !descending;
    } else {
      sortColumn = column;
      descending = false;
    }
  }
  // No sort shown (the list is in scan order).
  void clear() { *this = HeaderState{-1, false}; }
};

}  // namespace zv
