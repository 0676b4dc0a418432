#include "filelist/sort.h"

#include <wctype.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "filelist/columns.h"
#include "filelist/header_state.h"
#include "filelist/parallel.h"
#include "kvlib/debuglog.h"
#include "kvlib/profiler.h"
#include "kvlib/ticks.h"

namespace zv {

int compareNameAscii(const char16_t* a, const char16_t* b, bool& equal) {
  equal = false;
  if (!a) a = u"";
  if (!b) b = u"";
  for (size_t i = 0;; ++i) {
    char16_t x = a[i], y = b[i];
    if (!x) {
      if (y) return -1;
      equal = true;
      return 0;
    }
    if (!y) return 1;
    if (x == y) continue;
    if (x >= 0x80) return y >= 0x80 ? 0 : 1;
    if (y >= 0x80) return -1;
    if (x >= u'a' && x <= u'z') x = char16_t(x - 0x20);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 0x20);
    if (x != y) return x > y ? 1 : -1;
  }
}

int compareNameOrder(const char16_t* a, const char16_t* b) {
  bool equal = false;
  if (int c = compareNameAscii(a, b, equal)) return c;
  if (equal) return 0;
  // Undecided: the first position where the two differ holds two different
  // non-ASCII units (every earlier one is equal, ASCII letters without case).
  for (size_t i = 0;; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 0x20);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 0x20);
    if (x != y) return x < y ? -1 : 1;
  }
}

int compareNoCase(const char16_t* a, const char16_t* b) {
  if (!a) a = u"";
  if (!b) b = u"";
  for (;; ++a, ++b) {
    const wint_t x = ::towlower(wint_t(*a)), y = ::towlower(wint_t(*b));
    if (x != y) return x < y ? -1 : 1;
    if (!*a) return 0;
  }
}

const char16_t* extensionOf(const char16_t* name) {
  if (!name) return u"";
  const char16_t* dot = nullptr;
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'.') dot = p;
  return dot ? dot + 1 : u"";
}

