#include "catalogue/paths.h"

#include <string_view>
#include <vector>

#include "catalogue/link.h"
#include "catalogue/result2.h"
#include "kvlib/debuglog.h"
#include "kvlib/parts.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"
#include "kvlib/ticks.h"
#include "catalogue/runs.h"

namespace zv {

namespace {

void progress(const VolumeInfo& slot, const LoadOptions& options, uint32_t percent) {
  if (options.sinks.progress) options.sinks.progress->completing(slot, percent);
}

int ticksSince(uint64_t t0) { return int(kv::GetTickCount2() - t0); }

constexpr int kMaxCheckMessages = 100;         // consistency check of extension records
constexpr uint32_t kFirstReservedRecord = 12;  // 12-15: reserved by NTFS, in use without a name
constexpr int kMaxClusterMessages = 10;        // cluster-count check
constexpr int kMaxPathReports = 100;           // orphans, loops and cut paths
constexpr int kMaxTopLevelSteps = 100;         // management marks: steps up the parents
constexpr size_t kMaxDirectoryNames = 100;     // makeDirectory

// Stands in the dirPath of the entries of the chain being built, so a parent
// already on the chain (a cycle) is seen at once.
const char16_t kPathPending[1] = {u'\0'};

class PathBuilder {
 public:
  explicit PathBuilder(VolumeInfo& slot) : slot_(slot) {}

  const char16_t* build(uint32_t index) {
    MftEntry* e = slot_.entries;
    const uint32_t count = slot_.entryCount;
    if (!e || index >= count) {
      ZV_DEBUGBREAK();
      return u"";
    }
    if (e[index].dirPath && e[index].dirPath != kPathPending) return e[index].dirPath;
    if (index == kRootRecord) return missingRoot();
    if (!e[index].name) return u"";

    // Walk up to the first entry that has a path, collecting the entries without.
    chain_.clear();
    const char16_t* above = nullptr;
    for (uint32_t cur = index;;) {
      chain_.push_back(cur);
      e[cur].dirPath = kPathPending;
      const uint32_t p = e[cur].parentRecord;
      // A deleted directory that cannot be placed goes to the orphans' folder.
      const bool deleted = e[cur].marks & MARK_DELETED;
      if (p >= count) {
        if (p == kRootRecord) {
          above = missingRoot();
        } else {
          report("orphan %d parent=%d out of range ", cur, p);
          above = deleted ? orphans() : root();
        }
        break;
      }
      const MftEntry& parent = e[p];
      if (parent.dirPath == kPathPending) {
        report("path loop %d parent=%d ", cur, p);
        above = deleted ? orphans() : root();
        break;
      }
      // A live directory's path never goes through a deleted one: to it, that
      // record holds nothing, as when the deleted records are not read.
      if (!deleted && (parent.marks & MARK_DELETED)) {
        report("orphan %d parent=%d has no name ", cur, p);
        above = root();
        break;
      }
      if (parent.dirPath) {
        above = parent.dirPath;
        break;
      }
      if (p == kRootRecord) {
        above = missingRoot();
        break;
      }
      if (!parent.name) {
        report("orphan %d parent=%d has no name ", cur, p);
        above = root();
        break;
      }
      cur = p;
    }

    // Build down from the top of the chain; each path is stored once.
    for (size_t k = chain_.size(); k-- > 0;) {
      const uint32_t c = chain_[k];
      const char16_t* path = join(above, e[c].name, c);
      if (!path) {
        // Out of memory: leave the rest without a path rather than pending.
        for (size_t r = 0; r <= k; ++r) e[chain_[r]].dirPath = nullptr;
        return u"";
      }
      e[c].dirPath = path;
      above = path;
    }
    return e[index].dirPath;
  }

 private:
  template <class... A>
  void report(const char* format, const A&... args) {
    if (reports_ >= kMaxPathReports) return;
    ++reports_;
    ZV_DLOG(format, int32_t(args)...);
  }

  // The root has no text when the volume has too few entries.
  const char16_t* missingRoot() {
    if (!rootErrorLogged_) {
      rootErrorLogged_ = true;
      ZV_INTERNAL_ERROR();
    }
    return u"";
  }

