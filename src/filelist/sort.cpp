#include "filelist/sort.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "filelist/columns.h"
#include "filelist/header_state.h"
#include "kvlib/case_rules.h"
#include "kvlib/debuglog.h"
#include "kvlib/parallel_sort.h"
#include "kvlib/profiler.h"
#include "kvlib/ticks.h"

namespace zv {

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
using Side = ShownRow;

Side sideOf(const ListRow& r, const VolumeInfo* slots) { return shownRowOf(r, slots); }

int tailRule(const Side& a, const Side& b) {
  if (int c = cmp(a.d.slot, b.d.slot)) return c;
  if (int c = cmp(a.d.record, b.d.record)) return c;
  return cmp(a.d.sub, b.d.sub);
}

int nameRule(const Side& a, const Side& b, const SortContext& ctx) {
  if (ctx.nameRanks) {
    if (int c = cmp(ctx.nameRanks->rank(a.d), ctx.nameRanks->rank(b.d))) return c;
    return tailRule(a, b);
  }
  if (int c = kv::compareNameOrder(a.shown->name, b.shown->name)) return c;
  return tailRule(a, b);
}

const char16_t* parentPath(const MftEntry& e, const VolumeInfo& vol) {
  const MftEntry* p = parentOf(e, vol);
  return p && p->dirPath ? p->dirPath : u"";
}

// Each column's rule, ascending (the rule of its table row).
int compareAscending(const Side& a, const Side& b, int column, const SortContext& ctx) {
  if (column < 0 || column >= kListColumns) return tailRule(a, b);
  const SortRule& rule = kListColumnTable[size_t(column)].sort;
  switch (rule.by) {
    case SortRule::Key: {
      uint64_t ka[2] = {0, 0}, kb[2] = {0, 0};
      rule.key(a, ka);
      rule.key(b, kb);
      for (size_t w = 0; w < rule.words; ++w)
        if (int c = cmp(ka[w], kb[w])) return c;
      return rule.thenName ? nameRule(a, b, ctx) : tailRule(a, b);
    }
    case SortRule::Compare:
      if (int c = rule.compare(a, b)) return c;
      return tailRule(a, b);
    case SortRule::Directory: {
      if (ctx.dirRanks) {
        if (int c = cmp(ctx.dirRanks->rank(a.d), ctx.dirRanks->rank(b.d))) return c;
        return tailRule(a, b);
      }
      if (int c = cmp(a.d.slot, b.d.slot)) return c;
      if (a.shown->parentRecord == b.shown->parentRecord) return nameRule(a, b, ctx);
      const char16_t* pa = parentPath(*a.shown, *a.vol);
      const char16_t* pb = parentPath(*b.shown, *b.vol);
      if (int c = kv::compareNameOrder(pa, pb)) return c;
      return nameRule(a, b, ctx);
    }
    case SortRule::Name: return nameRule(a, b, ctx);
  }
  return tailRule(a, b);
}

}  // namespace

int compareRows(const ListRow& a, const ListRow& b, const SortContext& ctx) {
  const int c = compareAscending(sideOf(a, ctx.slots), sideOf(b, ctx.slots), ctx.column, ctx);
  return ctx.descending ? -c : c;
}