namespace {

template <class T>
int cmp(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// One side of a comparison.
struct Side {
  DecodedRow d;
  const VolumeInfo* vol;
  const MftEntry* own;    // the row's own record: entry, or the sub-entry
  const MftEntry* shown;  // the sub-entry of a link row, else the entry
  bool stream;
};

Side sideOf(const ListRow& r, const VolumeInfo* slots) {
  Side s;
  s.d = decodeRow(r);
  s.vol = &slots[s.d.slot];
  const MftEntry& e = s.vol->entries[s.d.record];
  s.own = s.d.sub < 0 ? &e : &(*e.subEntries)[size_t(s.d.sub)];
  s.stream = s.d.sub >= 0 && isStream(*s.own);
  s.shown = s.stream ? &e : s.own;
  return s;
}

int tailRule(const Side& a, const Side& b) {
  if (int c = cmp(a.d.slot, b.d.slot)) return c;
  if (int c = cmp(a.d.record, b.d.record)) return c;
  return cmp(a.d.sub, b.d.sub);
}

int nameRule(const Side& a, const Side& b, const SortContext& ctx) {
  if (ctx.nameRanks) {
    if (int c = cmp(uint32_t(a.own->nameRank), uint32_t(b.own->nameRank))) return c;
    return tailRule(a, b);
  }
  if (int c = compareNameOrder(a.shown->name, b.shown->name)) return c;
  return tailRule(a, b);
}

int64_t dirSize(const Side& s, bool tree) {
  if (s.d.sub >= 0 || !(s.own->flags & ENTRY_DIRECTORY) || !s.vol->dirTotals) return -1;
  const DirTotals* t = s.vol->dirTotals->find(s.d.record);
  const uint32_t clusters = !t ? 0 : tree ? t->treeClusters : t->directClusters;
  return int64_t(uint64_t(clusters) * s.vol->bytesPerCluster());
}

const char16_t* parentPath(const MftEntry& e, const VolumeInfo& vol) {
  const MftEntry* p = parentOf(e, vol);
  return p && p->dirPath ? p->dirPath : u"";
}

// Each column's rule, ascending.
int compareAscending(const Side& a, const Side& b, int column, const SortContext& ctx) {
  switch (column) {
    case kColRecord:
    case kColVolume:
      if (int c = cmp(a.d.slot, b.d.slot)) return c;
      if (int c = cmp(a.d.record, b.d.record)) return c;
      return nameRule(a, b, ctx);
    case kColDirFlag: {
      const bool da = a.shown->flags & ENTRY_DIRECTORY, db = b.shown->flags & ENTRY_DIRECTORY;
      if (int c = cmp(int(da), int(db))) return c;
      return tailRule(a, b);
    }
    case kColDirectory: {
      if (ctx.dirRanks) {
        if (int c = cmp(uint32_t(a.own->dirRank), uint32_t(b.own->dirRank))) return c;
        return tailRule(a, b);
      }
      if (int c = cmp(a.d.slot, b.d.slot)) return c;
      if (a.shown->parentRecord == b.shown->parentRecord) return nameRule(a, b, ctx);
      const char16_t* pa = parentPath(*a.shown, *a.vol);
      const char16_t* pb = parentPath(*b.shown, *b.vol);
      bool equal = false;
      int c = compareNameAscii(pa, pb, equal);
      if (!c && !equal) c = compareNoCase(pa, pb);
      if (c) return c;
      return nameRule(a, b, ctx);
    }
    case kColName:
      return nameRule(a, b, ctx);
    case kColExtension: {
      const char16_t* ea = extensionOf(a.shown->name);
      const char16_t* eb = extensionOf(b.shown->name);
      bool equal = false;
      int c = compareNameAscii(ea, eb, equal);
      if (!c && !equal) c = compareNoCase(ea, eb);
      if (c) return c;
      return tailRule(a, b);
    }
    case kColTime:
      if (int c = cmp(a.shown->modifiedTime, b.shown->modifiedTime)) return c;
      return tailRule(a, b);
    case kColClusters:
      if (int c = cmp(uint64_t(a.own->clusterCount) * a.vol->bytesPerCluster(),
                      uint64_t(b.own->clusterCount) * b.vol->bytesPerCluster()))
        return c;
      [[fallthrough]];
    case kColSize:
      if (int c = cmp(rowSize(a.d.record, a.d.sub, a.vol->entries), rowSize(b.d.record, b.d.sub, b.vol->entries)))
        return c;
      return tailRule(a, b);
    case kColDirSize:
    case kColTreeSize:
      if (int c = cmp(dirSize(a, column == kColTreeSize), dirSize(b, column == kColTreeSize))) return c;
      return tailRule(a, b);
    case kColParent:
      if (int c = cmp(a.shown->parentRecord, b.shown->parentRecord)) return c;
      return tailRule(a, b);
    case kColNote: {
      const char16_t* ma = entryMark(*a.shown, *a.vol);
      const char16_t* mb = entryMark(*b.shown, *b.vol);
      int c;
      if (ma[0] != mb[0] && (!ma[0] || !mb[0])) c = ma[0] ? 1 : -1;
      else c = compareNoCase(ma, mb);
      if (c) return c;
      if (int s = cmp(a.d.slot, b.d.slot)) return s;
      if (int s = cmp(a.d.record, b.d.record)) return s;
      return tailRule(a, b);
    }
    default:
      return tailRule(a, b);
  }
}

}  // namespace

int compareRows(const ListRow& a, const ListRow& b, const SortContext& ctx) {
  const int c = compareAscending(sideOf(a, ctx.slots), sideOf(b, ctx.slots), ctx.column, ctx);
  return ctx.descending ? -c : c;
}

namespace {

// ---- parallel merge sort over any element type ----

// Number of elements of a among the k smallest of a and b (all elements distinct).
template <class T, class Less>
size_t coRank(const T* a, size_t na, const T* b, size_t nb, size_t k, const Less& less) {
  size_t lo = k > nb ? k - nb : 0, hi = std::min(k, na);
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const size_t j = k - mid - 1;  // a[mid] is among the first k when fewer than k - mid of b precede it
    if (j >= nb || less(a[mid], b[j])) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Sorts v on the pool: runs sorted apart, then merged pairwise, each merge split
// at co-ranks into parts. stable: merge sort in the runs, which never leaves its
// range even under a comparison that is not a strict weak order.
template <class T, class Less>
void parallelSort(std::vector<T>& v, const Less& less, bool stable = false) {
  const size_t n = v.size();
  const size_t threads = listThreads();
  auto sortRange = [&](size_t b, size_t e) {
    if (stable) std::stable_sort(v.begin() + ptrdiff_t(b), v.begin() + ptrdiff_t(e), less);
    else std::sort(v.begin() + ptrdiff_t(b), v.begin() + ptrdiff_t(e), less);
  };
  if (threads <= 1 || n < parallelMinimum()) {
    sortRange(0, n);
    return;
  }
  size_t runs = 1;
  while (runs < threads) runs *= 2;
  std::vector<size_t> bound(runs + 1);
  for (size_t i = 0; i <= runs; ++i) bound[i] = n * i / runs;
  parallelFor(runs, [&](size_t i) { sortRange(bound[i], bound[i + 1]); });
  std::vector<T> buffer(n);
  T* src = v.data();
  T* dst = buffer.data();
  for (size_t width = 1; width < runs; width *= 2) {
    const size_t pairs = runs / (2 * width);
    const size_t parts = std::max<size_t>(1, (threads * 2) / pairs);
    // Split points of every merge: i of a and k - i of b before part p's output.
    std::vector<size_t> split(pairs * (parts + 1));
    parallelFor(pairs, [&](size_t pair) {
      const size_t a0 = bound[pair * 2 * width], a1 = bound[pair * 2 * width + width];
      const size_t b1 = bound[(pair + 1) * 2 * width];
      const size_t na = a1 - a0, nb = b1 - a1;
      size_t* sp = &split[pair * (parts + 1)];
      sp[0] = 0;
      for (size_t p = 1; p <= parts; ++p) {
        const size_t k0 = (na + nb) * (p - 1) / parts, k = (na + nb) * p / parts;
        size_t i = p == parts ? na : coRank(src + a0, na, src + a1, nb, k, less);
        // Kept monotone, so that the parts cover the output once whatever less does.
        i = std::clamp(i, std::max(sp[p - 1], k > nb ? k - nb : 0), std::min(na, sp[p - 1] + (k - k0)));
        sp[p] = i;
      }
    });
    parallelFor(pairs * parts, [&](size_t job) {
      const size_t pair = job / parts, part = job % parts;
      const size_t a0 = bound[pair * 2 * width], a1 = bound[pair * 2 * width + width];
      const size_t b1 = bound[(pair + 1) * 2 * width];
      const size_t na = a1 - a0, nb = b1 - a1;
      const size_t k0 = (na + nb) * part / parts, k1 = (na + nb) * (part + 1) / parts;
      const size_t i0 = split[pair * (parts + 1) + part], i1 = split[pair * (parts + 1) + part + 1];
      std::merge(src + a0 + i0, src + a0 + i1, src + a1 + (k0 - i0), src + a1 + (k1 - i1), dst + a0 + k0, less);
    });
    std::swap(src, dst);
  }
  if (src != v.data()) std::memcpy(v.data(), src, n * sizeof(T));
}

// ---- keyed sorts ----

// A row with its sort key: orig is its place in the record order the keys were read
// in (tail keys ascending), so it gives the row back and orders ties as the tail
// rule does. 32 bytes.
struct Keyed {
  uint64_t k0, k1, k2;
  uint32_t orig;
  uint32_t offset;  // name sort: units of the name before the key
};
static_assert(sizeof(Keyed) == 32);

uint64_t tailKey(const ListRow& r) {
  return (uint64_t(r.slot) << 48) | (uint64_t(r.record) << 16) | uint64_t(uint16_t(r.sub + 1));
}
ListRow rowOfTail(uint64_t k) {
  return {uint32_t(k >> 16), uint16_t(uint16_t(k) - 1), uint16_t(k >> 48)};
}

// Units from offset on of a name in the order of compareNameOrder, as bytes that
// compare the same way, in a code where no unit's bytes begin another's: an ASCII
// unit as its upper-case form (0x01..0x7F); a unit below 0x4000 as 0x80 + its high
// byte and its low byte; any other as 0xC0 + its top 4 bits and its low 12 bits in
// two bytes. Zeros after the end; bytes 0..22 (k0, k1, k2 from the most
// significant byte), and byte 23 set when the key ends before the name (a unit cut
// at the end leaves its first bytes). Returns the whole units the key holds. Keys
// that differ order as the rest of the names do; equal keys with byte 23 clear
// mean that the rest of the names are equal.
constexpr size_t kKeyBytes = 23;
uint32_t nameKey(const char16_t* s, uint32_t offset, Keyed& k) {
  uint8_t b[kKeyBytes + 3] = {};
  bool whole = true;
  size_t at = 0;
  uint32_t used = 0;
  if (s) {
    for (const char16_t* p = s + offset; *p; ++p) {
      if (at >= kKeyBytes) {
        whole = false;
        break;
      }
      const char16_t c = *p;
      if (c < 0x80) {
        b[at++] = uint8_t(c >= u'a' && c <= u'z' ? c - 0x20 : c);
      } else if (c < 0x4000) {
        b[at] = uint8_t(0x80 + (c >> 8));
        b[at + 1] = uint8_t(c);
        at += 2;
      } else {
        b[at] = uint8_t(0xC0 + (c >> 12));
        b[at + 1] = uint8_t(c >> 4);
        b[at + 2] = uint8_t(c << 4);
        at += 3;
      }
      if (at > kKeyBytes) {  // cut: its first bytes stay, the unit is read again next time
        whole = false;
        break;
      }
      ++used;
    }
  }
  for (size_t j = kKeyBytes; j < sizeof b; ++j) b[j] = 0;
  b[kKeyBytes] = whole ? 0 : 1;
  k.k0 = k.k1 = k.k2 = 0;
  for (int j = 0; j < 8; ++j) k.k0 = (k.k0 << 8) | b[j];
  for (int j = 8; j < 16; ++j) k.k1 = (k.k1 << 8) | b[j];
  for (int j = 16; j < 24; ++j) k.k2 = (k.k2 << 8) | b[j];
  return used;
}

// Byte j (0..23) of a name key.
inline unsigned keyByte(const Keyed& k, unsigned j) {
  const uint64_t w = j < 8 ? k.k0 : j < 16 ? k.k1 : k.k2;
  return unsigned(w >> (56 - 8 * (j & 7))) & 0xFF;
}

// Sorts a[0..n) of name keys that share their first `byte` bytes: by one byte at a
// time from there (a stable counting pass through tmp, skipped when all share the
// byte), small groups by less. Stable, so keys equal to the end keep their order.
template <class Less>
void radixNameKeys(Keyed* a, Keyed* tmp, size_t n, unsigned byte, const Less& less) {
  for (;;) {
    if (n < 48 || byte >= kKeyBytes) {
      std::sort(a, a + n, less);
      return;
    }
    size_t count[256] = {};
    for (size_t i = 0; i < n; ++i) ++count[keyByte(a[i], byte)];
    if (count[keyByte(a[0], byte)] == n) {
      ++byte;
      continue;
    }
    size_t start[256];
    size_t sum = 0;
    for (unsigned d = 0; d < 256; ++d) start[d] = sum, sum += count[d];
    {
      size_t at[256];
      std::copy(start, start + 256, at);
      for (size_t i = 0; i < n; ++i) tmp[at[keyByte(a[i], byte)]++] = a[i];
    }
    std::memcpy(static_cast<void*>(a), tmp, n * sizeof(Keyed));
    for (unsigned d = 0; d < 256; ++d)
      if (count[d] > 1) radixNameKeys(a + start[d], tmp + start[d], count[d], byte + 1, less);
    return;
  }
}

enum class Tie { Tail, Full, Name };


using KeyFn = void (*)(const Side&, Keyed&);

// Least significant digit first, 16 bits a pass; passes over a digit that all
// values share are skipped (the slot and most sub indexes).
void radixSort(std::vector<uint64_t>& v) {
  const size_t n = v.size();
  if (n < 2) return;
  std::vector<uint64_t> tmp(n);
  std::vector<size_t> count(65536);
  uint64_t* src = v.data();
  uint64_t* dst = tmp.data();
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(count.begin(), count.end(), 0);
    for (size_t i = 0; i < n; ++i) ++count[(src[i] >> shift) & 0xFFFF];
    if (count[(src[0] >> shift) & 0xFFFF] == n) continue;
    size_t sum = 0;
    for (size_t& c : count) {
      const size_t k = c;
      c = sum;
      sum += k;
    }
    for (size_t i = 0; i < n; ++i) dst[count[(src[i] >> shift) & 0xFFFF]++] = src[i];
    std::swap(src, dst);
  }
  if (src != v.data()) std::copy(src, src + n, v.data());
}

// Rows into record order (tail keys ascending), so that reading the keys walks the
// entry table forwards instead of jumping through it.
std::vector<uint64_t> tailsInRecordOrder(const std::vector<ListRow>& rows) {
  std::vector<uint64_t> tails(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) tails[i] = tailKey(rows[i]);
  if (std::is_sorted(tails.begin(), tails.end())) return tails;
  // After a sort by MFT# only the rows of one record (its links and streams) may
  // be out of order: those few are put in order where they stand.
  if (std::is_sorted(tails.begin(), tails.end(), [](uint64_t a, uint64_t b) { return a >> 16 < b >> 16; })) {
    for (size_t i = 0; i < tails.size();) {
      size_t j = i + 1;
      while (j < tails.size() && tails[j] >> 16 == tails[i] >> 16) ++j;
      if (j - i > 1) std::sort(tails.begin() + ptrdiff_t(i), tails.begin() + ptrdiff_t(j));
      i = j;
    }
    return tails;
  }
  radixSort(tails);
  return tails;
}

constexpr size_t kChunk = 65536;

// Runs of equal name keys that do not hold the whole names: each run is sorted by
// the rest of its names.
void refineNameRuns(std::vector<Keyed>& keys, const std::vector<uint64_t>& tails, const VolumeInfo* slots) {
  struct Run {
    size_t begin, end;
  };
  std::vector<Run> runs;
  auto collect = [&](size_t begin, size_t end, std::vector<Run>& out) {
    for (size_t i = begin; i < end;) {
      size_t j = i + 1;
      while (j < end && keys[j].k0 == keys[i].k0 && keys[j].k1 == keys[i].k1 && keys[j].k2 == keys[i].k2) ++j;
      if (j - i > 1 && (keys[i].k2 & 1)) out.push_back({i, j});
      i = j;
    }
  };
  collect(0, keys.size(), runs);
  // The names of a run agree up to the units their keys hold: the rest of them
  // decides, compared directly.
  struct Rest {
    const char16_t* text;
    Keyed key;
  };
  parallelFor(runs.size(), [&](size_t r) {
    thread_local std::vector<Rest> rest;
    rest.clear();
    for (size_t i = runs[r].begin; i < runs[r].end; ++i) {
      const Side s = sideOf(rowOfTail(tails[keys[i].orig]), slots);
      rest.push_back({s.shown->name ? s.shown->name + keys[i].offset : u"", keys[i]});
    }
    std::sort(rest.begin(), rest.end(), [](const Rest& a, const Rest& b) {
      const int c = compareNameOrder(a.text, b.text);
      return c ? c < 0 : a.key.orig < b.key.orig;
    });
    for (size_t i = 0; i < rest.size(); ++i) keys[runs[r].begin + i] = rest[i].key;
  });
}

// Sorts rows by the keys makeKey gives. When rank is set, every row's own record
// gets its 1-based place in ascending order there, written in record order.
// Name keys spread well over their first two bytes: the keys are put into 65536
// buckets by them, and the buckets are sorted apart on the pool (no merging), each
// by the bytes that follow.
template <class Less>
void bucketSort(std::vector<Keyed>& keys, const Less& less) {
  const size_t n = keys.size();
  if (n < parallelMinimum()) {
    std::vector<Keyed> tmp(n);
    radixNameKeys(keys.data(), tmp.data(), n, 0, less);
    return;
  }
  constexpr size_t kBuckets = 65536;
  std::vector<size_t> start(kBuckets + 1, 0);
  for (const Keyed& k : keys) ++start[(k.k0 >> 48) + 1];
  for (size_t b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
  std::vector<Keyed> out(n);
  {
    std::vector<size_t> at(start.begin(), start.end() - 1);
    for (const Keyed& k : keys) out[at[k.k0 >> 48]++] = k;
  }
  std::vector<uint32_t> order;  // buckets worth sorting, biggest first
  for (size_t b = 0; b < kBuckets; ++b)
    if (start[b + 1] - start[b] > 1) order.push_back(uint32_t(b));
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return start[a + 1] - start[a] > start[b + 1] - start[b]; });
  // keys is free now: each bucket's room in it is that bucket's scratch space.
  parallelFor(order.size(), [&](size_t i) {
    const size_t b = order[i];
    radixNameKeys(out.data() + start[b], keys.data() + start[b], start[b + 1] - start[b], 2, less);
  });
  keys.swap(out);
}

template <Tie tie>
void keyedSort(std::vector<ListRow>& rows, const SortContext& ctx, KeyFn makeKey, int32_t MftEntry::*rank = nullptr) {
  const size_t n = rows.size();
  std::vector<Keyed> keys(n);
  const std::vector<uint64_t> tails = tailsInRecordOrder(rows);
  parallelFor((n + kChunk - 1) / kChunk, [&](size_t c) {
    for (size_t i = c * kChunk, e = std::min(n, i + kChunk); i < e; ++i) {
      Keyed& k = keys[i];
      k.orig = uint32_t(i);
      k.offset = 0;
      k.k1 = k.k2 = 0;
      makeKey(sideOf(rowOfTail(tails[i]), ctx.slots), k);
    }
  });
  SortContext asc = ctx;
  asc.descending = false;
  auto full = [&](const Keyed& a, const Keyed& b) {
    return compareRows(rowOfTail(tails[a.orig]), rowOfTail(tails[b.orig]), asc) < 0;
  };
  // Name keys that are equal but do not hold the whole names are equivalent here;
  // such runs are sorted by the next part of the names below.
  auto less = [&](const Keyed& a, const Keyed& b) {
    if (a.k0 != b.k0) return a.k0 < b.k0;
    if (a.k1 != b.k1) return a.k1 < b.k1;
    if (a.k2 != b.k2) return a.k2 < b.k2;
    if constexpr (tie == Tie::Full) return full(a, b);
    if constexpr (tie == Tie::Name)
      if (a.k2 & 1) return false;
    return a.orig < b.orig;
  };
  if constexpr (tie == Tie::Name) {
    bucketSort(keys, less);
    refineNameRuns(keys, tails, ctx.slots);
  } else {
    parallelSort(keys, less);
  }
  const size_t chunks = (n + kChunk - 1) / kChunk;
  if (rank) {
    std::vector<uint32_t> place(n);  // by record order
    parallelFor(chunks, [&](size_t c) {
      for (size_t i = c * kChunk, e = std::min(n, i + kChunk); i < e; ++i) place[keys[i].orig] = uint32_t(i + 1);
    });
    parallelFor(chunks, [&](size_t c) {
      for (size_t i = c * kChunk, e = std::min(n, i + kChunk); i < e; ++i) {
        const DecodedRow d = decodeRow(rowOfTail(tails[i]));
        MftEntry& own = const_cast<MftEntry&>(rowEntry(d.slot, d.record, d.sub, ctx.slots));
        own.*rank = int32_t(place[i]);
      }
    });
  }
  parallelFor(chunks, [&](size_t c) {
    for (size_t i = c * kChunk, e = std::min(n, i + kChunk); i < e; ++i) rows[i] = rowOfTail(tails[keys[i].orig]);
  });
  if (ctx.descending) std::reverse(rows.begin(), rows.end());
}

bool fromRankOrder(std::vector<ListRow>& rows, const RankOrder& order, uint64_t generation, bool descending) {
  if (order.generation != generation || order.rows.size() != rows.size()) return false;
  if (descending) std::reverse_copy(order.rows.begin(), order.rows.end(), rows.begin());
  else std::copy(order.rows.begin(), order.rows.end(), rows.begin());
  return true;
}

void keepRankOrder(const std::vector<ListRow>& rows, RankOrder& order, uint64_t generation, bool descending) {
  order.generation = generation;
  order.rows.resize(rows.size());
  if (descending) std::reverse_copy(rows.begin(), rows.end(), order.rows.begin());
  else std::copy(rows.begin(), rows.end(), order.rows.begin());
}

// Places the rows by their ranks; false when the ranks are not a permutation of
// 1..n (then the caller compares).
bool placeByRank(std::vector<ListRow>& rows, const SortContext& ctx, bool dir) {
  const size_t n = rows.size();
  std::vector<ListRow> out(n);
  std::vector<uint8_t> seen(n, 0);
  for (const ListRow& r : rows) {
    const Side s = sideOf(r, ctx.slots);
    const uint32_t rank = uint32_t(dir ? s.own->dirRank : s.own->nameRank);
    if (rank < 1 || rank > n || seen[rank - 1]) return false;
    seen[rank - 1] = 1;
    out[ctx.descending ? n - rank : rank - 1] = r;
  }
  rows.swap(out);
  return true;
}

// Sorts list.rows; true when it also wrote the ranks of the column (4 or 3) it
// sorted by.
bool sortRows(FileList& list, const SortContext& ctx, bool wantRanks) {
  std::vector<ListRow>& rows = list.rows;
  switch (ctx.column) {
    case kColRecord:
    case kColVolume:
      keyedSort<Tie::Full>(rows, ctx, [](const Side& s, Keyed& k) {
        k.k0 = (uint64_t(s.d.slot) << 32) | s.d.record;
      });
      return false;
    case kColDirFlag:
      keyedSort<Tie::Tail>(rows, ctx, [](const Side& s, Keyed& k) {
        k.k0 = (s.shown->flags & ENTRY_DIRECTORY) ? 1 : 0;
      });
      return false;
    case kColDirectory:
      if (ctx.dirRanks &&
          (fromRankOrder(rows, list.dirOrder, list.generation, ctx.descending) || placeByRank(rows, ctx, true)))
        return false;
      break;
    case kColName:
      if (ctx.nameRanks) {
        if (fromRankOrder(rows, list.nameOrder, list.generation, ctx.descending) || placeByRank(rows, ctx, false))
          return false;
        break;
      }
      keyedSort<Tie::Name>(rows, ctx, [](const Side& s, Keyed& k) { k.offset = nameKey(s.shown->name, 0, k); },
                wantRanks ? &MftEntry::nameRank : nullptr);
      if (wantRanks) keepRankOrder(rows, list.nameOrder, list.generation, ctx.descending);
      return wantRanks;
    case kColTime:
      keyedSort<Tie::Tail>(rows, ctx, [](const Side& s, Keyed& k) {
        k.k0 = s.shown->modifiedTime;
      });
      return false;
    case kColSize:
      keyedSort<Tie::Tail>(rows, ctx, [](const Side& s, Keyed& k) {
        k.k0 = rowSize(s.d.record, s.d.sub, s.vol->entries);
      });
      return false;
    case kColClusters:
      keyedSort<Tie::Tail>(rows, ctx, [](const Side& s, Keyed& k) {
        k.k0 = uint64_t(s.own->clusterCount) * s.vol->bytesPerCluster();
        k.k1 = rowSize(s.d.record, s.d.sub, s.vol->entries);
      });
      return false;
    case kColDirSize:  // signed order: -1 (no value) first
      keyedSort<Tie::Tail>(rows, ctx, [](const Side& s, Keyed& k) {
        k.k0 = uint64_t(dirSize(s, false)) ^ (uint64_t(1) << 63);
      });
      return false;
    case kColTreeSize:
      keyedSort<Tie::Tail>(rows, ctx, [](const Side& s, Keyed& k) {
        k.k0 = uint64_t(dirSize(s, true)) ^ (uint64_t(1) << 63);
      });
      return false;
    case kColParent:
      keyedSort<Tie::Tail>(rows, ctx, [](const Side& s, Keyed& k) {
        k.k0 = s.shown->parentRecord;
      });
      return false;
    default:
      break;
  }
  SortContext asc = ctx;
  asc.descending = false;
  parallelSort(rows, [&](const ListRow& a, const ListRow& b) { return compareRows(a, b, asc) < 0; }, true);
  if (ctx.descending) std::reverse(rows.begin(), rows.end());
  return false;
}

int64_t findRow(const std::vector<ListRow>& rows, const ListRow& r) {
  const auto it = std::find(rows.begin(), rows.end(), r);
  return it == rows.end() ? -1 : int64_t(it - rows.begin());
}

}  // namespace

