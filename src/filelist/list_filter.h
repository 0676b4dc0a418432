// The rebuild of the file list: every entry, hard link and stream of every loaded
// volume is tested against the directory restriction, the exclusion settings, the
// two check boxes and the queries of both search boxes (query.h; the list's search
// state); the search index answers the literal parts and the exact rules confirm;
// each match becomes a ListRow of the list's rows. A rebuild yields to a keystroke
// in a search box.
#pragma once
#include "catalogue/store.h"
#include "filelist/file_list_state.h"
#include "kvlib/ui/list_control.h"

namespace zv {

// The parsed queries of both boxes; false with the first word that cannot be used.
bool parseSearchQueries(const SearchState& st, Query& file, Query& dir, QueryError& error);

// Rebuilds list.rows and sets the view's item count; then sorts by the header's
// column (fMFTISearchNotSort off) or clears the header's sort (on). Returns true
// when a keystroke interrupted the scan: the list then holds the rows found so far,
// unsorted. When a query word cannot be used, list.queryError says why and the
// rows, the view and the sort are left as they were (returns false).
bool insertMFTList(FileList& list, ListView& view, bool dirsOnly, bool filesOnly, VolumeInfo* slots);

// Empties the list and the view, and starts a new load generation: the search
// index is dropped. Called before the set of loaded volumes changes (a reload, the
// catalogue's release).
void resetMFTList(FileList& list, ListView& view);

}  // namespace zv