namespace {

using kv::parallelFor;
using kv::parallelSort;
using kv::scratchArray;

// ---- keyed sorts ----

// A row with its name key: orig is its place in the record order the keys were
// read in (tail keys ascending), so it gives the row back and orders ties as the
// tail rule does. 32 bytes.
struct Keyed {
  uint64_t k0, k1, k2;
  uint32_t orig;
  uint32_t offset;  // units of the name before the key
};
static_assert(sizeof(Keyed) == 32);

uint64_t tailKey(const ListRow& r) {
  return (uint64_t(r.slot) << 48) | (uint64_t(r.record) << 16) | uint64_t(uint16_t(r.sub + 1));
}
ListRow rowOfTail(uint64_t k) { return {uint32_t(k >> 16), uint16_t(uint16_t(k) - 1), uint16_t(k >> 48)}; }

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
// The bytes of one unit in the code of nameKey; returns their number.
size_t unitBytes(char16_t c, unsigned (&bytes)[3]) {
  if (c < 0x80) {
    bytes[0] = c >= u'a' && c <= u'z' ? c - 0x20u : c;
    return 1;
  }
  if (c < 0x4000) {
    bytes[0] = 0x80u + (c >> 8);
    bytes[1] = c & 0xFFu;
    return 2;
  }
  bytes[0] = 0xC0u + (c >> 12);
  bytes[1] = (c >> 4) & 0xFFu;
  bytes[2] = (c << 4) & 0xFFu;
  return 3;
}

// The first two bytes of a name's key (nameKey(s, 0, k).k0 >> 48).
unsigned keyBucket(const char16_t* s) {
  unsigned out[2] = {0, 0};
  size_t at = 0;
  for (const char16_t* p = s; p && *p && at < 2; ++p) {
    unsigned bytes[3];
    const size_t len = unitBytes(*p, bytes);
    for (size_t j = 0; j < len && at < 2; ++j) out[at++] = bytes[j];
  }
  return out[0] << 8 | out[1];
}

uint32_t nameKey(const char16_t* s, uint32_t offset, Keyed& k) {
  // The bytes are shifted into acc, which goes to word[at / 8 - 1] when full.
  uint64_t word[3] = {0, 0, 0};
  uint64_t acc = 0;
  size_t at = 0;
  auto put = [&](unsigned byte) {
    acc = (acc << 8) | byte;
    if ((++at & 7) == 0) {
      word[at / 8 - 1] = acc;
      acc = 0;
    }
  };
  bool whole = true;
  uint32_t used = 0;
  if (s) {
    for (const char16_t* p = s + offset; *p; ++p) {
      if (at >= kKeyBytes) {
        whole = false;
        break;
      }
      const char16_t c = *p;
      if (c < 0x80) {
        put(c >= u'a' && c <= u'z' ? c - 0x20u : c);
      } else {
        unsigned bytes[3];
        const size_t len = unitBytes(c, bytes);
        if (at + len > kKeyBytes) {  // cut: its first bytes stay, the unit is read again next time
          for (size_t j = 0; at < kKeyBytes; ++j) put(bytes[j]);
          whole = false;
          break;
        }
        for (size_t j = 0; j < len; ++j) put(bytes[j]);
      }
      ++used;
    }
  }
  if (at & 7) word[at / 8] = acc << (8 * (8 - (at & 7)));
  k.k0 = word[0];
  k.k1 = word[1];
  k.k2 = word[2] | (whole ? 0 : 1);
  return used;
}

// Byte j (0..23) of a name key.
inline unsigned keyByte(const Keyed& k, unsigned j) {
  const uint64_t w = j < 8 ? k.k0 : j < 16 ? k.k1 : k.k2;
  return unsigned(w >> (56 - 8 * (j & 7))) & 0xFF;
}

// The first byte (byte..24) at which some key of a[0..n) differs from a[0].
unsigned firstDifference(const Keyed* a, size_t n, unsigned byte) {
  uint64_t d0 = 0, d1 = 0, d2 = 0;
  for (size_t i = 1; i < n; ++i) d0 |= a[i].k0 ^ a[0].k0, d1 |= a[i].k1 ^ a[0].k1, d2 |= a[i].k2 ^ a[0].k2;
  const unsigned at = d0   ? unsigned(std::countl_zero(d0)) / 8
                      : d1 ? 8 + unsigned(std::countl_zero(d1)) / 8
                      : d2 ? 16 + unsigned(std::countl_zero(d2)) / 8
                           : 24;
  return std::max(at, byte);
}

// Sorts the name keys a[0..n), which share their first `byte` bytes, into a, or
// into tmp when toTmp is set (the other array is scratch space): by one byte at a
// time from there (a stable counting pass from one array into the other, the
// bytes that all share skipped at once), small groups by less. Stable, so keys
// equal to the end keep their order.
template <class Less>
void radixNameKeys(Keyed* a, Keyed* tmp, size_t n, unsigned byte, const Less& less, bool toTmp = false) {
  size_t count[256];
  for (bool skipped = false;; skipped = true) {
    if (n < 48 || byte >= kKeyBytes) {
      std::sort(a, a + n, less);
      if (toTmp) std::memcpy(static_cast<void*>(tmp), a, n * sizeof(Keyed));
      return;
    }
    std::fill(count, count + 256, 0);
    for (size_t i = 0; i < n; ++i) ++count[keyByte(a[i], byte)];
    if (count[keyByte(a[0], byte)] < n) break;
    byte = skipped ? byte + 1 : firstDifference(a, n, byte + 1);
  }
  size_t start[256];
  size_t sum = 0;
  for (unsigned d = 0; d < 256; ++d) start[d] = sum, sum += count[d];
  {
    size_t at[256];
    std::copy(start, start + 256, at);
    for (size_t i = 0; i < n; ++i) tmp[at[keyByte(a[i], byte)]++] = a[i];
  }
  // The groups are in tmp now: each goes on from there into the array asked for.
  for (unsigned d = 0; d < 256; ++d) {
    if (count[d] > 1) radixNameKeys(tmp + start[d], a + start[d], count[d], byte + 1, less, !toTmp);
    else if (count[d] == 1 && !toTmp) a[start[d]] = tmp[start[d]];
  }
}

enum class Tie { Tail, Full };

// Writes a row's key words (as many as the sort has).
using KeyFn = void (*)(const Side&, uint64_t* key);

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

// The name a row shows (its file's for a stream row), as sideOf gives it.
const char16_t* shownName(uint64_t tail, const VolumeInfo* slots) {
  const ListRow r = rowOfTail(tail);
  const MftEntry& e = slots[r.slot].entries[r.record];
  if (r.sub == SUB_NONE) return e.name;
  const MftEntry& sub = (*e.subEntries)[r.sub];
  return isStream(sub) ? e.name : sub.name;
}

// Sorts a[0..n) of name keys by the key, equal keys that hold the whole names by
// orig, and runs of equal keys that do not by the rest of their names.
void sortNameKeys(Keyed* a, Keyed* tmp, size_t n, unsigned byte, const uint64_t* tails, const VolumeInfo* slots) {
  // Keys that are equal but do not hold the whole names are equivalent here; such
  // runs are sorted by the next part of the names below.
  auto less = [](const Keyed& x, const Keyed& y) {
    if (x.k0 != y.k0) return x.k0 < y.k0;
    if (x.k1 != y.k1) return x.k1 < y.k1;
    if (x.k2 != y.k2) return x.k2 < y.k2;
    if (x.k2 & 1) return false;
    return x.orig < y.orig;
  };
  radixNameKeys(a, tmp, n, byte, less);
  // The names of a run agree up to the units their keys hold: the rest of them
  // decides, compared directly.
  struct Rest {
    const char16_t* text;
    Keyed key;
  };
  std::vector<Rest> rest;
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    if (a[i].k2 & 1)
      while (j < n && a[j].k0 == a[i].k0 && a[j].k1 == a[i].k1 && a[j].k2 == a[i].k2) ++j;
    if (j - i > 1) {
      rest.clear();
      // The names lie anywhere: their entries are fetched for the whole run at once.
      for (size_t r = i; r < j; ++r) __builtin_prefetch(&tails[a[r].orig]);
      for (size_t r = i; r < j; ++r) {
        const ListRow row = rowOfTail(tails[a[r].orig]);
        __builtin_prefetch(&slots[row.slot].entries[row.record]);
      }
      for (size_t r = i; r < j; ++r) {
        const char16_t* name = shownName(tails[a[r].orig], slots);
        if (name) __builtin_prefetch(name + a[r].offset);
        rest.push_back({name ? name + a[r].offset : u"", a[r]});
      }
      std::sort(rest.begin(), rest.end(), [](const Rest& x, const Rest& y) {
        const int c = kv::compareNameOrder(x.text, y.text);
        return c ? c < 0 : x.key.orig < y.key.orig;
      });
      for (size_t r = i; r < j; ++r) a[r] = rest[r - i].key;
    }
    i = j;
  }
}

