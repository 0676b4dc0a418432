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
  // shown's name measured once for the row's name and extension cells (nameParts).
  mutable size_t nameUnits = kUnmeasured;
  mutable size_t extensionAt = 0;  // where its extension starts: nameUnits when it has none
  static constexpr size_t kUnmeasured = ~size_t(0);
};
// The parts of a row known to be valid (the sort's rows).
inline ShownRow shownRowOf(const ListRow& row, const VolumeInfo* slots) {
  ShownRow s;
  s.d = {row.record, row.sub == SUB_NONE ? -1 : int32_t(row.sub), int32_t(row.slot)};  // decodeRow
  s.vol = &slots[s.d.slot];
  s.entry = &s.vol->entries[s.d.record];
  s.own = s.d.sub < 0 ? s.entry : &(*s.entry->subEntries)[size_t(s.d.sub)];
  s.stream = s.d.sub >= 0 && isStream(*s.own);
  s.shown = s.stream ? s.entry : s.own;
  return s;
}
// row's parts; false (and nothing read past the tables) when row names no entry
// or sub-entry of a loaded slot.
inline bool shownRow(const ListRow& row, const VolumeInfo* slots, ShownRow& out) {
  if (row.slot >= kVolumeSlots || !slots[row.slot].entries || row.record >= slots[row.slot].entryCount) return false;
  const MftEntry& e = slots[row.slot].entries[row.record];
  if (row.sub != SUB_NONE && (!e.subEntries || row.sub >= e.subEntries->size())) return false;
  out = shownRowOf(row, slots);
  return true;
}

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
  // No initialisers: the export keeps a row of them that every cell writes.
  Kind kind;
  uint64_t number;
  const char16_t* chars;  // the text: Text, Path, Unknown; null for none
  size_t size;            // its units, or kUnmeasured: up to its zero unit
  static constexpr size_t kUnmeasured = ~size_t(0);
  std::u16string_view text() const {
    if (size != kUnmeasured) return {chars, size};
    return chars ? std::u16string_view(chars) : std::u16string_view();
  }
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
// What the table's rows are made of; the cells are small, so that the export,
// which calls them straight from the table, has them inline.
namespace cells {

constexpr CellValue number(uint64_t v, CellValue::Kind kind = CellValue::Number) { return {kind, v, nullptr, 0}; }
// A text of the catalogue: measured when it is read, and not at all by the
// export's rows that find their directory's field written already.
constexpr CellValue text(const char16_t* s, CellValue::Kind kind = CellValue::Text) {
  return {kind, 0, s, CellValue::kUnmeasured};
}
inline uint64_t clusterBytes(const ShownRow& r) { return uint64_t(r.own->clusterCount) * r.vol->bytesPerCluster(); }
inline uint64_t size(const ShownRow& r) { return rowSize(r.d.record, r.d.sub, r.vol->entries); }
// The bytes of the clusters in a directory (tree: in its whole subtree); -1 for a
// row that is no directory (or a link or stream of one) and while the totals are
// not built.
inline int64_t dirBytes(const ShownRow& r, bool tree) {
  if (r.d.sub >= 0 || !(r.entry->flags & ENTRY_DIRECTORY) || !r.vol->dirTotals) return -1;
  const DirTotals* t = r.vol->dirTotals->find(r.d.record);
  const uint32_t clusters = !t ? 0 : tree ? t->treeClusters : t->directClusters;
  return int64_t(uint64_t(clusters) * r.vol->bytesPerCluster());
}
// Those bytes as a cell: empty for no directory, "???" while the totals are not built.
inline CellValue dirBytesCell(const ShownRow& r, bool tree) {
  if (r.d.sub >= 0 || !(r.entry->flags & ENTRY_DIRECTORY)) return {CellValue::Empty, 0, nullptr, 0};
  if (!r.vol->dirTotals) return text(u"???", CellValue::Unknown);
  return number(uint64_t(dirBytes(r, tree)), CellValue::Grouped);
}
CellValue directory(const ShownRow& r);
// The units of a name (null: none) and where its extension (after the last '.')
// starts, at the end when it has none; in one pass.
void measureName(const char16_t* name, size_t& units, size_t& extensionAt);
// Measures shown's name once per row: the name and the extension cells both read it.
inline void nameParts(const ShownRow& r) {
  if (r.nameUnits == ShownRow::kUnmeasured) measureName(r.shown->name, r.nameUnits, r.extensionAt);
}
// A stream row's name is composed in buffer as "file:stream".
CellValue name(const ShownRow& r, char16_t* buffer);
CellValue extension(const ShownRow& r);
CellValue mark(const ShownRow& r);

// Sort keys: one word, or two compared in order.
void recordKey(const ShownRow& r, uint64_t* k);
void dirFlagKey(const ShownRow& r, uint64_t* k);
void timeKey(const ShownRow& r, uint64_t* k);
void sizeKey(const ShownRow& r, uint64_t* k);
void clustersKey(const ShownRow& r, uint64_t* k);
void dirSizeKey(const ShownRow& r, uint64_t* k);
void treeSizeKey(const ShownRow& r, uint64_t* k);
void parentKey(const ShownRow& r, uint64_t* k);
// The extension and the mark in the order of kv::compareNameOrder (kvlib/case_rules.h),
// rows without a mark first.
int compareExtension(const ShownRow& a, const ShownRow& b);
int compareMark(const ShownRow& a, const ShownRow& b);

constexpr SortRule byKey(void (*key)(const ShownRow&, uint64_t*), uint8_t words = 1, bool thenName = false) {
  return {SortRule::Key, words, thenName, key, nullptr};
}
constexpr SortRule byCompare(int (*compare)(const ShownRow&, const ShownRow&)) {
  return {SortRule::Compare, 1, false, nullptr, compare};
}
constexpr SortRule byRule(SortRule::By rule) { return {rule, 1, false, nullptr, nullptr}; }

constexpr bool kRight = true, kLeft = false;
constexpr bool kNumber = true, kTextual = false;
constexpr bool kSizes = true, kOther = false;

}  // namespace cells

