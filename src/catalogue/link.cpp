#include "catalogue/link.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/parts.h"
#include "kvlib/profiler.h"
#include "catalogue/runs.h"
#include "ntfs/walker.h"

namespace zv {

namespace {

constexpr uint16_t kHandled = 0x0001;  // bit 0 of typeCode: the reference was gathered
constexpr uint16_t kTypeFileName = 0x30;
constexpr uint16_t kTypeObjectId = 0x40;
constexpr uint16_t kTypeData = 0x80;

// Each kind of linking report is written at most this often per volume, so a
// damaged volume cannot flood the debug log.
constexpr int kMaxReports = 100;
// Lists longer than this get an index of the next reference of the same class
// and name, so gathering stays linear however long a (damaged) list is.
constexpr size_t kIndexedListLength = 64;

uint16_t classOf(uint16_t typeCode) { return typeCode & 0xFFF0; }

bool sameName(const char16_t* a, const char16_t* b) {
  if (!a || !b) return a == b;
  return std::u16string_view(a) == std::u16string_view(b);
}

void appendAscii(std::u16string& out, const char* s) {
  if (s)
    for (; *s; ++s) out.push_back(char16_t(static_cast<unsigned char>(*s)));
}

std::string runsText(const ClusterRun* runs) {
  std::string s;
  if (runs && !isMoved(runs))
    for (size_t k = 0; runs[k].lcn != kRunEnd; ++k)
      s += fmt::sprintf("%d(%d)", int32_t(runs[k].lcn), int32_t(runs[k].length));
  return s;
}

struct Reports {
  int unknownClass = 0;
  int sizeZero = 0;
  int baseSize = 0;
  int laterSize = 0;
  int ownRuns = 0;
  int notExtension = 0;
  int noMemory = 0;
  int adopted = 0;
};

// Class and name of a reference: the gathering key.
struct RefKey {
  uint16_t cls;
  bool named;
  std::u16string_view name;
  bool operator==(const RefKey&) const = default;
};
struct RefKeyHash {
  size_t operator()(const RefKey& k) const {
    return std::hash<std::u16string_view>()(k.name) * 31 + k.cls * 2 + (k.named ? 1 : 0);
  }
};
RefKey keyOf(const AttrListRef& r) {
  return RefKey{classOf(r.typeCode), r.name != nullptr, r.name ? std::u16string_view(r.name) : std::u16string_view()};
}

class Linker {
 public:
  explicit Linker(VolumeInfo& slot) : slot_(slot) {}

  void linkEntry(uint32_t i) {
    MftEntry& base = slot_.entries[i];
    // The attribute list is arena memory of this slot; only the handled mark is
    // written into it.
    auto* list = const_cast<AttrListRef*>(base.attrList);
    size_t n = 0;
    while (!isListEnd(list[n])) ++n;
    buildIndex(list, n);
    pendingStreams_.clear();
    for (size_t j = 0; j < n; ++j) {
      AttrListRef& m = list[j];
      if (m.typeCode & kHandled) continue;
      if (m.typeCode == kTypeFileName) takeName(i, base, m);
      gather(i, base, list, n, j);
    }
    // Stream pieces of name records that this list did not gather stay with the
    // file instead of being lost in a nameless record.
    for (uint32_t r : pendingStreams_) moveSubEntries(base, slot_.entries[r]);
  }

 private:
  // The entry a reference names, or null when it lies outside the table, names
  // the base entry itself, or names a record that is not an extension record of
  // this base (a damaged list: taking that record's name or runs would take
  // another file's, or a record never read).
  MftEntry* piece(uint32_t base, int32_t recordNumber) {
    if (recordNumber < 0 || uint32_t(recordNumber) >= slot_.entryCount || uint32_t(recordNumber) == base)
      return nullptr;
    MftEntry& r = slot_.entries[recordNumber];
    // A record not in use never gives anything to one in use, nor takes from it.
    const bool mixed = ((r.marks ^ slot_.entries[base].marks) & MARK_DELETED) != 0;
    if (r.baseRecord != int32_t(base) || mixed) {
      if (reports_.notExtension < kMaxReports) {
        ++reports_.notExtension;
        ZV_DLOG("record %d named by the attribute list of %d is not its extension (base=%d) ", recordNumber,
                int32_t(base), r.baseRecord);
      }
      return nullptr;
    }
    return &r;
  }