  // The path of the deleted records' folder of orphans (built first), else the root.
  const char16_t* orphans() {
    const uint32_t o = slot_.orphanFolder;
    if (o && o < slot_.entryCount) {
      const char16_t* r = slot_.entries[o].dirPath;
      if (r && r != kPathPending) return r;
    }
    return root();
  }

  const char16_t* root() {
    if (slot_.entryCount > kRootRecord) {
      const char16_t* r = slot_.entries[kRootRecord].dirPath;
      if (r && r != kPathPending) return r;
    }
    return missingRoot();
  }

  // parent + "\" + name, an arena copy; the backslash is left out when parent
  // already ends with one. Past the depth or length limit the entry goes under
  // the root.
  const char16_t* join(const char16_t* parent, const char16_t* name, uint32_t index) {
    std::u16string_view p(parent);
    const std::u16string_view n(name);
    size_t depth = 0;
    for (char16_t ch : p) depth += ch == u'\\';
    if (depth >= kMaxPathDepth || p.size() + 1 + n.size() > kMaxPathLength) {
      if (slot_.cutPaths++ == 0)
        ZV_DLOG(
            "paths deeper than %u levels or longer than %u characters are cut: the directory at the cut is "
            "placed under the root",
            unsigned(kMaxPathDepth), unsigned(kMaxPathLength));
      report("path too deep %d ", index);
      p = root();
    }
    buf_.assign(p);
    if (p.empty() || p.back() != u'\\') buf_.push_back(u'\\');
    buf_.append(n);
    return slot_.arena ? slot_.arena->allocFixedString(buf_) : nullptr;
  }

