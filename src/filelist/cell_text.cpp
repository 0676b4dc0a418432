#include "filelist/cell_text.h"

#include <time.h>

#include "filelist/sort.h"
#include "kvlib/debuglog.h"
#include "ntfs/filetime.h"

namespace zv {

const ListColumn kListColumnTable[kListColumns] = {
    {"MFT#", 70, true},
    {"vol#", 40, true},
    {"dir", 30, false},
    {"ディレクトリ名", 240, false},
    {"ファイル名", 340, false},
    {"拡張子", 70, false},
    {"タイムスタンプ", 170, false},
    {"ファイルサイズ", 140, true},
    {"サイズ(クラスタ)", 140, true},
    {"dir内サイズ", 130, true},
    {"階層下サイズ", 130, true},
    {"親MFT#", 75, true},
    {"注", 40, true},
};

namespace {

size_t putDecimal(uint64_t v, char16_t* buffer, size_t capacity, bool grouped) {
  char16_t tmp[32];
  size_t n = 0, digits = 0;
  do {
    if (grouped && digits && digits % 3 == 0) tmp[n++] = u',';
    tmp[n++] = char16_t(u'0' + v % 10);
    v /= 10;
    ++digits;
  } while (v);
  if (capacity == 0) return 0;
  size_t len = 0;
  while (n && len + 1 < capacity) buffer[len++] = tmp[--n];
  buffer[len] = 0;
  return len;
}

std::u16string_view copyInto(char16_t* buffer, size_t capacity, std::initializer_list<const char16_t*> parts) {
  if (capacity == 0) return {};
  size_t len = 0;
  for (const char16_t* p : parts)
    if (p)
      for (; *p && len + 1 < capacity; ++p) buffer[len++] = *p;
  buffer[len] = 0;
  return {buffer, len};
}

std::u16string_view view(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

}  // namespace

size_t formatGrouped(uint64_t value, char16_t* buffer, size_t capacity) {
  return putDecimal(value, buffer, capacity, true);
}

size_t formatFileTime(uint64_t filetime, char16_t* buffer) {
  struct tm tm {};
  int f[6] = {0, 0, 0, 0, 0, 0};
  if (ntfs::filetimeToLocal(filetime, tm) && tm.tm_year + 1900 >= 0 && tm.tm_year + 1900 <= 9999)
    f[0] = tm.tm_year + 1900, f[1] = tm.tm_mon + 1, f[2] = tm.tm_mday, f[3] = tm.tm_hour, f[4] = tm.tm_min,
    f[5] = tm.tm_sec;
  static const int width[6] = {4, 2, 2, 2, 2, 2};
  static const char16_t after[6] = {u'/', u'/', u' ', u':', u':', 0};
  size_t n = 0;
  for (int i = 0; i < 6; ++i) {
    int v = f[i];
    for (int d = width[i] - 1; d >= 0; --d) {
      buffer[n + size_t(d)] = char16_t(u'0' + v % 10);
      v /= 10;
    }
    n += size_t(width[i]);
    buffer[n++] = after[i];
  }
  return n - 1;
}

std::u16string_view cellText(const ListRow& row, int column, const VolumeInfo* slots, char16_t* buffer,
                             size_t capacity) {
  if (capacity) buffer[0] = 0;
  if (row.slot >= kVolumeSlots || !slots[row.slot].entries || row.record >= slots[row.slot].entryCount) {
    ZV_INTERNAL_ERROR();
    return {};
  }
  const VolumeInfo& vol = slots[row.slot];
  const MftEntry& e = vol.entries[row.record];
  const MftEntry* own = &e;
  if (row.sub != SUB_NONE) {
    const size_t count = e.subEntries ? e.subEntries->size() : 0;
    if (row.sub >= count) {
      ZV_DLOG("%d %d", int(row.sub), int(count));
      ZV_INTERNAL_ERROR();
      return {};
    }
    own = &(*e.subEntries)[row.sub];
  }
  const bool stream = row.sub != SUB_NONE && isStream(*own);
  const MftEntry& shown = stream ? e : *own;
  switch (column) {
    case 0:
      return {buffer, putDecimal(row.record, buffer, capacity, false)};
    case 1:
      return {buffer, putDecimal(uint64_t(row.slot) + 1, buffer, capacity, false)};
    case 2:
      return (shown.flags & ENTRY_DIRECTORY) ? u"d" : u"";
    case 3: {
      const MftEntry* p = parentOf(shown, vol);
      return p ? view(p->dirPath) : std::u16string_view();
    }
    case 4:
      if (stream) return copyInto(buffer, capacity, {e.name, u":", own->name});
      return view(shown.name);
    case 5:
      return view(shown.name ? extensionOf(shown.name) : nullptr);
    case 6:
      if (capacity < 20) return {};
      return {buffer, formatFileTime(shown.modifiedTime, buffer)};
    case 7:
      return {buffer, formatGrouped(rowSize(row.record, row.sub == SUB_NONE ? -1 : row.sub, vol.entries), buffer,
                                    capacity)};
    case 8:
      return {buffer, formatGrouped(uint64_t(own->clusterCount) * vol.bytesPerCluster(), buffer, capacity)};
    case 9:
    case 10: {
      if (row.sub != SUB_NONE || !(e.flags & ENTRY_DIRECTORY)) return {};
      if (!vol.dirTotals) return u"???";
      const DirTotals& t = vol.dirTotals[row.record];
      const uint64_t clusters = column == 9 ? t.directClusters : t.treeClusters;
      return {buffer, formatGrouped(clusters * vol.bytesPerCluster(), buffer, capacity)};
    }
    case 11:
      return {buffer, putDecimal(shown.parentRecord, buffer, capacity, false)};
    case 12:
      return entryMark(shown, vol);
    default:
      return {};
  }
}

}  // namespace zv
