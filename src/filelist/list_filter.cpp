#include "filelist/list_filter.h"

#include <algorithm>
#include <bit>
#include <map>
#include <string>
#include <vector>

#include "filelist/fold.h"
#include "filelist/query.h"
#include "filelist/search.h"
#include "filelist/sort.h"
#include "kvlib/debuglog.h"
#include "kvlib/pool.h"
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

// What the index answers for one term: a bitmap (over name slots for the file
// box, over global records for the directory box's name-side terms) that holds
// every match; exact when it holds nothing else.
struct TermBits {
  bool has = false;
  bool exact = false;
  Bitmap bits;
};

// The terms of one box, name-side and row-side apart, cheaper rules first.
struct BoxTerms {
  std::vector<const QueryTerm*> nameSide;  // Text, Regex
  std::vector<const QueryTerm*> rowSide;   // the others
  std::vector<TermBits> nameBits;          // per nameSide term, with the index
  bool any() const { return !nameSide.empty() || !rowSide.empty(); }
};

int rowCost(TermKind k) {
  switch (k) {
    case TermKind::Files:
    case TermKind::Folders:
    case TermKind::Deleted: return 0;
    case TermKind::Size:
    case TermKind::Date: return 1;
    case TermKind::Ext: return 2;
    default: return 3;  // Path builds the whole path
  }
}

void splitTerms(const Query& q, BoxTerms& b) {
  for (size_t i = 0; i < q.terms.size(); ++i) {
    const QueryTerm& t = q.terms[i];
    // A word given twice means the same once.
    if (std::any_of(q.terms.begin(), q.terms.begin() + ptrdiff_t(i),
                    [&t](const QueryTerm& u) { return u.word == t.word; }))
      continue;
    (t.kind == TermKind::Text || t.kind == TermKind::Regex ? b.nameSide : b.rowSide).push_back(&t);
  }
  std::stable_sort(b.rowSide.begin(), b.rowSide.end(),
                   [](const QueryTerm* x, const QueryTerm* y) { return rowCost(x->kind) < rowCost(y->kind); });
  // Plain texts first: the index answers them with a bit.
  std::stable_sort(b.nameSide.begin(), b.nameSide.end(), [](const QueryTerm* x, const QueryTerm* y) {
    return (x->kind == TermKind::Text && x->plain()) > (y->kind == TermKind::Text && y->plain());
  });
}

// A text's folded form, made when first needed and kept while the same text is
// asked for again (a row's terms ask for the same name).
struct TextForms {
  const char16_t* text = nullptr;
  bool haveFolded = false;
  std::string folded;
  void set(const char16_t* s) {
    if (s == text) return;
    text = s;
    haveFolded = false;
  }
  std::string_view getFolded() {
    if (!haveFolded) {
      folded.clear();
      if (text) appendFolded(folded, text);
      haveFolded = true;
    }
    return folded;
  }
};

// The exact rule of a name-side term on one folded text (without its negation).
bool nameRule(const QueryTerm& t, std::string_view folded) {
  if (t.kind == TermKind::Regex) return regexMatches(*t.regex, folded);
  return patternsMatch(t.patterns, folded);
}

struct Scratch {
  TextForms forms[3];
  std::string ext, path;
};
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// A term on one text: the index's bit first, then the exact rule when the bit is
// not the answer. names: the index, whose folded text of name slot bit is the
// text's (null for a directory path or without the index).
bool nameTerm(const QueryTerm& t, const TermBits* tb, uint64_t bit, const char16_t* text, TextForms& forms,
              const SearchIndex* names = nullptr) {
  if (!text) return false;
  if (tb && tb->has) {
    if (!testBit(tb->bits, bit)) return false;
    if (tb->exact) return true;
  }
  if (names) return nameRule(t, names->nameText(bit));
  forms.set(text);
  return nameRule(t, forms.getFolded());
}

// The words, and with the index the bitmaps that answer them.
struct Filter {
  const VolumeInfo* slots = nullptr;
  bool dirsOnly = false, filesOnly = false;
  int restrictVolume = -1;
  int64_t restrictDir = -1;
  bool excludeSys = false, excludeSysStream = false, excludeStream = false;
  BoxTerms file, dir;

  const SearchIndex* index = nullptr;
  bool useCandidates = false;
  Bitmap candidates;  // global records that may give a row