  void buildIndex(const AttrListRef* list, size_t n) {
    next_.clear();
    if (n <= kIndexedListLength) return;
    next_.assign(n, SIZE_MAX);
    std::unordered_map<RefKey, size_t, RefKeyHash> later;
    later.reserve(n);
    for (size_t p = n; p-- > 0;) {
      auto [it, inserted] = later.try_emplace(keyOf(list[p]), p);
      if (!inserted) {
        next_[p] = it->second;
        it->second = p;
      }
    }
  }

  // Calls fn(t, position) for every reference from position j on with m's class
  // and name, in list order (m itself first).
  template <class Fn>
  void forEachMatch(AttrListRef* list, size_t n, size_t j, Fn fn) {
    if (!next_.empty()) {
      for (size_t p = j; p != SIZE_MAX; p = next_[p]) fn(list[p], p);
      return;
    }
    const uint16_t cls = classOf(list[j].typeCode);
    const char16_t* name = list[j].name;
    for (size_t p = j; p < n; ++p)
      if (classOf(list[p].typeCode) == cls && sameName(list[p].name, name)) fn(list[p], p);
  }

  void moveSubEntries(MftEntry& base, MftEntry& from, bool hardLinksOnly = false) {
    if (!from.subEntries) return;
    SubEntries& subs = *from.subEntries;
    size_t kept = 0;
    for (size_t k = 0; k < subs.size(); ++k) {
      if (hardLinksOnly && !(subs[k].marks & MARK_HARDLINK)) subs[kept++] = subs[k];
      else appendSub(base, subs[k]);
    }
    subs.shrinkTo(kept);
    if (subs.empty()) from.subEntries = nullptr;
  }

  // A $FILE_NAME in another record: the base's own name when it has none yet,
  // else a further name (hard link).
  void takeName(uint32_t i, MftEntry& base, const AttrListRef& m) {
    MftEntry* r = piece(i, m.recordNumber);
    if (!r || !r->name) return;
    moveName(base, *r);
    // The record's further names belong to the file now. Its stream pieces wait
    // for the named references of this list, which gather them with their runs.
    moveSubEntries(base, *r, true);
    if (r->subEntries) pendingStreams_.push_back(uint32_t(m.recordNumber));
  }

 public:
  // Base i's attribute list was longer than the walk read: the extension records
  // its list did not gather (those named past the part read) join it by their own
  // base reference, in record order: their names, their streams, their runs.
  void adoptExtensions(uint32_t i, const std::vector<uint32_t>& extensions) {
    MftEntry& base = slot_.entries[i];
    size_t adopted = 0;
    for (uint32_t n : extensions) {
      MftEntry& r = slot_.entries[n];
      if (r.baseRecord != int32_t(i) || ((r.marks ^ base.marks) & MARK_DELETED)) continue;
      const bool any = r.name || r.subEntries || (r.runs && !isMoved(r.runs));
      if (!any) continue;
      ++adopted;
      if (r.name) moveName(base, r);
      moveSubEntries(base, r);
      if (r.runs && !isMoved(r.runs)) {
        base.runs = base.runs && !isMoved(base.runs) ? appendCluster(base.runs, r.runs, *slot_.arena) : r.runs;
        base.clusterCount += r.clusterCount;
        r.runs = MOVED;
        r.clusterCount = 0;
      }
    }
    if (adopted && reports_.adopted < kMaxReports) {
      ++reports_.adopted;
      ZV_DLOG(
          "record %d: %zu extension records past its attribute list's part read are joined by their base "
          "reference",
          int32_t(i), adopted);
    }
  }

 private:
  // Record r's name goes to the base: as the base's own name when it has none yet,
  // else as a further name (hard link).
  void moveName(MftEntry& base, MftEntry& r) {
    if (!base.name) {
      base.name = r.name;
      base.parentRecord = r.parentRecord;
      base.parentSequence = r.parentSequence;
    } else {
      MftEntry link{};
      link.name = r.name;
      link.parentRecord = r.parentRecord;
      link.parentSequence = r.parentSequence;
      link.baseRecord = r.baseRecord;
      link.runs = r.runs;
      link.clusterCount = r.clusterCount;
      link.modifiedTime = r.modifiedTime;
      link.dataSize = r.dataSize;
      link.attrList = r.attrList;
      link.marks = MARK_HARDLINK;
      appendSub(base, link);
    }
    r.name = nullptr;
  }

