#include "filelist/columns.h"

#include "filelist/sort.h"
#include "kvlib/case_rules.h"

namespace zv {

namespace cells {

int64_t dirBytes(const ShownRow& r, bool tree) {
  if (r.d.sub >= 0 || !(r.entry->flags & ENTRY_DIRECTORY) || !r.vol->dirTotals) return -1;
  const DirTotals* t = r.vol->dirTotals->find(r.d.record);
  const uint32_t clusters = !t ? 0 : tree ? t->treeClusters : t->directClusters;
  return int64_t(uint64_t(clusters) * r.vol->bytesPerCluster());
}

CellValue dirBytesCell(const ShownRow& r, bool tree) {
  if (r.d.sub >= 0 || !(r.entry->flags & ENTRY_DIRECTORY)) return {CellValue::Empty, 0, nullptr, 0};
  if (!r.vol->dirTotals) return text(u"???", CellValue::Unknown);
  return number(uint64_t(dirBytes(r, tree)), CellValue::Grouped);
}

CellValue directory(const ShownRow& r) {
  const MftEntry* p = parentOf(*r.shown, *r.vol);
  return text(p ? p->dirPath : nullptr, CellValue::Path);
}

CellValue name(const ShownRow& r, char16_t* buffer) {
  if (!r.stream) {
    nameParts(r);
    return {CellValue::Text, 0, r.shown->name, r.nameUnits};
  }
  // A stream row: its file's name, ':' and the stream's, cut to the buffer.
  size_t len = 0;
  for (const char16_t* p : {r.entry->name, u":", r.own->name})
    if (p)
      for (; *p && len + 1 < kCellBufferSize; ++p) buffer[len++] = *p;
  buffer[len] = 0;
  return {CellValue::Text, 0, buffer, len};
}

CellValue extension(const ShownRow& r) {
  if (!r.shown->name) return text(nullptr);
  nameParts(r);
  return {CellValue::Text, 0, r.shown->name + r.extensionAt, r.nameUnits - r.extensionAt};
}

CellValue mark(const ShownRow& r) { return text(entryMark(*r.shown, *r.vol)); }

void recordKey(const ShownRow& r, uint64_t* k) { k[0] = (uint64_t(r.d.slot) << 32) | r.d.record; }
void dirFlagKey(const ShownRow& r, uint64_t* k) { k[0] = (r.shown->flags & ENTRY_DIRECTORY) ? 1 : 0; }
void timeKey(const ShownRow& r, uint64_t* k) { k[0] = r.shown->modifiedTime; }
void sizeKey(const ShownRow& r, uint64_t* k) { k[0] = size(r); }
void clustersKey(const ShownRow& r, uint64_t* k) {
  k[0] = clusterBytes(r);
  k[1] = size(r);
}
// Signed order: -1 (no figure) first.
void dirSizeKey(const ShownRow& r, uint64_t* k) { k[0] = uint64_t(dirBytes(r, false)) ^ (uint64_t(1) << 63); }
void treeSizeKey(const ShownRow& r, uint64_t* k) { k[0] = uint64_t(dirBytes(r, true)) ^ (uint64_t(1) << 63); }
void parentKey(const ShownRow& r, uint64_t* k) { k[0] = r.shown->parentRecord; }

int compareExtension(const ShownRow& a, const ShownRow& b) {
  return kv::compareNameOrder(extensionOf(a.shown->name), extensionOf(b.shown->name));
}

int compareMark(const ShownRow& a, const ShownRow& b) {
  const char16_t* ma = entryMark(*a.shown, *a.vol);
  const char16_t* mb = entryMark(*b.shown, *b.vol);
  if (ma[0] != mb[0] && (!ma[0] || !mb[0])) return ma[0] ? 1 : -1;
  return kv::compareNameOrder(ma, mb);
}

}  // namespace cells

}  // namespace zv