  // The directory box needs a path: it has a name-side term.
  bool nd() const { return !dir.nameSide.empty(); }
};

// What a row shows: the entry whose time, extension and directory flag the row
// shows, its size, and the parts of its whole path.
struct RowView {
  const MftEntry* shown;
  uint64_t size;
  const char16_t* ownerName;        // stream rows: the owner's name before ':'
  const char16_t* name;             // the row's own name
  uint64_t shownSlot = UINT64_MAX;  // with the index: the name slot of shown's name
};

bool rowTerm(const Filter& f, const QueryTerm& t, const VolumeInfo& vol, const RowView& r) {
  Scratch& sc = scratch();
  bool m = false;
  switch (t.kind) {
    case TermKind::Files: m = !(r.shown->flags & ENTRY_DIRECTORY); break;
    case TermKind::Folders: m = (r.shown->flags & ENTRY_DIRECTORY) != 0; break;
    case TermKind::Deleted: m = (r.shown->marks & MARK_DELETED) != 0; break;
    case TermKind::Size: m = r.size >= t.lo && r.size <= t.hi; break;
    case TermKind::Date: m = r.shown->modifiedTime >= t.lo && r.shown->modifiedTime < t.hi; break;
    case TermKind::Ext:
      if (f.index && r.shownSlot != UINT64_MAX) {
        m = extMatchesFolded(t, f.index->nameText(r.shownSlot));
      } else {
        sc.ext.clear();
        if (r.shown->name) appendFolded(sc.ext, r.shown->name);
        m = extMatchesFolded(t, sc.ext);
      }
      break;
    case TermKind::Path: {
      // directory path, '\', name (a stream row: owner:stream)
      std::string& p = sc.path;
      p.clear();
      const MftEntry* parent = parentOf(*r.shown, vol);
      if (parent && parent->dirPath) appendFolded(p, parent->dirPath);
      if (p.empty() || p.back() != '\\') p.push_back('\\');
      if (r.ownerName) {
        appendFolded(p, r.ownerName);
        p.push_back(':');
      }
      if (r.name) appendFolded(p, r.name);
      m = patternsMatch(t.patterns, p);
      break;
    }
    default: break;
  }
  (void)f;
  return m != t.negated;
}

bool rowTerms(const Filter& f, const BoxTerms& b, const VolumeInfo& vol, const RowView& r) {
  for (const QueryTerm* t : b.rowSide)
    if (!rowTerm(f, *t, vol, r)) return false;
  return true;
}

struct BlockOut {
  std::vector<ListRow> rows;
  bool checks = false;   // its first record reaches the keyboard check
  size_t firstRows = 0;  // rows of that first record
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
  Scratch& sc = scratch();

  // The directory box's name-side terms on the path of directory d.
  auto dirOk = [&](const MftEntry* d) {
    if (!d || !d->dirPath || !*d->dirPath) return false;
    const uint64_t g = base + uint64_t(d - vol.entries);
    for (size_t i = 0; i < f.dir.nameSide.size(); ++i) {
      const QueryTerm& t = *f.dir.nameSide[i];
      const TermBits* tb = f.index ? &f.dir.nameBits[i] : nullptr;
      if (nameTerm(t, tb, g, d->dirPath, sc.forms[2]) == t.negated) return false;
    }
    return true;
  };
  // The file box's name-side terms on one name (slot: its name slot).
  auto nameOk = [&](uint64_t slot, const char16_t* name) {
    for (size_t i = 0; i < f.file.nameSide.size(); ++i) {
      const QueryTerm& t = *f.file.nameSide[i];
      const TermBits* tb = f.index ? &f.file.nameBits[i] : nullptr;
      if (nameTerm(t, tb, slot, name, sc.forms[0], f.index) == t.negated) return false;
    }
    return true;
  };
  // A stream: each term on its own name or its owner's.
  auto streamOk = [&](uint64_t slot, const char16_t* name) {
    for (size_t i = 0; i < f.file.nameSide.size(); ++i) {
      const QueryTerm& t = *f.file.nameSide[i];
      const TermBits* tb = f.index ? &f.file.nameBits[i] : nullptr;
      const bool m = nameTerm(t, tb, slot, name, sc.forms[1], f.index) ||
                     nameTerm(t, tb, nameSlot, e.name, sc.forms[0], f.index);
      if (m == t.negated) return false;
    }
    return true;
  };
  auto rowOk = [&](const RowView& r) { return rowTerms(f, f.file, vol, r) && rowTerms(f, f.dir, vol, r); };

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
    if (ok && !f.file.nameSide.empty()) ok = nameOk(nameSlot, e.name);
    if (ok) ok = rowOk({&e, e.dataSize, nullptr, e.name, f.index ? nameSlot : UINT64_MAX});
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
      if (f.index && subSlot == UINT64_MAX) subSlot = f.index->firstSubSlot(nameSlot);
      const uint64_t slot = f.index ? subSlot + k : UINT64_MAX;
      if (!f.file.nameSide.empty() && !(link ? nameOk(slot, s.name) : streamOk(slot, s.name))) continue;
      const RowView r = link ? RowView{&s, rowSize(j, int(k), vol.entries), nullptr, s.name, slot}
                             : RowView{&e, rowSize(j, int(k), vol.entries), e.name, s.name,
                                       f.index ? nameSlot : UINT64_MAX};
      if (!rowOk(r)) continue;
      out.push_back({j, uint16_t(k), uint16_t(v)});
    }
  }
  return j % kCheckEvery == 0;
}