// The sort by name while the ranks are not valid. Name keys spread well over
// their first two bytes: the rows are counted into 65536 buckets by them (each
// part of the rows apart, so that all parts can then write their keys at once
// into their places), and the buckets are sorted apart on the pool, each by the
// bytes that follow; each bucket's job also writes its rows and their places.
// With rankTable, every row gets its 1-based place in ascending order there,
// written in record order.
void nameSort(std::vector<ListRow>& rows, const SortContext& ctx, RowRanks* rankTable) {
  const bool ranks = rankTable != nullptr;
  const size_t n = rows.size();
  const VolumeInfo* slots = ctx.slots;
  const std::vector<uint64_t> tails = tailsInRecordOrder(rows);
  std::unique_ptr<Keyed[]> keys = scratchArray<Keyed>(n);
  std::unique_ptr<uint32_t[]> place = ranks ? scratchArray<uint32_t>(n) : nullptr;
  auto keyOf = [&](size_t i) {
    Keyed k;
    k.orig = uint32_t(i);
    k.offset = nameKey(shownName(tails[i], slots), 0, k);
    return k;
  };
  // The keys [begin, end) sorted in sorted: rows and places out.
  auto finish = [&](const Keyed* sorted, size_t begin, size_t end) {
    constexpr size_t kAhead = 16;  // the places of orig lie anywhere: fetched ahead
    for (size_t i = begin; i < std::min(end, begin + kAhead); ++i) __builtin_prefetch(&tails[sorted[i].orig]);
    for (size_t i = begin; i < end; ++i) {
      if (i + kAhead < end) {
        __builtin_prefetch(&tails[sorted[i + kAhead].orig]);
        if (ranks) __builtin_prefetch(&place[sorted[i + kAhead].orig], 1);
      }
      const uint32_t orig = sorted[i].orig;
      rows[ctx.descending ? n - 1 - i : i] = rowOfTail(tails[orig]);
      if (ranks) place[orig] = uint32_t(i + 1);
    }
  };
  if (n < kv::threadConfig().listParallelRows) {
    for (size_t i = 0; i < n; ++i) keys[i] = keyOf(i);
    std::unique_ptr<Keyed[]> tmp = scratchArray<Keyed>(n);
    sortNameKeys(keys.get(), tmp.get(), n, 0, tails.data(), slots);
    finish(keys.get(), 0, n);
  } else {
    constexpr size_t kBuckets = 65536;
    // Two parts a thread (at most 16: each counts in 256 KB), of 1024 rows or more.
    const size_t parts = std::max<size_t>(1, std::min<size_t>({size_t(kv::listThreads()) * 2, 16, n / 1024}));
    std::vector<uint32_t> at(parts * kBuckets, 0);  // part p's count of bucket b, then its next place there
    parallelFor(parts, [&](size_t p) {
      uint32_t* count = &at[p * kBuckets];
      for (size_t i = n * p / parts, e = n * (p + 1) / parts; i < e; ++i)
        ++count[keyBucket(shownName(tails[i], slots))];
    });
    std::vector<uint32_t> start(kBuckets + 1);
    uint32_t sum = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      start[b] = sum;
      for (size_t p = 0; p < parts; ++p) {
        const uint32_t c = at[p * kBuckets + b];
        at[p * kBuckets + b] = sum;
        sum += c;
      }
    }
    start[kBuckets] = sum;
    parallelFor(parts, [&](size_t p) {
      uint32_t* next = &at[p * kBuckets];
      for (size_t i = n * p / parts, e = n * (p + 1) / parts; i < e; ++i) {
        const Keyed k = keyOf(i);
        keys[next[k.k0 >> 48]++] = k;
      }
    });
    std::vector<uint32_t> order;  // the buckets that hold keys, biggest first
    for (size_t b = 0; b < kBuckets; ++b)
      if (start[b + 1] > start[b]) order.push_back(uint32_t(b));
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return start[a + 1] - start[a] > start[b + 1] - start[b]; });
    parallelFor(order.size(), [&](size_t i) {
      const size_t b = order[i], b0 = start[b], b1 = start[b + 1];
      std::unique_ptr<Keyed[]> tmp = b1 - b0 > 1 ? scratchArray<Keyed>(b1 - b0) : nullptr;
      sortNameKeys(keys.get() + b0, tmp.get(), b1 - b0, 2, tails.data(), slots);
      finish(keys.get(), b0, b1);
    });
  }
  if (ranks) rankTable->assign(slots, n, [&](size_t i) { return std::pair{rowOfTail(tails[i]), place[i]}; });
}

