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
  const size_t n = texts.count();
  hits.assign((n + 63) / 64, 0);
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
      setBit(hits, t);
      pos = texts.start[t + 1];  // the rest of this text is not needed
      ++t;
      if (t >= end) break;
    }
  });
}

size_t SearchIndex::bytesUsed() const {
  return names.bytes.capacity() + names.start.capacity() * 4 + recordNameSlot.capacity() * 4 +
         dirs.bytes.capacity() + dirs.start.capacity() * 4 + dirRecord.capacity() * 4;
}

namespace {

constexpr uint32_t kChunkRecords = 65536;

struct Chunk {
  int slot;
  uint32_t first, last;  // records
  uint64_t nameSlots = 0, nameBytes = 0, dirCount = 0, dirBytes = 0;
  uint64_t nameSlot0 = 0, nameByte0 = 0, dir0 = 0, dirByte0 = 0;  // prefix sums
};

size_t nameUnits(const char16_t* s) { return s ? std::char_traits<char16_t>::length(s) : 0; }

size_t foldedSize(const char16_t* s) { return s ? foldedBytes(std::u16string_view(s, nameUnits(s))) : 0; }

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
      chunks.push_back({v, uint32_t(r), uint32_t(std::min<uint64_t>(count, r + kChunkRecords)), 0, 0, 0, 0});
    records += count;
  }
  index.recordBase[kVolumeSlots] = records;

  parallelFor(chunks.size(), [&](size_t c) {
    Chunk& ch = chunks[c];
    const MftEntry* entries = slots[ch.slot].entries;
    for (uint32_t j = ch.first; j < ch.last; ++j) {
      const MftEntry& e = entries[j];
      ++ch.nameSlots;
      ch.nameBytes += 1;
      if (e.name) {
        ch.nameBytes += foldedSize(e.name);
        if (e.subEntries)
          for (const MftEntry& s : *e.subEntries) {
            ++ch.nameSlots;
            ch.nameBytes += 1 + foldedSize(s.name);
          }
      }
      if (e.dirPath && *e.dirPath) {
        ++ch.dirCount;
        ch.dirBytes += 1 + foldedSize(e.dirPath);
      }
    }
  });
  uint64_t nameSlots = 0, nameBytes = 0, dirCount = 0, dirBytes = 0;
  for (Chunk& ch : chunks) {
    ch.nameSlot0 = nameSlots;
    ch.nameByte0 = nameBytes;
    ch.dir0 = dirCount;
    ch.dirByte0 = dirBytes;
    nameSlots += ch.nameSlots;
    nameBytes += ch.nameBytes;
    dirCount += ch.dirCount;
    dirBytes += ch.dirBytes;
  }
  constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max() - 1;
  if (nameSlots > kLimit || nameBytes > kLimit || dirBytes > kLimit || records > kLimit) {
    ZV_DLOG("search index too large: %llu names, %llu bytes ", static_cast<unsigned long long>(nameSlots),
            static_cast<unsigned long long>(nameBytes));
    index = SearchIndex{};
    return false;
  }
  try {
    index.names.bytes.resize(nameBytes);
    index.names.start.resize(nameSlots + 1);
    index.recordNameSlot.resize(records + 1);
    index.dirs.bytes.resize(dirBytes);
    index.dirs.start.resize(dirCount + 1);
    index.dirRecord.resize(dirCount);
  } catch (const std::bad_alloc&) {
    ZV_DLOG("search index: out of memory ");
    index = SearchIndex{};
    return false;
  }
  index.names.start[nameSlots] = uint32_t(nameBytes);
  index.dirs.start[dirCount] = uint32_t(dirBytes);
  index.recordNameSlot[records] = uint32_t(nameSlots);

  parallelFor(chunks.size(), [&](size_t c) {
    const Chunk& ch = chunks[c];
    const MftEntry* entries = slots[ch.slot].entries;
    const uint64_t base = index.recordBase[size_t(ch.slot)];
    char* const names = index.names.bytes.data();
    char* const dirs = index.dirs.bytes.data();
    uint64_t slot = ch.nameSlot0, byte = ch.nameByte0, dir = ch.dir0, dirByte = ch.dirByte0;
    auto putName = [&](const char16_t* s) {
      index.names.start[slot++] = uint32_t(byte);
      char* end = s ? writeFolded(names + byte, std::u16string_view(s, nameUnits(s))) : names + byte;
      *end++ = 0;
      byte = uint64_t(end - names);
    };
    for (uint32_t j = ch.first; j < ch.last; ++j) {
      const MftEntry& e = entries[j];
      index.recordNameSlot[base + j] = uint32_t(slot);
      putName(e.name);
      if (e.name && e.subEntries)
        for (const MftEntry& s : *e.subEntries) putName(s.name);
      if (e.dirPath && *e.dirPath) {
        index.dirs.start[dir] = uint32_t(dirByte);
        index.dirRecord[dir] = uint32_t(base + j);
        ++dir;
        char* end = writeFolded(dirs + dirByte, std::u16string_view(e.dirPath, nameUnits(e.dirPath)));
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
