#include "filelist/search.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "filelist/fold.h"
#include "kvlib/debuglog.h"
#include "kvlib/pool.h"
#include "kvlib/profiler.h"

namespace zv {

std::vector<std::u16string_view> splitSearchWords(std::u16string_view text) {
  std::vector<std::u16string_view> words;
  size_t i = 0;
  while (i < text.size() && words.size() < size_t(kMaxSearchWords)) {
    while (i < text.size() && text[i] == u' ') ++i;
    const size_t b = i;
    while (i < text.size() && text[i] != u' ') ++i;
    // Trailing spaces bring both loops to the end with i == b, and nothing is added.
    if (i > b) words.push_back(text.substr(b, i - b));
  }
  return words;
}

namespace {

// gallopAtOrBelow over v(k).
template <class V>
size_t gallopBy(const V& v, size_t from, size_t to, uint64_t x) {
  // The step doubles until it passes x, then the last interval is halved, so the cost depends on
  // the distance moved and not on the size of the range. With the answer at index 10 and from 0,
  // lo goes 0, 1, 3, 7; v(15) is above x, and halving 7..15 ends at 10.
  size_t lo = from, step = 1;
  while (lo + step < to && v(lo + step) <= x) {
    lo += step;
    step *= 2;
  }
  size_t hi = std::min(lo + step, to);  // v(hi) > x or hi == to
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (v(mid) <= x) lo = mid;
    else hi = mid;
  }
  return lo;
}

}  // namespace

size_t gallopAtOrBelow(std::span<const uint32_t> v, size_t from, size_t to, uint64_t x) {
  return gallopBy([&v](size_t k) { return uint64_t(v[k]); }, from, to, x);
}

void scanFolded(const FoldedTexts& texts, std::string_view needle, Bitmap& hits) {
  hits.assign((texts.count() + 63) / 64, 0);
  scanFoldedInto(texts, needle, hits.data());
}

void scanFoldedInto(const FoldedTexts& texts, std::string_view needle, uint64_t* words) {
  const size_t n = texts.count();
  if (n == 0 || needle.empty() || needle.find('\0') != std::string_view::npos) return;
  // Parts of whole 64-text groups, so that each part writes its own bitmap words.
  const size_t groups = (n + 63) / 64;
  const size_t parts = std::min<size_t>(groups, size_t(kv::listThreads()) * 4);
  std::vector<size_t> bound(parts + 1, 0);
  const uint64_t total = texts.bytes.size();
  auto startOf = [&texts](size_t i) { return texts.startOf(i); };
  for (size_t p = 1; p < parts; ++p) {
    const uint64_t target = total * p / parts;
    // The first text that starts after target (n when none).
    const size_t t = target < startOf(0) ? 0 : gallopBy(startOf, 0, n, target) + 1;
    bound[p] = std::max(bound[p - 1], std::min(n, (t / 64) * 64));
  }
  bound[parts] = n;
  const char* base = texts.bytes.data();
  kv::parallelFor(parts, [&](size_t p) {
    size_t t = bound[p];
    const size_t end = bound[p + 1];
    if (t >= end) return;
    const size_t stop = startOf(end);
    size_t pos = startOf(t);
    while (pos < stop) {
      const void* hit = ::memmem(base + pos, stop - pos, needle.data(), needle.size());
      if (!hit) break;
      const size_t at = size_t(static_cast<const char*>(hit) - base);
      t = gallopBy(startOf, t, end, at);  // hits come in increasing order
      words[t >> 6] |= uint64_t(1) << (t & 63);
      pos = startOf(t + 1);  // the rest of this text is not needed
      ++t;
      if (t >= end) break;
    }
  });
}

void scanNames(const SearchIndex& index, std::string_view needle, Bitmap& hits) {
  hits.assign(size_t((index.nameSlots() + 63) / 64), 0);
  scanFoldedInto(index.names, needle, hits.data());
  // subBase() is a multiple of 64, so the sub-entry names start on a word of their own. With 70
  // records it is 128, and they start at word 2; bits 70 to 127 stay clear.
  scanFoldedInto(index.subNames, needle, hits.data() + index.subBase() / 64);
}