  void takeFirstSize(MftEntry& base, uint64_t size, int32_t recordNumber) {
    if (size == 0 && reports_.sizeZero < kMaxReports) {
      ++reports_.sizeZero;
      ZV_DLOG("?? %d: size=0 ", recordNumber);
    }
    if (base.dataSize != 0 && reports_.baseSize < kMaxReports) {
      ++reports_.baseSize;
      ZV_DLOG("?? basesize!=0 %llu ", static_cast<unsigned long long>(base.dataSize));
    }
    // When the base record holds the first extent itself, its size is the real one
    // and the extension's 0 must not replace it.
    if (size != 0 || base.dataSize == 0) base.dataSize = size;
  }

  // The pieces of the attribute that list[j] names (and the references of the same
  // class and name after it) join base: the unnamed $DATA into base's own runs, a
  // named attribute as one stream sub-entry; other unnamed attributes stay where
  // they are, and only unexpected ones are told.
  void gather(uint32_t i, MftEntry& base, AttrListRef* list, size_t n, size_t j) {
    const AttrListRef& m = list[j];
    if (m.name) {
      gatherStream(i, base, list, n, j);
    } else if (classOf(m.typeCode) == kTypeData) {
      gatherData(i, base, list, n, j);
    } else if (m.typeCode != kTypeFileName && m.typeCode != kTypeObjectId && reports_.unknownClass < kMaxReports) {
      forEachMatch(list, n, j, [&](AttrListRef& t, size_t) {
        if (reports_.unknownClass >= kMaxReports) return;
        ++reports_.unknownClass;
        ZV_DLOG("? %d %d attr=%x ", int32_t(i), t.recordNumber, unsigned(m.typeCode));
      });
    }
  }

  // The unnamed $DATA's pieces: their runs follow base's own, their clusters are
  // added, the first piece's size is the file's.
  void gatherData(uint32_t i, MftEntry& base, AttrListRef* list, size_t n, size_t j) {
    const AttrListRef& m = list[j];
    const ClusterRun* merged = nullptr;
    bool first = true;
    forEachMatch(list, n, j, [&](AttrListRef& t, size_t) {
      MftEntry* r = piece(i, t.recordNumber);
      if (!r) return;
      if (r->runs && !isMoved(r->runs)) {
        merged = appendCluster(merged, r->runs, *slot_.arena);
        r->runs = MOVED;
        base.clusterCount += r->clusterCount;
        if (first) takeFirstSize(base, r->dataSize, t.recordNumber);
        r->clusterCount = 0;
      }
      first = false;
      t.typeCode |= kHandled;
    });
    if (!merged) return;
    if (!base.runs || isMoved(base.runs)) {
      base.runs = merged;
      return;
    }
    // The base record keeps an extent of its own: its runs come first (it holds
    // the lowest VCNs), the gathered ones follow.
    if (reports_.ownRuns < kMaxReports) {
      ++reports_.ownRuns;
      ZV_DLOG("#error %d ref=%d  0x80 ref already cluster\n", int32_t(i), m.recordNumber);
      ZV_DLOG("cluster=%s", runsText(base.runs));
      ZV_DLOG("newcluster=%s", runsText(merged));
    }
    base.runs = appendCluster(base.runs, merged, *slot_.arena);
  }

