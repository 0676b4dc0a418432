#include "filelist/columns.h"

#include "filelist/sort.h"

namespace zv {

bool shownRow(const ListRow& row, const VolumeInfo* slots, ShownRow& out) {
  if (row.slot >= kVolumeSlots || !slots[row.slot].entries || row.record >= slots[row.slot].entryCount) return false;
  const VolumeInfo& vol = slots[row.slot];
  const MftEntry& e = vol.entries[row.record];
  if (row.sub != SUB_NONE && (!e.subEntries || row.sub >= e.subEntries->size())) return false;
  out = shownRowOf(row, slots);
  return true;
}

ShownRow shownRowOf(const ListRow& row, const VolumeInfo* slots) {
  ShownRow s;
  s.d = decodeRow(row);
  s.vol = &slots[s.d.slot];
  s.entry = &s.vol->entries[s.d.record];
  s.own = s.d.sub < 0 ? s.entry : &(*s.entry->subEntries)[size_t(s.d.sub)];
  s.stream = s.d.sub >= 0 && isStream(*s.own);
  s.shown = s.stream ? s.entry : s.own;
  return s;
}

namespace {

using CellKind = CellValue::Kind;

CellValue numberCell(uint64_t v, CellKind kind = CellKind::Number) { return {kind, v, {}}; }
CellValue textCell(const char16_t* s, CellKind kind = CellKind::Text) {
  return {kind, 0, s ? std::u16string_view(s) : std::u16string_view()};
}

uint64_t clusterBytes(const ShownRow& r) { return uint64_t(r.own->clusterCount) * r.vol->bytesPerCluster(); }
uint64_t sizeOf(const ShownRow& r) { return rowSize(r.d.record, r.d.sub, r.vol->entries); }

// The bytes of the clusters in a directory (tree: in its whole subtree); -1 for a
// row that is no directory (or a link or stream of one) and while the totals are
// not built.
int64_t dirBytes(const ShownRow& r, bool tree) {
  if (r.d.sub >= 0 || !(r.entry->flags & ENTRY_DIRECTORY) || !r.vol->dirTotals) return -1;
  const DirTotals* t = r.vol->dirTotals->find(r.d.record);
  const uint32_t clusters = !t ? 0 : tree ? t->treeClusters : t->directClusters;
  return int64_t(uint64_t(clusters) * r.vol->bytesPerCluster());
}

CellValue dirBytesCell(const ShownRow& r, bool tree) {
  if (r.d.sub >= 0 || !(r.entry->flags & ENTRY_DIRECTORY)) return {};
  if (!r.vol->dirTotals) return textCell(u"???", CellKind::Unknown);
  return numberCell(uint64_t(dirBytes(r, tree)), CellKind::Grouped);
}

// A stream row's name: its file's name, ':' and the stream's, cut to the buffer.
CellValue streamName(const ShownRow& r, char16_t* buffer) {
  size_t len = 0;
  for (const char16_t* p : {r.entry->name, u":", r.own->name})
    if (p)
      for (; *p && len + 1 < kCellBufferSize; ++p) buffer[len++] = *p;
  buffer[len] = 0;
  return {CellKind::Text, 0, {buffer, len}};
}

// Keys: one word, or two compared in order.
void recordKey(const ShownRow& r, uint64_t* k) { k[0] = (uint64_t(r.d.slot) << 32) | r.d.record; }
void dirFlagKey(const ShownRow& r, uint64_t* k) { k[0] = (r.shown->flags & ENTRY_DIRECTORY) ? 1 : 0; }
void timeKey(const ShownRow& r, uint64_t* k) { k[0] = r.shown->modifiedTime; }
void sizeKey(const ShownRow& r, uint64_t* k) { k[0] = sizeOf(r); }
void clustersKey(const ShownRow& r, uint64_t* k) {
  k[0] = clusterBytes(r);
  k[1] = sizeOf(r);
}
// Signed order: -1 (no figure) first.
void dirSizeKey(const ShownRow& r, uint64_t* k) { k[0] = uint64_t(dirBytes(r, false)) ^ (uint64_t(1) << 63); }
void treeSizeKey(const ShownRow& r, uint64_t* k) { k[0] = uint64_t(dirBytes(r, true)) ^ (uint64_t(1) << 63); }
void parentKey(const ShownRow& r, uint64_t* k) { k[0] = r.shown->parentRecord; }

int compareExtension(const ShownRow& a, const ShownRow& b) {
  const char16_t* ea = extensionOf(a.shown->name);
  const char16_t* eb = extensionOf(b.shown->name);
  bool equal = false;
  const int c = compareNameAscii(ea, eb, equal);
  return c || equal ? c : compareNoCase(ea, eb);
}

// Rows without a mark first.
int compareMark(const ShownRow& a, const ShownRow& b) {
  const char16_t* ma = entryMark(*a.shown, *a.vol);
  const char16_t* mb = entryMark(*b.shown, *b.vol);
  if (ma[0] != mb[0] && (!ma[0] || !mb[0])) return ma[0] ? 1 : -1;
  return compareNoCase(ma, mb);
}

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

}  // namespace

const std::array<ListColumn, kListColumns> kListColumnTable = {{
    {"MFT#", 70, kRight, {"mft", "record"}, kNumber, kOther,
     [](const ShownRow& r, char16_t*) { return numberCell(r.d.record); }, byKey(recordKey, 1, true),
     "MFT番号 これが同じファイル群はストリームかハードリンクです。"},
    {"vol#", 40, kRight, {"vol", "volume"}, kNumber, kOther,
     [](const ShownRow& r, char16_t*) { return numberCell(uint64_t(r.d.slot) + 1); }, byKey(recordKey, 1, true),
     "ドライブ一覧で選んだドライブに対応する1から始まる番号です。"},
    // The header text "dir" names it for --sort too.
    {"dir", 30, kLeft, {"isdir"}, kTextual, kOther,
     [](const ShownRow& r, char16_t*) { return textCell((r.shown->flags & ENTRY_DIRECTORY) ? u"d" : u""); },
     byKey(dirFlagKey), "ディレクトリであれば d と表示されます。"},
    {"ディレクトリ名", 240, kLeft, {"path", "directory", "folder"}, kTextual, kOther,
     [](const ShownRow& r, char16_t*) {
       const MftEntry* p = parentOf(*r.shown, *r.vol);
       return textCell(p ? p->dirPath : nullptr, CellKind::Path);
     },
     byRule(SortRule::Directory), "このファイルの格納されているディレクトリ名です。"},
    {"ファイル名", 340, kLeft, {"name", "filename"}, kTextual, kOther,
     [](const ShownRow& r, char16_t* buffer) { return r.stream ? streamName(r, buffer) : textCell(r.shown->name); },
     byRule(SortRule::Name), ""},
    {"拡張子", 70, kLeft, {"ext", "extension"}, kTextual, kOther,
     [](const ShownRow& r, char16_t*) { return textCell(r.shown->name ? extensionOf(r.shown->name) : nullptr); },
     byCompare(compareExtension), ""},
    {"タイムスタンプ", 170, kLeft, {"time", "timestamp", "mtime"}, kTextual, kOther,
     [](const ShownRow& r, char16_t*) { return numberCell(r.shown->modifiedTime, CellKind::Time); }, byKey(timeKey),
     "最終更新日時。"},
    {"ファイルサイズ", 140, kRight, {"size", "filesize"}, kNumber, kSizes,
     [](const ShownRow& r, char16_t*) { return numberCell(sizeOf(r), CellKind::Grouped); }, byKey(sizeKey),
     "このファイルのサイズ"},
    {"サイズ(クラスタ)", 140, kRight, {"clusters", "allocated"}, kNumber, kSizes,
     [](const ShownRow& r, char16_t*) { return numberCell(clusterBytes(r), CellKind::Grouped); }, byKey(clustersKey, 2),
     "このファイルが実際にディスク上で占めているサイズ"},
    {"dir内サイズ", 130, kRight, {"dirsize"}, kNumber, kSizes,
     [](const ShownRow& r, char16_t*) { return dirBytesCell(r, false); }, byKey(dirSizeKey),
     "このディレクトリにあるファイルサイズの合計"},
    {"階層下サイズ", 130, kRight, {"treesize", "subtree"}, kNumber, kSizes,
     [](const ShownRow& r, char16_t*) { return dirBytesCell(r, true); }, byKey(treeSizeKey),
     "このディレクトリにあるファイルサイズの合計(階層下すべての総計)"},
    {"親MFT#", 75, kRight, {"parent"}, kNumber, kOther,
     [](const ShownRow& r, char16_t*) { return numberCell(r.shown->parentRecord); }, byKey(parentKey),
     "親ディレクトリのMFT番号"},
    {"注", 40, kRight, {"note", "mark"}, kTextual, kOther,
     [](const ShownRow& r, char16_t*) { return textCell(entryMark(*r.shown, *r.vol)); }, byCompare(compareMark),
     "管理用のファイル・ディレクトリには M が表示されます。"},
}};

}  // namespace zv