// A row's key words and its tail key.
template <size_t words>
struct RowKey {
  uint64_t k[words];
  uint64_t tail;
};

// Sorts rows by the keys makeKey gives, ties by the tail rule (tail key order) or
// by the whole comparison. The keys are read in row order; the entries ahead are
// fetched while a row's key is made.
template <Tie tie, size_t words = 1>
void keyedSort(std::vector<ListRow>& rows, const SortContext& ctx, KeyFn makeKey) {
  using Key = RowKey<words>;
  const size_t n = rows.size();
  const VolumeInfo* slots = ctx.slots;
  std::unique_ptr<Key[]> keys = scratchArray<Key>(n);
  const size_t chunks = (n + kChunk - 1) / kChunk;
  parallelFor(chunks, [&](size_t c) {
    constexpr size_t kAhead = 8;
    const size_t e = std::min(n, (c + 1) * kChunk);
    for (size_t i = c * kChunk; i < e; ++i) {
      if (i + kAhead < e) __builtin_prefetch(&slots[rows[i + kAhead].slot].entries[rows[i + kAhead].record]);
      Key& k = keys[i];
      k.tail = tailKey(rows[i]);
      makeKey(sideOf(rows[i], slots), k.k);
    }
  });
  SortContext asc = ctx;
  asc.descending = false;
  auto less = [&](const Key& a, const Key& b) {
    for (size_t w = 0; w < words; ++w)
      if (a.k[w] != b.k[w]) return a.k[w] < b.k[w];
    if constexpr (tie == Tie::Full) return compareRows(rowOfTail(a.tail), rowOfTail(b.tail), asc) < 0;
    return a.tail < b.tail;
  };
  parallelSort(keys.get(), n, less);
  parallelFor(chunks, [&](size_t c) {
    for (size_t i = c * kChunk, e = std::min(n, i + kChunk); i < e; ++i)
      rows[ctx.descending ? n - 1 - i : i] = rowOfTail(keys[i].tail);
  });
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
bool placeByRank(std::vector<ListRow>& rows, const RowRanks& ranks, bool descending) {
  const size_t n = rows.size();
  std::vector<ListRow> out(n);
  std::vector<uint8_t> seen(n, 0);
  for (const ListRow& r : rows) {
    const uint32_t rank = ranks.rank(decodeRow(r));
    if (rank < 1 || rank > n || seen[rank - 1]) return false;
    seen[rank - 1] = 1;
    out[descending ? n - rank : rank - 1] = r;
  }
  rows.swap(out);
  return true;
}

// Sorts list.rows; true when it also wrote the ranks of the column (4 or 3) it
// sorted by.
bool sortRows(FileList& list, const SortContext& ctx, bool wantRanks) {
  std::vector<ListRow>& rows = list.rows;
  const SortRule rule = ctx.column >= 0 && ctx.column < kListColumns ? kListColumnTable[size_t(ctx.column)].sort
                                                                     : SortRule{SortRule::Compare};
  switch (rule.by) {
    case SortRule::Key:
      if (rule.thenName) {
        if (rule.words == 2) keyedSort<Tie::Full, 2>(rows, ctx, rule.key);
        else keyedSort<Tie::Full>(rows, ctx, rule.key);
      } else {
        if (rule.words == 2) keyedSort<Tie::Tail, 2>(rows, ctx, rule.key);
        else keyedSort<Tie::Tail>(rows, ctx, rule.key);
      }
      return false;
    case SortRule::Directory:
      if (ctx.dirRanks && (fromRankOrder(rows, list.dirOrder, list.generation, ctx.descending) ||
                           placeByRank(rows, *ctx.dirRanks, ctx.descending)))
        return false;
      break;
    case SortRule::Name:
      if (ctx.nameRanks) {
        if (fromRankOrder(rows, list.nameOrder, list.generation, ctx.descending) ||
            placeByRank(rows, *ctx.nameRanks, ctx.descending))
          return false;
        break;
      }
      nameSort(rows, ctx, wantRanks ? &list.nameRanks : nullptr);
      if (wantRanks) keepRankOrder(rows, list.nameOrder, list.generation, ctx.descending);
      return wantRanks;
    case SortRule::Compare: break;
  }
  SortContext asc = ctx;
  asc.descending = false;
  parallelSort(
      rows.data(), rows.size(), [&](const ListRow& a, const ListRow& b) { return compareRows(a, b, asc) < 0; }, true);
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
  if (column != previousColumn && column >= 0 && column < kListColumns && kListColumnTable[size_t(column)].sizeColumn) {
    header.sortColumn = column;
    header.descending = true;  // a size column first lists the biggest
  }
  SortContext ctx{column, header.descending, slots, list.nameRanksValid ? &list.nameRanks : nullptr,
                  list.dirRanksValid ? &list.dirRanks : nullptr};
  const bool wantNameRanks = !list.nameRanksValid && header.sortColumn == kColName && column == kColName;
  const bool ranksWritten = sortRows(list, ctx, wantNameRanks);
  view.invalidate();
  if (hadFocus) view.setFocusedRow(findRow(rows, focusedRow));

  const size_t n = rows.size();
  auto setRanks = [&](bool dir) {
    (dir ? list.dirRanks : list.nameRanks).assign(slots, n, [&](size_t i) {
      return std::pair{rows[i], uint32_t((header.descending ? n - i : i) + 1)};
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