void sortMFT(FileList& list, ListView& view, int column, int previousColumn, VolumeInfo* slots) {
  ZV_PROFILE("sortMFT");
  const uint64_t start = kv::GetTickCount2();
  HeaderState& header = list.header;
  std::vector<ListRow>& rows = list.rows;
  const int64_t focused = view.focusedRow();
  const bool hadFocus = focused >= 0 && size_t(focused) < rows.size();
  const ListRow focusedRow = hadFocus ? rows[size_t(focused)] : ListRow{};
  view.setWaitCursor(true);
  ZV_DLOG("sort start %d ", header.sortColumn);
  if (column != previousColumn && column >= kColSize && column <= kColTreeSize) {
    header.sortColumn = column;
    header.descending = true;  // a size column first lists the biggest
  }
  SortContext ctx{column, header.descending, slots, list.nameRanksValid, list.dirRanksValid};
  const bool wantNameRanks = !list.nameRanksValid && header.sortColumn == kColName && column == kColName;
  const bool ranksWritten = sortRows(list, ctx, wantNameRanks);
  view.invalidate();
  if (hadFocus) view.setFocusedRow(findRow(rows, focusedRow));

  const size_t n = rows.size();
  auto setRanks = [&](bool dir) {
    const size_t chunk = 65536;
    parallelFor((n + chunk - 1) / chunk, [&](size_t c) {
      for (size_t i = c * chunk, e = std::min(n, i + chunk); i < e; ++i) {
        const DecodedRow d = decodeRow(rows[i]);
        MftEntry& own = const_cast<MftEntry&>(rowEntry(d.slot, d.record, d.sub, slots));
        const int32_t rank = int32_t((header.descending ? n - i : i) + 1);
        (dir ? own.dirRank : own.nameRank) = rank;
      }
    });
  };
  if (!list.nameRanksValid && header.sortColumn == kColName) {
    if (!ranksWritten) setRanks(false);
    list.nameRanksValid = true;
    ZV_DLOG("***setsort Filename ");
  }
  if (!list.dirRanksValid && header.sortColumn == kColDirectory) {
    setRanks(true);
    keepRankOrder(rows, list.dirOrder, list.generation, header.descending);
    list.dirRanksValid = true;
    ZV_DLOG("***setsort Dirname ");
  }
  view.setWaitCursor(false);
  ZV_DLOG("sorttime=%d ", int(kv::GetTickCount2() - start));
}

void sortMFTReverse(FileList& list, ListView& view) {
  std::vector<ListRow>& rows = list.rows;
  const int64_t focused = view.focusedRow();
  const bool hadFocus = focused >= 0 && size_t(focused) < rows.size();
  const ListRow focusedRow = hadFocus ? rows[size_t(focused)] : ListRow{};
  std::reverse(rows.begin(), rows.end());
  view.invalidate();
  if (hadFocus) view.setFocusedRow(findRow(rows, focusedRow));
}

}  // namespace zv
