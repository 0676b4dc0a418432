// The rebuild of the file list: every entry, hard link and stream of every loaded
// volume is tested against the directory restriction, the exclusion settings, the
// two check boxes and the words of both search boxes (searchState()); each match
// becomes a ListRow of listRows(). A rebuild yields to a keystroke in a search box.
#pragma once
#include "catalogue/store.h"
#include "kvlib/ui/list_control.h"

namespace zv {

// Rebuilds listRows() and sets the view's item count; then sorts by the header's
// column (fMFTISearchNotSort off) or clears the header's sort (on). Returns true
// when a keystroke interrupted the scan: the list then holds the rows found so far,
// unsorted.
bool insertMFTList(ListView& view, bool dirsOnly, bool filesOnly, VolumeInfo* slots);

// Empties the list and the view, and drops the search index (before a reload).
void resetMFTList(ListView& view);

// Whether the rebuild uses the folded search index (on by default); off, every row
// is tested with the exact rule. Both give the same rows.
void setSearchIndexUse(bool on);

}  // namespace zv