  // A named attribute's pieces, taken out of the sub-entries of the records that
  // hold them, become one stream sub-entry of base with all their runs.
  void gatherStream(uint32_t i, MftEntry& base, AttrListRef* list, size_t n, size_t j) {
    const AttrListRef& m = list[j];
    const ClusterRun* merged = nullptr;
    bool first = true;
    uint64_t gatheredSize = 0;
    uint32_t gatheredClusters = 0;
    forEachMatch(list, n, j, [&](AttrListRef& t, size_t position) {
      MftEntry* r = piece(i, t.recordNumber);
      if (!r) return;
      if (r->subEntries) {
        key_.assign(t.name);
        appendAscii(key_, streamTypeSuffix(t.typeCode));
        SubEntries& subs = *r->subEntries;
        size_t kept = 0;
        for (size_t k = 0; k < subs.size(); ++k) {
          const MftEntry& s = subs[k];
          if ((s.marks & MARK_HARDLINK) || !s.name || std::u16string_view(s.name) != key_) {
            subs[kept++] = s;
            continue;
          }
          if (s.runs && !isMoved(s.runs)) {
            merged = appendCluster(merged, s.runs, *slot_.arena);
            gatheredClusters += s.clusterCount;
            if (first) {
              gatheredSize = s.dataSize;
              first = false;
            } else if (s.dataSize != 0 && reports_.laterSize < kMaxReports) {
              ++reports_.laterSize;
              ZV_DLOG("error size %d %d %llu\n", int32_t(i), int32_t(position),
                      static_cast<unsigned long long>(s.dataSize));
            }
          } else if (first && s.dataSize != 0) {
            // A resident stream is whole in one piece; its value length is its size.
            gatheredSize = s.dataSize;
            first = false;
          }
        }
        subs.shrinkTo(kept);
        if (subs.empty()) r->subEntries = nullptr;
      }
      t.typeCode |= kHandled;
    });

    // Named as the walker names a stream kept in the base record (a data stream by
    // its name alone, any other attribute with its type name after it), so one
    // stream has one name wherever its extents live.
    key_.assign(m.name);
    appendAscii(key_, streamTypeSuffix(m.typeCode));
    MftEntry stream{};
    stream.name = slot_.arena->allocFixedString(key_);
    stream.runs = merged;
    stream.clusterCount = gatheredClusters;
    stream.dataSize = gatheredSize;
    appendSub(base, stream);
  }

  void appendSub(MftEntry& base, const MftEntry& sub) {
    if (appendSubEntry(base, sub, *slot_.arena) || reports_.noMemory >= kMaxReports) return;
    ++reports_.noMemory;
    ZV_DLOG("record %d: no memory for a further sub-entry", int32_t(&base - slot_.entries));
  }

  VolumeInfo& slot_;
  Reports reports_;
  std::vector<size_t> next_;
  std::vector<uint32_t> pendingStreams_;
  std::u16string key_;
};

}  // namespace

void connectMFT(VolumeInfo& slot) {
  ZV_PROFILE("connectMFT");
  if (!slot.entries || !slot.arena) return;
  // The entries with an attribute list are found in parts on several threads;
  // linking moves names and runs between entries and goes in index order on this
  // thread (no link adds or takes an entry's list).
  std::vector<std::vector<uint32_t>> listed(kv::partsOf(slot.entryCount)), cut(kv::partsOf(slot.entryCount));
  kv::forEachPart(slot.entryCount, [&](uint32_t first, uint32_t last, size_t part) {
    for (uint32_t i = first; i < last; ++i) {
      MftEntry& e = slot.entries[i];
      if (e.attrList) listed[part].push_back(i);
      if (e.marks & MARK_LIST_CUT) {
        e.marks &= uint8_t(~MARK_LIST_CUT);
        if (e.baseRecord == kBaseRecordMark) cut[part].push_back(i);
      }
    }
  });
  Linker linker(slot);
  for (const std::vector<uint32_t>& records : listed)
    for (uint32_t i : records) linker.linkEntry(i);
  // Bases whose list was cut: their extension records, found by base reference.
  std::vector<uint32_t> cutBases;
  for (const std::vector<uint32_t>& records : cut) cutBases.insert(cutBases.end(), records.begin(), records.end());
  if (cutBases.empty()) return;
  std::unordered_map<uint32_t, std::vector<uint32_t>> extensions;
  for (uint32_t b : cutBases) extensions[b];
  for (uint32_t n = 0; n < slot.entryCount; ++n) {
    const int32_t b = slot.entries[n].baseRecord;
    if (b < 0 || uint32_t(b) == n) continue;
    if (auto it = extensions.find(uint32_t(b)); it != extensions.end()) it->second.push_back(n);
  }
  for (uint32_t b : cutBases) linker.adoptExtensions(b, extensions[b]);
}

void joinCluster(const ClusterRun* runs) {
  if (!runs || runs[0].lcn == kRunEnd || isMoved(runs)) return;
  // Arena memory of the slot; MOVED, the only read-only list, was excluded above.
  auto* r = const_cast<ClusterRun*>(runs);
  size_t cur = 0;
  size_t k = 1;
  for (; r[k].lcn != kRunEnd; ++k) {
    if (uint32_t(r[cur].lcn + r[cur].length) == r[k].lcn) r[cur].length += r[k].length;
    else r[++cur] = r[k];
  }
  r[cur + 1] = r[k];  // the end element
}

}  // namespace zv