void processBlock(const Filter& f, const Block& b, BlockOut& out) {
  out.rows.clear();
  out.checks = processRecord(f, b.slot, b.first, out.rows);
  out.firstRows = out.rows.size();
  if (!f.useCandidates) {
    for (uint32_t j = b.first + 1; j < b.last; ++j) processRecord(f, b.slot, j, out.rows);
    return;
  }
  // Only records with a name slot that holds the rarest term can give rows.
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

// The literals whose hits hold every match of a name-side term (none: the index
// cannot narrow it), and whether those hits are the answer.
bool termLiterals(const QueryTerm& t, std::vector<std::string_view>& lits, bool& exact) {
  lits.clear();
  exact = false;
  if (t.kind == TermKind::Regex) {
    if (!t.regex->filtered) return false;
    for (const std::string& a : t.regex->atoms) lits.push_back(a);
    return !lits.empty();
  }
  exact = t.plain();
  for (const QueryPattern& p : t.patterns) {
    const std::string_view lit = p.longestLiteral();
    if (lit.empty()) return false;
    lits.push_back(lit);
  }
  return !lits.empty();
}

void orInto(Bitmap& into, const Bitmap& from) {
  if (into.empty()) {
    into = from;
    return;
  }
  for (size_t i = 0; i < into.size(); ++i) into[i] |= from[i];
}

// The bitmaps of the terms.
void prepareIndex(Filter& f) {
  ZV_PROFILE("searchScan");
  const SearchIndex& ix = *f.index;
  std::vector<std::string_view> lits;
  bool exact = false;
  f.dir.nameBits.assign(f.dir.nameSide.size(), {});
  for (size_t i = 0; i < f.dir.nameSide.size(); ++i) {
    if (!termLiterals(*f.dir.nameSide[i], lits, exact)) continue;
    Bitmap all, hits;
    for (std::string_view lit : lits) {
      scanFolded(ix.dirs, lit, hits);
      orInto(all, hits);
    }
    TermBits& tb = f.dir.nameBits[i];
    tb.has = true;
    tb.exact = exact;
    tb.bits.assign((ix.totalRecords() + 63) / 64, 0);
    for (size_t w = 0; w < all.size(); ++w)
      for (uint64_t bits = all[w]; bits; bits &= bits - 1)
        setBit(tb.bits, ix.dirRecord[w * 64 + size_t(std::countr_zero(bits))]);
  }

  f.file.nameBits.assign(f.file.nameSide.size(), {});
  // The hits of each literal, scanned once however many terms hold it.
  std::map<std::string, Bitmap, std::less<>> scanned;
  auto namesHolding = [&](std::string_view lit) -> const Bitmap& {
    auto it = scanned.find(lit);
    if (it == scanned.end()) {
      it = scanned.emplace(std::string(lit), Bitmap{}).first;
      scanNames(ix, lit, it->second);
    }
    return it->second;
  };
  const Bitmap* rarest = nullptr;
  size_t rarestCount = SIZE_MAX;
  auto consider = [&](const Bitmap& b, bool negated) {
    if (negated) return;
    size_t count = 0;
    for (uint64_t w : b) count += size_t(std::popcount(w));
    if (count < rarestCount) rarest = &b, rarestCount = count;
  };
  // Once a term leaves few candidates, the other terms are confirmed on those
  // rows' folded names instead of scanning the whole index for each.
  const size_t few = size_t(ix.nameSlots() / 16);
  for (size_t i = 0; i < f.file.nameSide.size(); ++i) {
    const QueryTerm& t = *f.file.nameSide[i];
    if (rarest && rarestCount <= few) break;
    if (!termLiterals(t, lits, exact)) continue;
    TermBits& tb = f.file.nameBits[i];
    for (std::string_view lit : lits) orInto(tb.bits, namesHolding(lit));
    tb.has = true;
    tb.exact = exact;
    consider(tb.bits, t.negated);
  }
  // An extension needs ".ext" in the shown name; kept for the candidates only.
  std::vector<Bitmap> extBits;
  extBits.reserve(f.file.rowSide.size() + f.dir.rowSide.size());
  for (const BoxTerms* b : {&f.file, &f.dir})
    for (const QueryTerm* t : b->rowSide) {
      if (t->kind != TermKind::Ext || t->negated || (rarest && rarestCount <= few)) continue;
      Bitmap all, hits;
      bool usable = !t->exts.empty();
      for (const std::string& e : t->exts) {
        if (e.empty()) {
          usable = false;
          break;
        }
        scanNames(ix, "." + e, hits);
        orInto(all, hits);
      }
      if (!usable) continue;
      extBits.push_back(std::move(all));
      consider(extBits.back(), false);
    }
  if (!rarest) return;
  // A row needs the rarest term in its own name slot or (a stream) its owner's:
  // either slot belongs to the record.
  f.useCandidates = true;
  f.candidates.assign((ix.totalRecords() + 63) / 64, 0);
  const Bitmap& r = *rarest;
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

bool parseSearchQueries(const SearchState& st, Query& file, Query& dir, QueryError& error) {
  QueryOptions fo, dopt;
  dopt.box = QueryBox::Dir;
  dopt.slashSeparates = st.slashSeparatesFolders;
  return parseQuery(st.fileSearchText, fo, file, error) && parseQuery(st.dirSearchText, dopt, dir, error);
}

bool insertMFTList(FileList& list, ListView& view, bool dirsOnly, bool filesOnly, VolumeInfo* slots) {
  ZV_PROFILE("insertMFTList");
  const SearchState& st = list.search;
  // A query that cannot be used leaves the list as it was.
  Query fileQuery, dirQuery;
  if (!parseSearchQueries(st, fileQuery, dirQuery, list.queryError)) {
    ZV_DLOG("search query: %s ", queryErrorMessageEn(list.queryError));
    return false;
  }
  list.nameRanksValid = list.dirRanksValid = false;
  std::vector<ListRow>& rows = list.rows;
  rows.clear();
  ++list.generation;
  view.setItemCount(0);

  const ListSettings& mode = list.settings;
  Filter f;
  f.slots = slots;
  f.dirsOnly = dirsOnly;
  f.filesOnly = filesOnly;
  f.restrictVolume = st.restrictVolume;
  f.restrictDir = st.restrictDir;
  f.excludeSys = mode.fMFTExcludeSys;
  f.excludeSysStream = mode.fMFTExcludeSysStream;
  f.excludeStream = mode.fMFTExcludeStream;
  splitTerms(fileQuery, f.file);
  splitTerms(dirQuery, f.dir);

  uint64_t t0 = view.tickMs();
  bool interrupted = false;
  if (slots[0].inUse()) {
    if ((f.file.any() || f.dir.any()) && list.useSearchIndex) {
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
    const size_t wave = size_t(kv::listThreads()) * 8;
    std::vector<BlockOut> outs(std::min(wave, blocks.size()));
    for (size_t w0 = 0; w0 < blocks.size() && !interrupted; w0 += wave) {
      const size_t w1 = std::min(blocks.size(), w0 + wave);
      kv::parallelFor(w1 - w0, [&](size_t i) { processBlock(f, blocks[w0 + i], outs[i]); });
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
    if (!mode.fMFTISearchNotSort && header.sortColumn >= 0)
      sortMFT(list, view, header.sortColumn, header.sortColumn, slots);
    else header.clear();
  }
  view.setFocusedRow(rows.empty() ? -1 : 0);
  return interrupted;
}

}  // namespace zv
