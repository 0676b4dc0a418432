// The state of one file list: its rows, what the search boxes and the directory
// buttons hold, the settings it lists by, its header, the rank orders of its sort
// and the search index of the catalogue it shows. The window, the list command,
// the benchmarks and the tests each own one and hand it to the list functions;
// none of it is kept anywhere else. The catalogue itself (the volume slots) is not
// part of it: the list only reads it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filelist/header_state.h"
#include "filelist/list_rows.h"
#include "filelist/query.h"
#include "filelist/row_ranks.h"
#include "filelist/search.h"

namespace zv {

// What the two search boxes, the check boxes' neighbours and the directory
// buttons of the file list window hold.
struct SearchState {
  std::u16string fileSearchText;       // the query of the file-name box (trimmed; query.h)
  std::u16string dirSearchText;        // the query of the directory box
  bool slashSeparatesFolders = false;  // '/' in a directory-box text stands for '\' (--dir)
  int restrictVolume = -1;             // slot of the directory restriction, -1 none
  int64_t restrictDir = -1;            // record whose entries alone are listed, -1 none
};

// What the list leaves out, and whether a search re-sorts: the entry point hands
// the user's settings here.
struct ListSettings {
  bool fMFTExcludeSys = false;       // management entries
  bool fMFTExcludeSysStream = true;  // management streams
  bool fMFTExcludeStream = false;    // all streams
  bool fMFTISearchNotSort = true;    // no re-sort after a rebuild
  bool fMFTSizeUnits = false;        // the window's byte figures as KB/MB/GB (exports keep bytes)
};

// The ascending name or directory order of the rows, kept by the sort that set
// the ranks: with the ranks valid, sorting by that column again is a copy. It
// belongs to the rows of one list generation.
struct RankOrder {
  uint64_t generation = ~uint64_t(0);
  std::vector<ListRow> rows;
};

struct FileList {
  // Row i of the list control is element i.
  std::vector<ListRow> rows;
  // Counts the rebuilds and resets of rows: what was derived from one list (the
  // rank orders) is valid while the count is the same.
  uint64_t generation = 0;
  // Counts the resets before a (re)load: while it stays the same, so does the set
  // of loaded volumes the list shows. The search index is kept per load generation.
  uint64_t loadGeneration = 0;

  SearchState search;
  ListSettings settings;
  HeaderState header;  // the header "MFTList": its sort column and direction

  // Whether nameRanks / dirRanks hold each row's place in the name / directory
  // order of the current rows (set by the first sort by that column, cleared by
  // every rebuild).
  bool nameRanksValid = false;
  bool dirRanksValid = false;
  RowRanks nameRanks, dirRanks;
  RankOrder nameOrder, dirOrder;

  // Whether a rebuild uses the folded search index (on by default); off, every row
  // is tested with the exact rule. Both give the same rows.
  bool useSearchIndex = true;
  SearchIndexCache searchIndex;

  // Why the last rebuild could not run (a query word that cannot be used; the rows
  // were left as they were), or no code when it ran.
  QueryError queryError;
};

}  // namespace zv
