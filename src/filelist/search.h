// The search of the file list: the words of a search box, and an index of the
// catalogue's names and directory paths folded once per load into contiguous
// buffers, so that a word is found by one memmem-style pass over the buffer (split
// across threads) instead of a case-insensitive call per row.
//
// Memory: about the folded UTF-8 size of every name plus 2 bytes per name (its
// start) and 8 bytes per record with sub-entries; the same for directory paths
// (directories only) with 4 bytes per path for its start and 4 more for its record.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/store.h"

namespace zv {

inline constexpr int kMaxSearchWords = 32;

// The text cut at U+0020 only (runs of spaces give no empty words), at most 32
// words; the views point into text.
std::vector<std::u16string_view> splitSearchWords(std::u16string_view text);

// Largest k in [from, to) with v[k] <= x, for ascending v with v[from] <= x:
// galloping from `from`, for lookups that come in increasing order.
size_t gallopAtOrBelow(std::span<const uint32_t> v, size_t from, size_t to, uint64_t x);

// An allocator whose resize leaves new elements unset instead of zeroing them:
// the index's arrays are sized once, then every element is written by the
// thread whose part of the catalogue holds it (zeroing some 20 MB first, on one
// thread, took half of the build at a million records).
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <class T>
using IndexArray = std::vector<T, UnsetAllocator<T>>;

// Texts folded (fold.h) one after the other, each followed by a zero byte. The
// start of text i is kept in one of two forms: 32 bits per text (start), or, for
// texts of bounded length such as names, 32 bits per group of 64 texts and 16
// bits per text from its group's start (groupStart and offset; start is empty).
struct FoldedTexts {
  IndexArray<char> bytes;
  IndexArray<uint32_t> start;       // start of text i; one more at the end (bytes.size())
  IndexArray<uint32_t> groupStart;  // start of text 64 * k; one more at the end (bytes.size())
  IndexArray<uint16_t> offset;      // start of text i less groupStart[i / 64]
  bool grouped() const { return !groupStart.empty(); }
  size_t count() const { return grouped() ? offset.size() : start.empty() ? 0 : start.size() - 1; }
  // The start of text i, or bytes.size() for i == count().
  uint64_t startOf(size_t i) const {
    if (!grouped()) return start[i];
    return i < offset.size() ? uint64_t(groupStart[i >> 6]) + offset[i] : groupStart.back();
  }
};

using Bitmap = std::vector<uint64_t>;
inline bool testBit(const Bitmap& b, size_t i) { return (b[i >> 6] >> (i & 63)) & 1; }
inline void setBit(Bitmap& b, size_t i) { b[i >> 6] |= uint64_t(1) << (i & 63); }

// Sets bit i of hits (sized to texts.count() bits, cleared first) for every text i
// that contains needle (already folded, not empty). Threads split the texts.
void scanFolded(const FoldedTexts& texts, std::string_view needle, Bitmap& hits);
// The same into words (room for texts.count() bits, already cleared).
void scanFoldedInto(const FoldedTexts& texts, std::string_view needle, uint64_t* words);

// The folded names and directory paths of the loaded catalogue.
//
// Records are numbered across the volume slots (recordBase). Name slots: slot g
// is the name of global record g (empty when it has none); from subBase() on, one
// slot per sub-entry of every named entry, record by record. A record's own slot
// is its number, so no table maps records to slots: only the few records with
// sub-entries are listed (subOwner), with their first sub slot.
struct SearchIndex {
  std::array<uint64_t, kVolumeSlots + 1> recordBase{};  // first global record of each slot
  FoldedTexts names;                                    // one per global record
  FoldedTexts subNames;                                 // sub slot i is name slot subBase() + i
  IndexArray<uint32_t> subOwner;                        // global records with sub slots, ascending
  IndexArray<uint32_t> subFirst;                        // first sub slot of each, plus the end
  FoldedTexts dirs;                                     // dirPath of every record that has a non-empty one
  IndexArray<uint32_t> dirRecord;                       // its global record

  uint64_t totalRecords() const { return recordBase[kVolumeSlots]; }
  // The first sub slot's name slot: the records' slots rounded up to whole bitmap words.
  uint64_t subBase() const { return (totalRecords() + 63) / 64 * 64; }
  uint64_t nameSlots() const { return subBase() + subNames.count(); }
  // Name slot of the first sub-entry of global record g, which has sub slots.
  uint64_t firstSubSlot(uint64_t g) const;
  // The folded text of name slot s (without its zero).
  std::string_view nameText(uint64_t s) const {
    const FoldedTexts& t = s < subBase() ? names : subNames;
    const uint64_t i = s < subBase() ? s : s - subBase();
    const uint64_t b = t.startOf(i), e = t.startOf(i + 1);
    return {t.bytes.data() + b, size_t(e > b ? e - b - 1 : 0)};
  }
  size_t bytesUsed() const;
};

// Sets bit s of hits (sized to index.nameSlots() bits, cleared first) for every
// name slot s whose text contains needle (folded, not empty).
void scanNames(const SearchIndex& index, std::string_view needle, Bitmap& hits);

// Builds the index of the slots; false (and an empty index) when the catalogue is
// too large for 32-bit offsets (4 GiB of folded text), or 64 names in a row take
// more than 64 KiB (names of more than 341 code units, which NTFS does not
// have), so that the exact rule is used.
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
