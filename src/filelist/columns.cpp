#include "filelist/columns.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filelist/sort.h"
#include "kvlib/case_rules.h"

namespace zv {

namespace cells {

#if defined(__SSE2__)
// Eight units at a time from a 16-byte boundary: an aligned load never crosses a
// page, so the units after the terminator in its block can be read (the address
// sanitizer, which checks whole loads, is told so).
__attribute__((no_sanitize_address))
#endif
void measureName(const char16_t* name, size_t& units, size_t& extensionAt) {
  size_t n = 0, dot = ~size_t(0);
  if (name) {
#if defined(__SSE2__)
    for (; (reinterpret_cast<uintptr_t>(name + n) & 15) && name[n]; ++n)
      if (name[n] == u'.') dot = n;
    if (reinterpret_cast<uintptr_t>(name + n) & 15) {
      // Ended before a boundary (or the name is oddly placed): n is its length.
    } else {
      for (;; n += 8) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(name + n));
        const unsigned zero = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())));
        unsigned dots = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'.'))));
        if (zero) dots &= (1u << std::countr_zero(zero)) - 1;  // the dots before the end
        if (dots) dot = n + size_t(31 - std::countl_zero(dots)) / 2;
        if (zero) {
          n += size_t(std::countr_zero(zero)) / 2;
          break;
        }
      }
    }
#else
    for (; name[n]; ++n)
      if (name[n] == u'.') dot = n;
#endif
  }
  units = n;
  extensionAt = dot == ~size_t(0) ? n : dot + 1;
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
