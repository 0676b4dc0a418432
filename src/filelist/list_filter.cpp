#include "filelist/list_filter.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "filelist/fold.h"
#include "filelist/parallel.h"
#include "filelist/search.h"
#include "filelist/sort.h"
#include "kvlib/debuglog.h"
#include "kvlib/profiler.h"

namespace zv {

namespace {

constexpr uint32_t kCheckEvery = 10000;  // records between keyboard checks
constexpr uint64_t kCheckAfterMs = 50;

bool hasColon(const char16_t* s) {
  if (s)
    for (; *s; ++s)
      if (*s == u':') return true;
  return false;
}

// The words, and with the index the bitmaps that answer them.
struct Filter {
  const VolumeInfo* slots = nullptr;
  bool dirsOnly = false, filesOnly = false;
  int restrictVolume = -1;
  int64_t restrictDir = -1;
  bool excludeSys = false, excludeSysStream = false, excludeStream = false;
  std::vector<std::u16string_view> fileWords, dirWords;

  const SearchIndex* index = nullptr;
  std::vector<Bitmap> fileHits;  // per file word, over name slots
  Bitmap allFile;                // name slots matching every file word
  Bitmap dirOk;                  // global records whose dirPath matches every directory word
  Bitmap candidates;             // global records that may give a row (with file words)