// Indexed by ListColumnId.
inline constexpr std::array<ListColumn, kListColumns> kListColumnTable = [] {
  using namespace cells;
  using V = CellValue;
  using R = const ShownRow&;
  return std::array<ListColumn, kListColumns>{{
      {"MFT#",
       70,
       kRight,
       {"mft", "record"},
       kNumber,
       kOther,
       [](R r, char16_t*) { return number(r.d.record); },
       byKey(recordKey, 1, true),
       "MFT番号 これが同じファイル群はストリームかハードリンクです。"},
      {"vol#",
       40,
       kRight,
       {"vol", "volume"},
       kNumber,
       kOther,
       [](R r, char16_t*) { return number(uint64_t(r.d.slot) + 1); },
       byKey(recordKey, 1, true),
       "ドライブ一覧で選んだドライブに対応する1から始まる番号です。"},
      // The header text "dir" names it for --sort too.
      {"dir",
       30,
       kLeft,
       {"isdir"},
       kTextual,
       kOther,
       [](R r, char16_t*) {
         return (r.shown->flags & ENTRY_DIRECTORY) ? V{V::Text, 0, u"d", 1} : V{V::Text, 0, u"", 0};
       },
       byKey(dirFlagKey),
       "ディレクトリであれば d と表示されます。"},
      {"ディレクトリ名",
       240,
       kLeft,
       {"path", "directory", "folder"},
       kTextual,
       kOther,
       [](R r, char16_t*) { return directory(r); },
       byRule(SortRule::Directory),
       "このファイルの格納されているディレクトリ名です。"},
      {"ファイル名", 340, kLeft, {"name", "filename"}, kTextual, kOther, name, byRule(SortRule::Name), ""},
      {"拡張子",
       70,
       kLeft,
       {"ext", "extension"},
       kTextual,
       kOther,
       [](R r, char16_t*) { return extension(r); },
       byCompare(compareExtension),
       ""},
      {"タイムスタンプ",
       170,
       kLeft,
       {"time", "timestamp", "mtime"},
       kTextual,
       kOther,
       [](R r, char16_t*) { return number(r.shown->modifiedTime, V::Time); },
       byKey(timeKey),
       "最終更新日時。"},
      {"ファイルサイズ",
       140,
       kRight,
       {"size", "filesize"},
       kNumber,
       kSizes,
       [](R r, char16_t*) { return number(size(r), V::Grouped); },
       byKey(sizeKey),
       "このファイルのサイズ"},
      {"サイズ(クラスタ)",
       140,
       kRight,
       {"clusters", "allocated"},
       kNumber,
       kSizes,
       [](R r, char16_t*) { return number(clusterBytes(r), V::Grouped); },
       byKey(clustersKey, 2),
       "このファイルが実際にディスク上で占めているサイズ"},
      {"dir内サイズ",
       130,
       kRight,
       {"dirsize"},
       kNumber,
       kSizes,
       [](R r, char16_t*) { return dirBytesCell(r, false); },
       byKey(dirSizeKey),
       "このディレクトリにあるファイルサイズの合計"},
      {"階層下サイズ",
       130,
       kRight,
       {"treesize", "subtree"},
       kNumber,
       kSizes,
       [](R r, char16_t*) { return dirBytesCell(r, true); },
       byKey(treeSizeKey),
       "このディレクトリにあるファイルサイズの合計(階層下すべての総計)"},
      {"親MFT#",
       75,
       kRight,
       {"parent"},
       kNumber,
       kOther,
       [](R r, char16_t*) { return number(r.shown->parentRecord); },
       byKey(parentKey),
       "親ディレクトリのMFT番号"},
      {"注",
       40,
       kRight,
       {"note", "mark"},
       kTextual,
       kOther,
       [](R r, char16_t*) { return mark(r); },
       byCompare(compareMark),
       "管理用のファイル・ディレクトリには M が表示されます。"},
  }};
}();

// The cell of column (0..kListColumns-1) of a valid row.
inline CellValue columnCell(const ShownRow& row, int column, char16_t* buffer) {
  return kListColumnTable[size_t(column)].cell(row, buffer);
}

}  // namespace zv