uint64_t SearchIndex::firstSubSlot(uint64_t g) const {
  // g must be listed in subOwner: for any other record the search stops at the next owner, or at
  // the end, and the result is not a slot of g.
  const auto it = std::lower_bound(subOwner.begin(), subOwner.end(), uint32_t(g));
  return subBase() + subFirst[size_t(it - subOwner.begin())];
}

size_t SearchIndex::bytesUsed() const {
  auto texts = [](const FoldedTexts& t) {
    return t.bytes.capacity() + t.start.capacity() * 4 + t.groupStart.capacity() * 4 + t.offset.capacity() * 2;
  };
  return texts(names) + texts(subNames) + subOwner.capacity() * 4 + subFirst.capacity() * 4 + texts(dirs) +
         dirRecord.capacity() * 4;
}

namespace {

// Being a multiple of 64, it makes every chunk start on a group boundary when its volume's first
// record does.
constexpr uint32_t kChunkRecords = 16384;
// Names are read this many entries ahead of the one folded: they lie scattered
// over the arenas of the load's workers, and each read would otherwise wait on memory.
constexpr uint32_t kNameAhead = 8;

// The first pass fills the sizes; their running totals then tell each chunk where to write, so the
// second pass needs no locks.
struct Chunk {
  int slot;
  uint32_t first, last;  // records
  uint64_t nameBytes = 0, owners = 0, subSlots = 0, subBytes = 0, dirCount = 0, dirBytes = 0;
  uint64_t nameByte0 = 0, owner0 = 0, subSlot0 = 0, subByte0 = 0, dir0 = 0, dirByte0 = 0;  // prefix sums
};

// What the whole index holds: the sums of the chunks' counts.
struct IndexTotals {
  uint64_t records = 0, nameBytes = 0, owners = 0, subSlots = 0, subBytes = 0, dirCount = 0, dirBytes = 0;
};

// The chunks of kChunkRecords records of every volume, in catalogue order; sets the
// index's recordBase and returns the records in all.
uint64_t cutIntoChunks(const VolumeInfo* slots, SearchIndex& index, std::vector<Chunk>& chunks) {
  uint64_t records = 0;
  for (int v = 0; v < kVolumeSlots; ++v) {
    const VolumeInfo& s = slots[v];
    const uint32_t count = s.entries ? s.entryCount : 0;
    index.recordBase[size_t(v)] = records;
    for (uint64_t r = 0; r < count; r += kChunkRecords)
      chunks.push_back({v, uint32_t(r), uint32_t(std::min<uint64_t>(count, r + kChunkRecords))});
    records += count;
  }
  index.recordBase[kVolumeSlots] = records;
  return records;
}

// Counts what each chunk puts into the index (on several threads).
void measureChunks(const VolumeInfo* slots, std::vector<Chunk>& chunks) {
  kv::parallelFor(chunks.size(), [&](size_t c) {
    Chunk& ch = chunks[c];
    const MftEntry* entries = slots[ch.slot].entries;
    for (uint32_t j = ch.first; j < ch.last; ++j) {
      const MftEntry& e = entries[j];
      if (j + kNameAhead < ch.last) __builtin_prefetch(entries[j + kNameAhead].name);
      ch.nameBytes += 1;
      if (e.name) {
        ch.nameBytes += foldedBytes(e.name);
        if (e.subEntries && !e.subEntries->empty()) {
          ++ch.owners;
          for (const MftEntry& s : *e.subEntries) {
            ++ch.subSlots;
            ch.subBytes += 1 + foldedBytes(s.name);
          }
        }
      }
      if (e.dirPath && *e.dirPath) {
        ++ch.dirCount;
        ch.dirBytes += 1 + foldedBytes(e.dirPath);
      }
    }
  });
}

// Gives every chunk the sums of the chunks before it; the totals of all.
IndexTotals sumChunks(std::vector<Chunk>& chunks, uint64_t records) {
  IndexTotals t;
  t.records = records;
  for (Chunk& ch : chunks) {
    ch.nameByte0 = t.nameBytes;
    ch.owner0 = t.owners;
    ch.subSlot0 = t.subSlots;
    ch.subByte0 = t.subBytes;
    ch.dir0 = t.dirCount;
    ch.dirByte0 = t.dirBytes;
    t.nameBytes += ch.nameBytes;
    t.owners += ch.owners;
    t.subSlots += ch.subSlots;
    t.subBytes += ch.subBytes;
    t.dirCount += ch.dirCount;
    t.dirBytes += ch.dirBytes;
  }
  return t;
}

// Sizes the index's arrays for the totals. False (debug-log line) when a slot,
// record or offset would not fit 32 bits, or memory runs out.
bool allocateIndex(SearchIndex& index, const IndexTotals& t) {
  // Name slots, records and every offset in 32 bits (sub slots after the records'
  // slots rounded up to 64).
  constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max() - 64;
  if (t.records + t.subSlots > kLimit || t.nameBytes > kLimit || t.subBytes > kLimit || t.dirBytes > kLimit) {
    ZV_DLOG("search index too large: %llu names, %llu bytes ", static_cast<unsigned long long>(t.records + t.subSlots),
            static_cast<unsigned long long>(t.nameBytes + t.subBytes));
    return false;
  }
  try {
    index.names.bytes.resize(t.nameBytes);
    index.names.groupStart.resize((t.records + 63) / 64 + 1);
    index.names.offset.resize(t.records);
    index.subNames.bytes.resize(t.subBytes);
    index.subNames.start.resize(t.subSlots + 1);
    index.subOwner.resize(t.owners);
    index.subFirst.resize(t.owners + 1);
    index.dirs.bytes.resize(t.dirBytes);
    index.dirs.start.resize(t.dirCount + 1);
    index.dirRecord.resize(t.dirCount);
  } catch (const std::bad_alloc&) {
    ZV_DLOG("search index: out of memory ");
    return false;
  }
  index.names.groupStart.back() = uint32_t(t.nameBytes);
  index.subNames.start[t.subSlots] = uint32_t(t.subBytes);
  index.subFirst[t.owners] = uint32_t(t.subSlots);
  index.dirs.start[t.dirCount] = uint32_t(t.dirBytes);
  return true;
}

// Writes each chunk's folded names, streams and directory paths where the sums put
// them (on several threads). A name's offset is taken from the start of its group;
// the first names of a chunk whose group begins in an earlier chunk take theirs
// from the chunk's first byte, and joinGroupOffsets adds the group's start. Sets
// overlong when an offset does not fit 16 bits.
void fillChunks(const VolumeInfo* slots, const std::vector<Chunk>& chunks, SearchIndex& index,
                std::atomic<bool>& overlong) {
  kv::parallelFor(chunks.size(), [&](size_t c) {
    const Chunk& ch = chunks[c];
    const MftEntry* entries = slots[ch.slot].entries;
    const uint64_t base = index.recordBase[size_t(ch.slot)];
    FoldedTexts& names = index.names;
    auto putName = [&](uint64_t slot, uint64_t& at, const char16_t* s) {
      if (slot % 64 == 0) names.groupStart[slot / 64] = uint32_t(at);
      const uint64_t from = slot / 64 * 64 >= base + ch.first ? names.groupStart[slot / 64] : ch.nameByte0;
      if (at - from > UINT16_MAX) overlong.store(true, std::memory_order_relaxed);
      names.offset[slot] = uint16_t(at - from);
      char* const bytes = names.bytes.data();
      char* end = writeFolded(bytes + at, s);
      *end++ = 0;
      at = uint64_t(end - bytes);
    };
    char* const dirs = index.dirs.bytes.data();
    uint64_t byte = ch.nameByte0, owner = ch.owner0, subSlot = ch.subSlot0, subByte = ch.subByte0, dir = ch.dir0,
             dirByte = ch.dirByte0;
    auto put = [](FoldedTexts& texts, uint64_t slot, uint64_t& at, const char16_t* s) {
      texts.start[slot] = uint32_t(at);
      char* const bytes = texts.bytes.data();
      char* end = writeFolded(bytes + at, s);
      *end++ = 0;
      at = uint64_t(end - bytes);
    };
    for (uint32_t j = ch.first; j < ch.last; ++j) {
      const MftEntry& e = entries[j];
      if (j + kNameAhead < ch.last) __builtin_prefetch(entries[j + kNameAhead].name);
      putName(base + j, byte, e.name);
      if (e.name && e.subEntries && !e.subEntries->empty()) {
        index.subOwner[owner] = uint32_t(base + j);
        index.subFirst[owner] = uint32_t(subSlot);
        ++owner;
        for (const MftEntry& s : *e.subEntries) put(index.subNames, subSlot++, subByte, s.name);
      }
      if (e.dirPath && *e.dirPath) {
        index.dirs.start[dir] = uint32_t(dirByte);
        index.dirRecord[dir] = uint32_t(base + j);
        ++dir;
        char* end = writeFolded(dirs + dirByte, e.dirPath);
        *end++ = 0;
        dirByte = uint64_t(end - dirs);
      }
    }
  });
}

// The names of a chunk that come before its first group start: their offsets were
// taken from the chunk's first byte and now count from their group's start.
void joinGroupOffsets(const std::vector<Chunk>& chunks, SearchIndex& index, std::atomic<bool>& overlong) {
  for (const Chunk& ch : chunks) {
    const uint64_t first = index.recordBase[size_t(ch.slot)] + ch.first;
    const uint64_t last = std::min(index.recordBase[size_t(ch.slot)] + ch.last, (first + 63) / 64 * 64);
    if (first % 64 == 0) continue;
    const uint64_t from = ch.nameByte0 - index.names.groupStart[first / 64];
    for (uint64_t s = first; s < last; ++s) {
      const uint64_t offset = from + index.names.offset[s];
      if (offset > UINT16_MAX) overlong = true;
      index.names.offset[s] = uint16_t(offset);
    }
  }
}

}  // namespace

