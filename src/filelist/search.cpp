#include "filelist/search.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "filelist/fold.h"
#include "filelist/parallel.h"
#include "kvlib/debuglog.h"
#include "kvlib/profiler.h"

namespace zv {

std::vector<std::u16string_view> splitSearchWords(std::u16string_view text) {
  std::vector<std::u16string_view> words;
  size_t i = 0;
  while (i < text.size() && words.size() < size_t(kMaxSearchWords)) {
    while (i < text.size() && text[i] == u' ') ++i;
    const size_t b = i;
    while (i < text.size() && text[i] != u' ') ++i;
    if (i > b) words.push_back(text.substr(b, i - b));
  }
  return words;
}

size_t gallopAtOrBelow(const std::vector<uint32_t>& v, size_t from, size_t to, uint64_t x) {
  size_t lo = from, step = 1;
  while (lo + step < to && v[lo + step] <= x) {
    lo += step;
    step *= 2;
  }
  size_t hi = std::min(lo + step, to);  // v[hi] > x or hi == to
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (v[mid] <= x) lo = mid;
    else hi = mid;
  }
  return lo;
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
  const size_t parts = std::min<size_t>(groups, size_t(listThreads()) * 4);
  std::vector<size_t> bound(parts + 1, 0);
  const uint64_t total = texts.bytes.size();
  for (size_t p = 1; p < parts; ++p) {
    const uint64_t target = total * p / parts;
    const size_t t = size_t(std::upper_bound(texts.start.begin(), texts.start.end() - 1, uint32_t(target)) -
                            texts.start.begin());
    bound[p] = std::max(bound[p - 1], std::min(n, (t / 64) * 64));
  }
  bound[parts] = n;
  const char* base = texts.bytes.data();
  parallelFor(parts, [&](size_t p) {
    size_t t = bound[p];
    const size_t end = bound[p + 1];
    if (t >= end) return;
    const size_t stop = texts.start[end];
    size_t pos = texts.start[t];
    while (pos < stop) {
      const void* hit = ::memmem(base + pos, stop - pos, needle.data(), needle.size());
      if (!hit) break;
      const size_t at = size_t(static_cast<const char*>(hit) - base);
      t = gallopAtOrBelow(texts.start, t, end, at);  // hits come in increasing order
      words[t >> 6] |= uint64_t(1) << (t & 63);
      pos = texts.start[t + 1];  // the rest of this text is not needed
      ++t;
      if (t >= end) break;
    }
  });
}

void scanNames(const SearchIndex& index, std::string_view needle, Bitmap& hits) {
  hits.assign(size_t((index.nameSlots() + 63) / 64), 0);
  scanFoldedInto(index.names, needle, hits.data());
  scanFoldedInto(index.subNames, needle, hits.data() + index.subBase() / 64);
}

uint64_t SearchIndex::firstSubSlot(uint64_t g) const {
  const auto it = std::lower_bound(subOwner.begin(), subOwner.end(), uint32_t(g));
  return subBase() + subFirst[size_t(it - subOwner.begin())];
}

size_t SearchIndex::bytesUsed() const {
  return names.bytes.capacity() + names.start.capacity() * 4 + subNames.bytes.capacity() +
         subNames.start.capacity() * 4 + subOwner.capacity() * 4 + subFirst.capacity() * 4 + dirs.bytes.capacity() +
         dirs.start.capacity() * 4 + dirRecord.capacity() * 4;
}

namespace {

constexpr uint32_t kChunkRecords = 65536;

struct Chunk {
  int slot;
  uint32_t first, last;  // records
  uint64_t nameBytes = 0, owners = 0, subSlots = 0, subBytes = 0, dirCount = 0, dirBytes = 0;
  uint64_t nameByte0 = 0, owner0 = 0, subSlot0 = 0, subByte0 = 0, dir0 = 0, dirByte0 = 0;  // prefix sums
};

}  // namespace

