// The search of the file list: the words of a search box, and an index of the
// catalogue's names and directory paths folded once per load into contiguous
// buffers, so that a word is found by one memmem-style pass over the buffer (split
// across threads) instead of a case-insensitive call per row.
//
// Memory: about the folded UTF-8 size of every name plus 4 bytes per name (its
// start) and 4 bytes per record; the same for directory paths (directories only).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/store.h"

namespace zv {

inline constexpr int kMaxSearchWords = 32;

// The text cut at U+0020 only (runs of spaces give no empty words), at most 32
// words; the views point into text.
std::vector<std::u16string_view> splitSearchWords(std::u16string_view text);

// Largest k in [from, to) with v[k] <= x, for ascending v with v[from] <= x:
// galloping from `from`, for lookups that come in increasing order.
size_t gallopAtOrBelow(const std::vector<uint32_t>& v, size_t from, size_t to, uint64_t x);

// Texts folded (fold.h) one after the other, each followed by a zero byte.
struct FoldedTexts {
  std::string bytes;
  std::vector<uint32_t> start;  // start of text i; one more at the end (bytes.size())
  size_t count() const { return start.empty() ? 0 : start.size() - 1; }
};

using Bitmap = std::vector<uint64_t>;
inline bool testBit(const Bitmap& b, size_t i) { return (b[i >> 6] >> (i & 63)) & 1; }
inline void setBit(Bitmap& b, size_t i) { b[i >> 6] |= uint64_t(1) << (i & 63); }

// Sets bit i of hits (sized to texts.count() bits, cleared first) for every text i
// that contains needle (already folded, not empty). Threads split the texts.
void scanFolded(const FoldedTexts& texts, std::string_view needle, Bitmap& hits);

// The folded names and directory paths of the loaded catalogue.
//
// Name slots, in scan order: for every record of every used volume slot one slot
// for the entry's name (empty when it has none), followed, for a named entry, by
// one slot per sub-entry. Records are numbered across the volume slots
// (recordBase).
struct SearchIndex {
  std::array<uint64_t, kVolumeSlots + 1> recordBase{};  // first global record of each slot
  FoldedTexts names;
  std::vector<uint32_t> recordNameSlot;  // first name slot of each global record, plus the end
  FoldedTexts dirs;                      // dirPath of every record that has a non-empty one
  std::vector<uint32_t> dirRecord;       // its global record

  uint64_t totalRecords() const { return recordBase[kVolumeSlots]; }
  size_t bytesUsed() const;
};

// Builds the index of the slots; false (and an empty index) when the catalogue is
// too large for 32-bit offsets (4 GiB of folded text), so that the exact rule is used.
bool buildSearchIndex(const VolumeInfo* slots, SearchIndex& index);

// The index of one load of the catalogue, built on first need. The load
// generation names the load: its owner counts up whenever the set of loaded
// volumes changes, and an index of another generation is never used.
struct SearchIndexCache {
  std::unique_ptr<SearchIndex> index;
  uint64_t generation = 0;  // of index, or of the catalogue it could not be built for
  bool failed = false;      // that catalogue was too large: the exact rule is used
};

// The index of the catalogue in slots as loaded in loadGeneration, built when the
// cache holds none for it; null when it cannot be built.
const SearchIndex* currentSearchIndex(SearchIndexCache& cache, const VolumeInfo* slots, uint64_t loadGeneration);
// Drops the index (before a reload, to keep the peak of the next load low).
void resetSearchIndex(SearchIndexCache& cache);

}  // namespace zv