  VolumeInfo& slot_;
  std::vector<uint32_t> chain_;
  std::u16string buf_;
  int reports_ = 0;
  bool rootErrorLogged_ = false;
};

// The cleanup of one entry: moved run lists and an empty sub-entry array go.
void cleanup(MftEntry& e) {
  {
    if (isMoved(e.runs)) e.runs = nullptr;
    if (!e.subEntries) return;
    if (e.subEntries->empty()) {
      e.subEntries = nullptr;
      return;
    }
    // A link copied from a record whose runs had already moved (a list in an
    // unusual order) would otherwise carry the marker on.
    for (MftEntry& s : *e.subEntries)
      if (isMoved(s.runs)) s.runs = nullptr;
  }
}

// Run joining and the cleanup in one walk over the table: an entry's runs are
// joined before it is cleaned up, and neither step touches another entry, so the parts of the
// table run on several threads. The one list two entries can share is a hard
// link's (a further name taken from an extension record keeps that record's
// runs): those are joined after the parts, on this thread; a list joins the same
// whoever joins it first, and joining a joined list changes nothing. The cleanup
// of a part ends at a stop; the joining always runs to the end.
void joinAndCleanup(VolumeInfo& slot, bool join) {
  std::vector<std::vector<uint32_t>> linked(kv::partsOf(slot.entryCount));
  kv::forEachPart(slot.entryCount, [&](uint32_t first, uint32_t last, size_t part) {
    bool cleaning = true;
    for (uint32_t i = first; i < last; ++i) {
      MftEntry& e = slot.entries[i];
      if (join) {
        joinCluster(e.runs);
        if (e.subEntries) {
          bool links = false;
          for (const MftEntry& s : *e.subEntries) {
            if (s.marks & MARK_HARDLINK) links = true;
            else joinCluster(s.runs);
          }
          if (links) linked[part].push_back(i);
        }
      }
      if (cleaning && stopRequested.load(std::memory_order_relaxed)) {
        cleaning = false;
        if (!join) break;
      }
      if (cleaning) cleanup(e);
    }
  });
  for (const std::vector<uint32_t>& records : linked)
    for (uint32_t i : records)
      if (const SubEntries* subs = slot.entries[i].subEntries)
        for (const MftEntry& s : *subs)
          if (s.marks & MARK_HARDLINK) joinCluster(s.runs);
}

// The extension check: extension records must have given everything to their base. The
// counts of messages are those of one walk in index order.
struct CheckCounts {
  int messages = 0, unnamed = 0;
};

// An extension record that still holds something after the linking: it names a
// base (it is not one itself, nor a record the load never filled) and has no
// name of its own.
bool leftExtension(const MftEntry& e, bool joined) {
  return !e.name && joined && e.baseRecord != kUnfilledMark && e.baseRecord != kBaseRecordMark;
}

// Tells what the check finds wrong with entry i, each kind of message up to its
// cap in counts; with no counts, tells nothing and only answers whether there is
// anything to tell (the caps aside).
bool tellExtension(const MftEntry& e, uint32_t i, bool joined, CheckCounts* counts) {
  bool tells = false;
  auto tell = [&](int CheckCounts::*count, auto&& line) {
    tells = true;
    if (counts && counts->*count < kMaxCheckMessages) {
      ZV_DLOG("%s", line());
      ++(counts->*count);
    }
  };
  // A base record in use that ended without a name (its $FILE_NAME damaged, or
  // in an extension record that was not linked) cannot be listed: say so, so
  // that no record goes missing unreported. Records 12 to 15 are reserved and
  // nameless by design.
  const bool reserved = i >= kFirstReservedRecord && i < kFirstUnreservedRecord;
  if (!e.name && e.baseRecord == kBaseRecordMark && !reserved)
    tell(&CheckCounts::unnamed,
         [&] { return fmt::sprintf("%d: record in use without a file name, not listed", int32_t(i)); });
  if (!leftExtension(e, joined)) return tells;
  if (e.runs) tell(&CheckCounts::messages, [&] { return fmt::sprintf("error1 %d ", int32_t(i)); });
  if (e.attrList) tell(&CheckCounts::messages, [&] { return fmt::sprintf("error2 %d ", int32_t(i)); });
  if (e.subEntries) {
    size_t marked = 0;
    for (const MftEntry& s : *e.subEntries)
      if (s.attrList && (s.attrList[0].typeCode & 1)) ++marked;
    if (marked != e.subEntries->size())
      tell(&CheckCounts::messages, [&] {
        std::string line = fmt::sprintf("error3 %d ", int32_t(i));
        for (const MftEntry& s : *e.subEntries) line += kv::toUtf8(s.name) + ' ';
        return line;
      });
  }
  return tells;
}

// After the check of an entry: a left extension record counts as a base from now
// on, and the lists go (the check of an entry reads only its own).
void finishCheck(MftEntry& e, bool joined) {
  if (leftExtension(e, joined)) e.baseRecord = kBaseRecordMark;
  e.attrList = nullptr;
  if (e.subEntries)
    for (MftEntry& s : *e.subEntries) s.attrList = nullptr;
}

// The hard-link copies of one named entry: a further name shows its file's size, time and
// clusters.
void copyHardLinks(MftEntry& e) {
  if (!e.subEntries) return;
  for (MftEntry& s : *e.subEntries) {
    if (!(s.marks & MARK_HARDLINK)) continue;
    s.dataSize = e.dataSize;
    s.modifiedTime = e.modifiedTime;
    s.clusterCount = e.clusterCount;
  }
}

// The hard-link copies and the cluster-count check of named entry i: its hard links take its size, time and
// clusters, then its stored cluster counts are checked against the run lists (a
// hard link counts its owner's runs, so its own entry is all it needs). True when
// a count is off; the first kMaxClusterMessages are told when messages is given.
bool copyLinksAndCheck(const VolumeInfo& slot, MftEntry& e, uint32_t i, int* messages) {
  copyHardLinks(e);
  bool off = false;
  const uint32_t own = entryClusterSum(slot.entries, i, -1);
  if (own != e.clusterCount) {
    off = true;
    if (messages && *messages < kMaxClusterMessages) {
      ZV_DLOG("error %d: %d %d \n", int32_t(i), int32_t(own), int32_t(e.clusterCount));
      ++*messages;
    }
  }
  if (!e.subEntries) return off;
  for (size_t j = 0; j < e.subEntries->size(); ++j) {
    const uint32_t sum = entryClusterSum(slot.entries, i, int(j));
    const uint32_t stored = (*e.subEntries)[j].clusterCount;
    if (sum != stored) {
      off = true;
      if (messages && *messages < kMaxClusterMessages) {
        ZV_DLOG("error %d,%d: %d %d \n", int32_t(i), int32_t(j), int32_t(sum), int32_t(stored));
        ++*messages;
      }
    }
  }
  return off;
}

// The records of each part of the table, in index order.
using PartRecords = std::vector<std::vector<uint32_t>>;

// The extension check over the table. The parts run on several threads and check
// the entries with nothing to tell; those with something are checked after them,
// in index order on this thread, so the messages are those of one walk. The same
// walk finds the named directories for the root path, directory paths and
// management marks (no check changes a name or a flag), and does the hard-link
// copies and the cluster-count check without their messages, listing the entries
// whose counts are off: what those two read and write no step from the extension
// check to the management marks touches (the paths and marks read names,
// parents, flags and marks).
void checkExtensions(VolumeInfo& slot, const LoadOptions& options, PartRecords& directories, PartRecords& countsOff) {
  const bool joined = options.joinRecords && options.joinClusters;
  PartRecords telling(kv::partsOf(slot.entryCount));
  directories.assign(kv::partsOf(slot.entryCount), {});
  countsOff.assign(kv::partsOf(slot.entryCount), {});
  kv::forEachPart(slot.entryCount, [&](uint32_t first, uint32_t last, size_t part) {
    for (uint32_t i = first; i < last; ++i) {
      MftEntry& e = slot.entries[i];
      if (e.name && (e.flags & ENTRY_DIRECTORY)) directories[part].push_back(i);
      if (e.name && copyLinksAndCheck(slot, e, i, nullptr)) countsOff[part].push_back(i);
      if (tellExtension(e, i, joined, nullptr)) telling[part].push_back(i);
      else finishCheck(e, joined);
    }
  });
  CheckCounts counts;
  for (const std::vector<uint32_t>& records : telling)
    for (uint32_t i : records) {
      tellExtension(slot.entries[i], i, joined, &counts);
      finishCheck(slot.entries[i], joined);
    }
  // The field the lists held is the directory paths' from now on.
  slot.holdsPaths = true;
}

// The root path: "C:" gives C:\, a volume named by a path gives a single backslash.
void setRootPath(VolumeInfo& slot) {
  if (slot.entryCount <= kRootRecord || !slot.arena) return;
  std::u16string text = kv::fromUtf8(slot.volumeName);
  // Short names are drive letters; a path (which on Linux names every volume) never
  // becomes part of the catalogue paths.
  if (text.size() >= 5 || (!text.empty() && text[0] == u'/')) text.clear();
  if (text.empty() || text.back() != u'\\') text.push_back(u'\\');
  slot.entries[kRootRecord].dirPath = slot.arena->allocFixedString(text);
}

bool isSystemFolderName(const char16_t* name) {
  const std::u16string_view n(name);
  return kv::equalsIgnoreAsciiCase(n, u"System Volume Information") || kv::equalsIgnoreAsciiCase(n, u"$Recycle.Bin") ||
         kv::equalsIgnoreAsciiCase(n, u"Recycler");
}

// The parent of entry cur when the walk may go on to it: inside the table and
// named (a nameless parent is a stale reference; the entry then counts as top).
bool stepUp(const VolumeInfo& slot, uint32_t& cur) {
  const uint32_t p = slot.entries[cur].parentRecord;
  if (p >= slot.entryCount || !slot.entries[p].name) return false;
  // A deleted parent is nothing to a live entry.
  if ((slot.entries[p].marks & ~slot.entries[cur].marks) & MARK_DELETED) return false;
  cur = p;
  return true;
}

// The management marks, first part: the NTFS metadata files.
void markMetadataFiles(VolumeInfo& slot) {
  MftEntry* e = slot.entries;
  for (uint32_t i = 0; i < kFirstUnreservedRecord && i < slot.entryCount; ++i)
    if (e[i].name && i != kRootRecord) e[i].marks |= MARK_MANAGEMENT;
}

// The management marks of named directory i: the system folders and the $Extend subtree.
// Reads names, parents and the marks of directories below i, writes only marks.
void markManagement(VolumeInfo& slot, uint32_t i) {
  MftEntry* e = slot.entries;
  {
    uint32_t top = i;
    for (int step = 0; step < kMaxTopLevelSteps && e[top].parentRecord != kRootRecord; ++step)
      if (!stepUp(slot, top)) break;
    if (isSystemFolderName(e[top].name)) {
      e[i].marks |= MARK_MANAGEMENT;
    } else if (e[top].marks & MARK_MANAGEMENT) {
      uint32_t cur = i;
      for (int step = 0; step < kMaxTopLevelSteps && cur != top; ++step) {
        e[cur].marks |= MARK_MANAGEMENT;
        if (!stepUp(slot, cur)) break;
      }
    }
  }
}

// The root path, the directory paths and the management marks in one walk over
// the named directories, by ascending index as each step walks alone: an entry's path is built (paths reach up through
// parents, which only read names and parents) and then its marks are set (marks
// never feed a path).
void setDirectoriesAndMarks(VolumeInfo& slot, const PartRecords& directories) {
  ZV_PROFILE("setDirectoryAll");
  setRootPath(slot);
  if (!slot.entries) return;
  markMetadataFiles(slot);
  PathBuilder builder(slot);
  // The orphans' folder first: a deleted directory that cannot be placed goes there.
  if (slot.orphanFolder && slot.orphanFolder < slot.entryCount) builder.build(slot.orphanFolder);
  for (const std::vector<uint32_t>& records : directories)
    for (uint32_t i : records) {
      builder.build(i);
      markManagement(slot, i);
    }
}

// The messages of the hard-link copies and the cluster-count check, which the
// walk of the extension check did: the entries
// with a count off are walked again in index order (copying the links again
// changes nothing).
void tellClusterCounts(VolumeInfo& slot, const PartRecords& countsOff) {
  ZV_DLOG("check clustercount ***\n");
  int messages = 0;
  for (const std::vector<uint32_t>& records : countsOff)
    for (uint32_t i : records) {
      if (messages >= kMaxClusterMessages) return;
      copyLinksAndCheck(slot, slot.entries[i], i, &messages);
    }
}

// The next sequence number NTFS gives a record when it is freed (0 is skipped).
uint16_t nextSequence(uint16_t s) { return s == 0xFFFF ? 1 : s == 0 ? 0 : uint16_t(s + 1); }

// Whether a deleted name's parent reference (record p, sequence s) still names the
// directory record p holds: the same sequence number, or for a directory that was
// deleted too the one before (freeing a record counts its sequence number up).
bool parentStillHolds(const VolumeInfo& slot, uint32_t p, uint16_t s) {
  if (p >= slot.orphanFolder) return false;
  const MftEntry& d = slot.entries[p];
  if (!d.name || !(d.flags & ENTRY_DIRECTORY)) return false;
  const uint16_t now = slot.sequences[p];
  return now == s || ((d.marks & MARK_DELETED) && now == nextSequence(s));
}

// The records not in use that were read: extension records left without a base go
// (they are nothing of their own); every deleted name keeps its parent while that
// still holds its directory, and goes to the orphans' folder otherwise, which is
// made here at index orphanFolder, a directory under the root.
void placeDeletedRecords(VolumeInfo& slot) {
  const uint32_t orphan = slot.orphanFolder;
  if (!orphan || orphan >= slot.entryCount || !slot.entries || !slot.sequences || !slot.arena) return;
  MftEntry* e = slot.entries;
  MftEntry& folder = e[orphan];
  folder = MftEntry{};
  folder.name = slot.arena->allocFixedString(kOrphanFolderName);
  folder.flags = ENTRY_DIRECTORY;
  folder.marks = MARK_DELETED;
  folder.parentRecord = kRootRecord;
  folder.baseRecord = kBaseRecordMark;
  uint32_t placed = 0, orphaned = 0;
  auto place = [&](MftEntry& x) {
    if (parentStillHolds(slot, x.parentRecord, x.parentSequence)) {
      ++placed;
    } else {
      x.parentRecord = orphan;
      ++orphaned;
    }
  };
  for (uint32_t i = 0; i < orphan; ++i) {
    MftEntry& d = e[i];
    if (!(d.marks & MARK_DELETED)) continue;
    if (!d.name) {
      d = MftEntry{};
      continue;
    }
    place(d);
    if (d.subEntries)
      for (MftEntry& s : *d.subEntries) {
        if (s.marks & MARK_HARDLINK) place(s);
        else s.parentRecord = d.parentRecord;
      }
  }
  // A cycle of deleted folders (each still naming the other) is cut where the walk
  // closes it: that folder goes to the orphans. One walk up from each folder, each
  // folder walked once.
  std::vector<uint8_t> state(orphan, 0);  // 1: on the walk being made, 2: done
  std::vector<uint32_t> walk;
  for (uint32_t i = 0; i < orphan; ++i) {
    if (state[i] || !(e[i].marks & MARK_DELETED) || !(e[i].flags & ENTRY_DIRECTORY)) continue;
    walk.clear();
    for (uint32_t cur = i;;) {
      state[cur] = 1;
      walk.push_back(cur);
      const uint32_t p = e[cur].parentRecord;
      if (p >= orphan || state[p] == 2 || !(e[p].marks & MARK_DELETED)) break;
      if (state[p] == 1) {
        e[cur].parentRecord = orphan;
        ++orphaned;
        break;
      }
      cur = p;
    }
    for (uint32_t w : walk) state[w] = 2;
  }
  ZV_DLOG("deleted names: %u under their folder, %u in %s", placed, orphaned, kv::toUtf8(kOrphanFolderName));
  slot.sequences.reset();  // needed no more
}

}  // namespace

void modifyMFT(VolumeInfo& slot, const LoadOptions& options) {
  ZV_PROFILE("modifyMFT");
  const uint64_t t0 = kv::GetTickCount2();
  ZV_DLOG("-----\n");
  ZV_DLOG("MFT結合 ");
  if (options.joinRecords && slot.entries) connectMFT(slot);
  progress(slot, options, 20);
  ZV_DLOG("time=%d \n", ticksSince(t0));

  // Joining the clusters and the cleanup share one walk; the progress of both
  // follows it.
  if (options.joinClusters) ZV_DLOG("クラスタ結合 ");
  joinAndCleanup(slot, options.joinClusters);
  if (options.joinClusters) ZV_DLOG("time=%d \n", ticksSince(t0));
  progress(slot, options, 40);
  progress(slot, options, 50);
  ZV_DLOG("time=%d ", ticksSince(t0));
  ZV_DLOG("modify memory=%lluMB peak=%lluMB ", static_cast<unsigned long long>(kv::getUsedMemorySize64(0) >> 20),
          static_cast<unsigned long long>(kv::getUsedMemorySize64(1) >> 20));

  if (options.writeResult2) {
    writeResult2(slot, options);
    ZV_DLOG("result2time=%d ", ticksSince(t0));
  }
  ZV_DLOG("後処理 総時間=%f 秒\n", double(kv::GetTickCount2() - t0) / kv::kTicksPerSecond);

  placeDeletedRecords(slot);
  PartRecords directories, countsOff;
  checkExtensions(slot, options, directories, countsOff);
  progress(slot, options, 60);

  setDirectoriesAndMarks(slot, directories);
  progress(slot, options, 70);
  tellClusterCounts(slot, countsOff);
  progress(slot, options, 80);
  progress(slot, options, 100);
}

void setDirectoryAll(VolumeInfo& slot) {
  ZV_PROFILE("setDirectoryAll");
  if (!slot.entries) return;
  PathBuilder builder(slot);
  for (uint32_t i = 0; i < slot.entryCount; ++i) {
    const MftEntry& e = slot.entries[i];
    if (e.name && (e.flags & ENTRY_DIRECTORY)) builder.build(i);
  }
}

const char16_t* setDirectory(uint32_t index, VolumeInfo& slot) {
  PathBuilder builder(slot);
  return builder.build(index);
}

std::u16string makeDirectory(uint32_t index, uint32_t count, const MftEntry* entries) {
  const char16_t* names[kMaxDirectoryNames];
  size_t n = 0;
  while (entries && index < count && index != kRootRecord && entries[index].name && n < kMaxDirectoryNames) {
    names[n++] = entries[index].name;
    index = entries[index].parentRecord;
  }
  std::u16string path;
  while (n-- > 0) {
    path.push_back(u'\\');
    path.append(names[n]);
  }
  return path;
}

}  // namespace zv