bool buildSearchIndex(const VolumeInfo* slots, SearchIndex& index) {
  ZV_PROFILE("buildSearchIndex");
  index = SearchIndex{};
  std::vector<Chunk> chunks;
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

  parallelFor(chunks.size(), [&](size_t c) {
    Chunk& ch = chunks[c];
    const MftEntry* entries = slots[ch.slot].entries;
    for (uint32_t j = ch.first; j < ch.last; ++j) {
      const MftEntry& e = entries[j];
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
  uint64_t nameBytes = 0, owners = 0, subSlots = 0, subBytes = 0, dirCount = 0, dirBytes = 0;
  for (Chunk& ch : chunks) {
    ch.nameByte0 = nameBytes;
    ch.owner0 = owners;
    ch.subSlot0 = subSlots;
    ch.subByte0 = subBytes;
    ch.dir0 = dirCount;
    ch.dirByte0 = dirBytes;
    nameBytes += ch.nameBytes;
    owners += ch.owners;
    subSlots += ch.subSlots;
    subBytes += ch.subBytes;
    dirCount += ch.dirCount;
    dirBytes += ch.dirBytes;
  }
  // Name slots, records and every offset in 32 bits (sub slots after the records'
  // slots rounded up to 64).
  constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max() - 64;
  if (records + subSlots > kLimit || nameBytes > kLimit || subBytes > kLimit || dirBytes > kLimit) {
    ZV_DLOG("search index too large: %llu names, %llu bytes ",
            static_cast<unsigned long long>(records + subSlots), static_cast<unsigned long long>(nameBytes + subBytes));
    index = SearchIndex{};
    return false;
  }
  try {
    index.names.bytes.resize(nameBytes);
    index.names.start.resize(records + 1);
    index.subNames.bytes.resize(subBytes);
    index.subNames.start.resize(subSlots + 1);
    index.subOwner.resize(owners);
    index.subFirst.resize(owners + 1);
    index.dirs.bytes.resize(dirBytes);
    index.dirs.start.resize(dirCount + 1);
    index.dirRecord.resize(dirCount);
  } catch (const std::bad_alloc&) {
    ZV_DLOG("search index: out of memory ");
    index = SearchIndex{};
    return false;
  }
  index.names.start[records] = uint32_t(nameBytes);
  index.subNames.start[subSlots] = uint32_t(subBytes);
  index.subFirst[owners] = uint32_t(subSlots);
  index.dirs.start[dirCount] = uint32_t(dirBytes);

  parallelFor(chunks.size(), [&](size_t c) {
    const Chunk& ch = chunks[c];
    const MftEntry* entries = slots[ch.slot].entries;
    const uint64_t base = index.recordBase[size_t(ch.slot)];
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
      put(index.names, base + j, byte, e.name);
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
  return true;
}

namespace {

uint64_t catalogueRecords(const VolumeInfo* slots) {
  uint64_t n = 0;
  for (int v = 0; v < kVolumeSlots; ++v) n += slots[v].entries ? slots[v].entryCount : 0;
  return n;
}

}  // namespace

const SearchIndex* currentSearchIndex(SearchIndexCache& cache, const VolumeInfo* slots, uint64_t loadGeneration) {
  if ((cache.index || cache.failed) && cache.generation == loadGeneration) {
    if (cache.failed) return nullptr;
    // A catalogue changed without a new generation: its owner broke the rule, and
    // the index would name records that are not there.
    if (cache.index->totalRecords() == catalogueRecords(slots)) return cache.index.get();
    ZV_DLOG("search index of another catalogue ");
  }
  resetSearchIndex(cache);  // before the new one is built, to keep the peak low
  cache.generation = loadGeneration;
  auto index = std::make_unique<SearchIndex>();
  if (!buildSearchIndex(slots, *index)) {
    cache.failed = true;
    return nullptr;
  }
  cache.index = std::move(index);
  return cache.index.get();
}

void resetSearchIndex(SearchIndexCache& cache) {
  cache.index.reset();
  cache.failed = false;
}

}  // namespace zv