bool buildSearchIndex(const VolumeInfo* slots, SearchIndex& index) {
  ZV_PROFILE("buildSearchIndex");
  index = SearchIndex{};
  std::vector<Chunk> chunks;
  const uint64_t records = cutIntoChunks(slots, index, chunks);
  measureChunks(slots, chunks);
  const IndexTotals totals = sumChunks(chunks, records);
  if (!allocateIndex(index, totals)) {
    index = SearchIndex{};
    return false;
  }
  std::atomic<bool> overlong{false};
  fillChunks(slots, chunks, index, overlong);
  joinGroupOffsets(chunks, index, overlong);
  if (overlong) {
    ZV_DLOG("search index: 64 names longer than 64 KiB ");
    index = SearchIndex{};
    return false;
  }
  return true;
}

namespace {

// Counts records by the same rule as buildSearchIndex, so that the two totals can be compared.
uint64_t catalogueRecords(const VolumeInfo* slots) {
  uint64_t n = 0;
  for (int v = 0; v < kVolumeSlots; ++v) n += slots[v].entries ? slots[v].entryCount : 0;
  return n;
}

}  // namespace

const SearchIndex* currentSearchIndex(SearchIndexCache& cache, const VolumeInfo* slots, uint64_t loadGeneration) {
  // A failure is kept as well, so a catalogue that cannot be indexed is not measured again for
  // each search of the same load.
  if ((cache.index || cache.failed) && cache.generation == loadGeneration) {
    if (cache.failed) return nullptr;
    // A catalogue changed without a new generation: its owner broke the rule, and
    // the index would name records that are not there.
    if (cache.index->totalRecords() == catalogueRecords(slots)) return cache.index.get();
    ZV_DLOG("search index of another catalogue ");
  }
  resetSearchIndex(cache);  // before the new one is built, to keep the peak low
  // Set before the build, so that a failure is also tied to this load.
  cache.generation = loadGeneration;
  auto index = std::make_unique<SearchIndex>();
  if (!buildSearchIndex(slots, *index)) {
    cache.failed = true;
    return nullptr;
  }
  cache.index = std::move(index);
  // The cache owns the index: the pointer holds until the next reset, or until a call that has to
  // rebuild.
  return cache.index.get();
}

// The generation can stay as it is, because it counts only together with an index or the failed
// flag.
void resetSearchIndex(SearchIndexCache& cache) {
  cache.index.reset();
  cache.failed = false;
}

}  // namespace zv
