// The columns of the file list: one table row per column holds all that the list
// window, the cell text, the export, the sort, --sort and the help know of it. A new
// column is a catalogue field, an id below and a row of kListColumnTable.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalogue/store.h"
#include "filelist/list_rows.h"

namespace zv {

// The columns in logical order. The numbers are part of the interface: --sort N,
// the stored header state and the column table use them.
enum ListColumnId : int {
  kColRecord,     // MFT#
  kColVolume,     // vol#
  kColDirFlag,    // dir
  kColDirectory,  // directory path
  kColName,       // file name
  kColExtension,  // extension
  kColTime,       // time stamp
  kColSize,       // file size
  kColClusters,   // size in clusters
  kColDirSize,    // size of the files in the directory
  kColTreeSize,   // size of the subtree
  kColParent,     // parent MFT#
  kColNote,       // note (mark)
  kListColumns
};

// One row of the list as the columns read it.
struct ShownRow {
  DecodedRow d;
  const VolumeInfo* vol;
  const MftEntry* entry;  // the record's entry
  const MftEntry* own;    // the row's own record: entry, or the sub-entry
  const MftEntry* shown;  // the record whose name, times and parent the row shows:
                          // the sub-entry of a link row, else the entry
  bool stream;            // a stream row (own is the stream, shown its file)
};
// row's parts; false (and nothing read past the tables) when row names no entry
// or sub-entry of a loaded slot.
bool shownRow(const ListRow& row, const VolumeInfo* slots, ShownRow& out);
// The same for a row known to be valid (the sort's rows).
ShownRow shownRowOf(const ListRow& row, const VolumeInfo* slots);

// What a cell holds, before it is written as text or exported.
struct CellValue {
  enum Kind : uint8_t {
    Empty,    // nothing ("", JSON null in a number column)
    Number,   // number, written without group commas
    Grouped,  // number, written with a comma between groups of three digits
    Time,     // number is a FILETIME, written in local time
    Text,     // text
    Path,     // text, a directory path whose backslashes separate the folders
    Unknown,  // a figure not computed yet: text ("???"), JSON null
  };
  Kind kind = Empty;
  uint64_t number = 0;
  std::u16string_view text;
};

// Room the callers give a cell's text (the longest is a stream row's "owner:stream").
inline constexpr size_t kCellBufferSize = 520;
// A column's cell: buffer (kCellBufferSize units) may hold a text composed for it.
using CellFn = CellValue (*)(const ShownRow& row, char16_t* buffer);

// How the list sorts by a column, ascending; a descending sort is its reverse.
struct SortRule {
  enum By : uint8_t {
    Key,        // by key's words, in order, then by the tie rule
    Compare,    // by compare, then by volume, record and sub index
    Name,       // the name order (with the list's name ranks)
    Directory,  // the directory path, then the name (with the list's directory ranks)
  };
  By by = Key;
  uint8_t words = 1;      // Key: how many words key writes (1 or 2)
  bool thenName = false;  // Key: equal keys go by the name rule, else by volume, record and sub index
  void (*key)(const ShownRow& row, uint64_t* words) = nullptr;
  int (*compare)(const ShownRow& a, const ShownRow& b) = nullptr;  // -1, 0 or 1
};

struct ListColumn {
  const char* header;  // UTF-8; also a JSON key and a --sort name
  int width;           // initial width in pixels
  bool rightAligned;
  // English names for --sort, in any case; the first is the one --help shows.
  std::array<const char*, 3> names;
  // Exported as a number (JSON writes the figure, null when there is none).
  bool number;
  // A first click on the header sorts descending (the sizes: the biggest first);
  // its cells are byte figures that the window may show in units.
  bool sizeColumn;
  CellFn cell;
  SortRule sort;
  const char* help;  // the column's line in the list's help text, UTF-8
};
// Indexed by ListColumnId.
extern const std::array<ListColumn, kListColumns> kListColumnTable;

// The cell of column (0..kListColumns-1) of a valid row.
inline CellValue columnCell(const ShownRow& row, int column, char16_t* buffer) {
  return kListColumnTable[size_t(column)].cell(row, buffer);
}

}  // namespace zv