  bool nf() const { return !fileWords.empty(); }
  bool nd() const { return !dirWords.empty(); }
};

struct BlockOut {
  std::vector<ListRow> rows;
  bool checks = false;     // its first record reaches the keyboard check
  size_t firstRows = 0;    // rows of that first record
};

struct Block {
  int slot;
  uint32_t first, last;
};

// Steps 1 to 5 of one record: appends its rows; true when it reaches the check.
bool processRecord(const Filter& f, int v, uint32_t j, std::vector<ListRow>& out) {
  const VolumeInfo& vol = f.slots[v];
  const MftEntry& e = vol.entries[j];
  if (!e.name) return false;
  const MftEntry* p = parentOf(e, vol);
  if (f.excludeSys && ((e.marks & MARK_MANAGEMENT) || (p && (p->marks & MARK_MANAGEMENT)))) return false;
  const uint64_t base = f.index ? f.index->recordBase[size_t(v)] : 0;
  const uint64_t nameSlot = base + j;  // with the index: the record's own name slot
  uint64_t subSlot = UINT64_MAX;       // of sub-entry 0, found when first needed

  auto dirOk = [&](const MftEntry* d) {
    if (!d || !d->dirPath || !*d->dirPath) return false;
    if (f.index) return testBit(f.dirOk, base + uint64_t(d - vol.entries));
    for (std::u16string_view w : f.dirWords)
      if (!containsFolded(d->dirPath, w)) return false;
    return true;
  };
  auto nameOk = [&](uint64_t slot, const char16_t* name) {
    if (f.index) return testBit(f.allFile, slot);
    for (std::u16string_view w : f.fileWords)
      if (!containsFolded(name, w)) return false;
    return true;
  };
  auto streamOk = [&](uint64_t slot, const char16_t* name) {
    if (f.index) {
      if (testBit(f.allFile, slot) || testBit(f.allFile, nameSlot)) return true;
      for (const Bitmap& h : f.fileHits)
        if (!testBit(h, slot) && !testBit(h, nameSlot)) return false;
      return true;
    }
    for (std::u16string_view w : f.fileWords)
      if (!containsFolded(name, w) && !containsFolded(e.name, w)) return false;
    return true;
  };

  const bool inDir = f.restrictDir == -1 || int64_t(e.parentRecord) == f.restrictDir;
  bool dirMatched = false;
  if (inDir) {
    const bool isDir = e.flags & ENTRY_DIRECTORY;
    if ((f.dirsOnly && !isDir) || (f.filesOnly && isDir)) return false;
    bool ok = true;
    if (f.nd()) {
      dirMatched = dirOk(p);
      ok = dirMatched;
    }
    if (ok && f.nf()) ok = nameOk(nameSlot, e.name);
    if (ok) out.push_back({j, SUB_NONE, uint16_t(v)});
  }
  if (!f.dirsOnly && e.subEntries) {
    const SubEntries& subs = *e.subEntries;
    const size_t n = std::min<size_t>(subs.size(), SUB_NONE);  // index 65535 and above cannot be listed
    for (size_t k = 0; k < n; ++k) {
      const MftEntry& s = subs[k];
      const bool link = s.marks & MARK_HARDLINK;
      if (f.excludeSysStream) {
        if (hasColon(s.name)) continue;
        if (link) {
          const MftEntry* sp = parentOf(s, vol);
          if ((s.marks & MARK_MANAGEMENT) || (sp && (sp->marks & MARK_MANAGEMENT))) continue;
        }
      }
      if (f.excludeStream && !link) continue;
      if (f.restrictDir != -1) {
        if (!link && !inDir) continue;
        if (link && int64_t(s.parentRecord) != f.restrictDir) continue;
      }
      if (f.nd() && !(link ? dirOk(parentOf(s, vol)) : dirMatched)) continue;
      if (f.nf()) {
        if (f.index && subSlot == UINT64_MAX) subSlot = f.index->firstSubSlot(nameSlot);
        const uint64_t slot = subSlot + k;
        if (!(link ? nameOk(slot, s.name) : streamOk(slot, s.name))) continue;
      }
      out.push_back({j, uint16_t(k), uint16_t(v)});
    }
  }
  return j % kCheckEvery == 0;
}

void processBlock(const Filter& f, const Block& b, BlockOut& out) {
  out.rows.clear();
  out.checks = processRecord(f, b.slot, b.first, out.rows);
  out.firstRows = out.rows.size();
  if (!f.nf() || !f.index) {
    for (uint32_t j = b.first + 1; j < b.last; ++j) processRecord(f, b.slot, j, out.rows);
    return;
  }
  // Only records with a name slot that holds the rarest word can give rows.
  const uint64_t base = f.index->recordBase[size_t(b.slot)];
  uint64_t g = base + b.first + 1;
  const uint64_t end = base + b.last;
  while (g < end) {
    const uint64_t word = f.candidates[g >> 6] >> (g & 63);
    if (!word) {
      g = (g | 63) + 1;
      continue;
    }
    g += uint64_t(std::countr_zero(word));
    if (g >= end) break;
    processRecord(f, b.slot, uint32_t(g - base), out.rows);
    ++g;
  }
}

// The bitmaps of the words.
void prepareIndex(Filter& f) {
  ZV_PROFILE("searchScan");
  const SearchIndex& ix = *f.index;
  if (f.nd()) {
    Bitmap all, hits;
    bool firstWord = true;
    for (std::u16string_view w : f.dirWords) {
      scanFolded(ix.dirs, foldedText(w), hits);
      if (firstWord) all = std::move(hits);
      else
        for (size_t i = 0; i < all.size(); ++i) all[i] &= hits[i];
      firstWord = false;
    }
    f.dirOk.assign((ix.totalRecords() + 63) / 64, 0);
    for (size_t w = 0; w < all.size(); ++w)
      for (uint64_t bits = all[w]; bits; bits &= bits - 1)
        setBit(f.dirOk, ix.dirRecord[w * 64 + size_t(std::countr_zero(bits))]);
  }
  if (f.nf()) {
    f.fileHits.resize(f.fileWords.size());
    for (size_t i = 0; i < f.fileWords.size(); ++i) scanNames(ix, foldedText(f.fileWords[i]), f.fileHits[i]);
    f.allFile = f.fileHits[0];
    size_t rarest = 0, rarestCount = SIZE_MAX;
    for (size_t i = 0; i < f.fileHits.size(); ++i) {
      size_t count = 0;
      for (size_t k = 0; k < f.fileHits[i].size(); ++k) {
        count += size_t(std::popcount(f.fileHits[i][k]));
        if (i) f.allFile[k] &= f.fileHits[i][k];
      }
      if (count < rarestCount) rarest = i, rarestCount = count;
    }
    // A row needs the rarest word in its own name slot or (a stream) its owner's:
    // either slot belongs to the record.
    f.candidates.assign((ix.totalRecords() + 63) / 64, 0);
    const Bitmap& r = f.fileHits[rarest];
    const size_t recordWords = size_t(ix.subBase() / 64);
    for (size_t w = 0; w < recordWords; ++w) f.candidates[w] = r[w];  // a record's own slot is its number
    size_t owner = 0;
    const size_t owners = ix.subOwner.size();
    for (size_t w = recordWords; w < r.size(); ++w)
      for (uint64_t bits = r[w]; bits; bits &= bits - 1) {
        const uint64_t sub = (w - recordWords) * 64 + size_t(std::countr_zero(bits));
        // The owner of sub slot sub: the last with subFirst <= sub.
        owner = gallopAtOrBelow(ix.subFirst, owner, owners, sub);
        setBit(f.candidates, ix.subOwner[owner]);
      }
  }
}

}  // namespace

void resetMFTList(FileList& list, ListView& view) {
  list.rows.clear();
  ++list.generation;
  list.nameRanksValid = list.dirRanksValid = false;
  ++list.loadGeneration;
  view.setItemCount(0);
  view.invalidate();
  resetSearchIndex(list.searchIndex);
}

bool insertMFTList(FileList& list, ListView& view, bool dirsOnly, bool filesOnly, VolumeInfo* slots) {
  ZV_PROFILE("insertMFTList");
  list.nameRanksValid = list.dirRanksValid = false;
  std::vector<ListRow>& rows = list.rows;
  rows.clear();
  ++list.generation;
  view.setItemCount(0);

  const SearchState& st = list.search;
  const ListSettings& mode = list.settings;
  // The words point into these copies, which live for the whole rebuild.
  const std::u16string fileText = st.fileSearchText, dirText = st.dirSearchText;
  Filter f;
  f.slots = slots;
  f.dirsOnly = dirsOnly;
  f.filesOnly = filesOnly;
  f.restrictVolume = st.restrictVolume;
  f.restrictDir = st.restrictDir;
  f.excludeSys = mode.fMFTExcludeSys;
  f.excludeSysStream = mode.fMFTExcludeSysStream;
  f.excludeStream = mode.fMFTExcludeStream;
  f.fileWords = splitSearchWords(fileText);
  f.dirWords = splitSearchWords(dirText);

  uint64_t t0 = view.tickMs();
  bool interrupted = false;
  if (slots[0].inUse()) {
    if ((f.nf() || f.nd()) && list.useSearchIndex) {
      f.index = currentSearchIndex(list.searchIndex, slots, list.loadGeneration);
      if (f.index) prepareIndex(f);
    }
    std::vector<Block> blocks;
    for (int v = 0; v < kVolumeSlots; ++v) {
      if (f.restrictDir != -1 && f.restrictVolume >= 0 && v != f.restrictVolume) continue;
      const VolumeInfo& s = slots[v];
      if (!s.entries) continue;
      for (uint64_t j = 0; j < s.entryCount; j += kCheckEvery)
        blocks.push_back({v, uint32_t(j), uint32_t(std::min<uint64_t>(s.entryCount, j + kCheckEvery))});
    }
    // Blocks are scanned in waves on the pool; between waves this thread replays
    // the keyboard checks in record order, so an interruption keeps exactly the
    // rows a one-by-one scan would have found.
    const size_t wave = size_t(listThreads()) * 8;
    std::vector<BlockOut> outs(std::min(wave, blocks.size()));
    for (size_t w0 = 0; w0 < blocks.size() && !interrupted; w0 += wave) {
      const size_t w1 = std::min(blocks.size(), w0 + wave);
      parallelFor(w1 - w0, [&](size_t i) { processBlock(f, blocks[w0 + i], outs[i]); });
      // Grows by a quarter at a time rather than doubling: the list keeps its room.
      size_t waveRows = 0;
      for (size_t i = 0; i < w1 - w0; ++i) waveRows += outs[i].rows.size();
      if (rows.size() + waveRows > rows.capacity())
        rows.reserve(std::max(rows.size() + waveRows, rows.capacity() + rows.capacity() / 4));
      for (size_t i = 0; i < w1 - w0; ++i) {
        const BlockOut& o = outs[i];
        if (o.checks) {
          const uint64_t now = view.tickMs();
          if (now - t0 > kCheckAfterMs) {
            int key = 0;
            if (view.pendingKeystroke(key)) {
              ZV_DLOG("keyinput break(%x) ", key);
              rows.insert(rows.end(), o.rows.begin(), o.rows.begin() + ptrdiff_t(o.firstRows));
              interrupted = true;
              break;
            }
            t0 = now;
          }
        }
        rows.insert(rows.end(), o.rows.begin(), o.rows.end());
      }
    }
  }

  view.setItemCount(rows.size());
  view.invalidate();
  if (!interrupted) {
    HeaderState& header = list.header;
    if (!mode.fMFTISearchNotSort && header.sortColumn >= 0) sortMFT(list, view, header.sortColumn, header.sortColumn, slots);
    else header.clear();
  }
  view.setFocusedRow(rows.empty() ? -1 : 0);
  return interrupted;
}

}  // namespace zv
