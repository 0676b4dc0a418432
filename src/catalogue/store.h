// The catalogue: 32 volume slots, each with one entry per MFT record number.
// Entries and sub-entries share one 64-byte layout; strings, run lists and
// sub-entry arrays live in the slot's arena.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kvlib/arena.h"
#include "ntfs/volume_data.h"

namespace zv {

// One run of allocated clusters. A list ends with {0xFFFFFFFF, 0}.
struct ClusterRun {
  uint32_t lcn;     // first logical cluster (low 32 bits)
  uint32_t length;  // clusters
};
inline constexpr uint32_t kRunEnd = 0xFFFFFFFF;
inline constexpr uint32_t kRunMoved = 0xFFFFFFFE;
// The shared list standing in an extension record whose runs went to its base.
extern const ClusterRun MOVED[2];
inline bool isMoved(const ClusterRun* runs) { return runs && runs[0].lcn == kRunMoved; }

// One kept entry of an attribute list. A list ends with {-1, 0, nullptr}.
struct AttrListRef {
  int32_t recordNumber;  // low 32 bits of the record holding the attribute
  uint16_t typeCode;     // low 16 bits of the type; bit 0 is the linker's handled mark
  const char16_t* name;  // arena, or null for an unnamed attribute
};
inline bool isListEnd(const AttrListRef& r) { return r.recordNumber == -1 || r.typeCode == 0; }

struct DirTotals {
  uint32_t directClusters;  // files and streams directly in the directory
  uint32_t treeClusters;    // the whole subtree
};

// The cluster totals of the directories that hold any (records credited by a
// file, stream or hard link below them), found from the record number by a rank
// over a bitmap of those records: about 8 bytes per directory and 0.2 byte per
// record, where a table over every record held 8 bytes per record although
// directories are a few percent of them. A record it does not hold has totals of 0.
class DirTotalsTable {
 public:
  // Records [0, count), none with totals yet.
  explicit DirTotalsTable(uint32_t count);
  // Gives record r totals; then finish() before any find().
  void mark(uint32_t r) { has_[r >> 6] |= uint64_t(1) << (r & 63); }
  // Zeroed totals for the marked records (throws std::bad_alloc).
  void finish();

  // Totals of record r, null when it has none (or r is outside the table).
  DirTotals* find(uint32_t r) {
    if (r >= count_) return nullptr;
    const uint64_t bits = has_[r >> 6];
    const uint64_t bit = uint64_t(1) << (r & 63);
    if (!(bits & bit)) return nullptr;
    return &totals_[before_[r >> 6] + bitsSet(bits & (bit - 1))];
  }
  const DirTotals* find(uint32_t r) const { return const_cast<DirTotalsTable*>(this)->find(r); }
  size_t directories() const { return totals_.size(); }
  size_t bytesUsed() const;

 private:
  // Inline: without a popcnt instruction in the target the builtin is a library call.
  static uint32_t bitsSet(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return uint32_t((x * 0x0101010101010101u) >> 56);
  }

  uint32_t count_;
  std::vector<uint64_t> has_;     // bit r: record r has totals
  std::vector<uint32_t> before_;  // totals of the records below each 64-record group
  std::vector<DirTotals> totals_;
};

inline constexpr uint8_t ENTRY_DIRECTORY = 0x10;  // in flags
inline constexpr uint8_t MARK_HARDLINK = 0x08;    // in a sub-entry's marks
inline constexpr uint8_t MARK_MANAGEMENT = 0x10;  // in an entry's marks
// In an entry's marks until linking: its attribute list was longer than the walk
// reads, so extension records past the part read are joined by their own base
// reference.
inline constexpr uint8_t MARK_LIST_CUT = 0x20;
// In the marks of an entry and of all its sub-entries: a record that is not in use
// (its in-use flag or its $MFT bitmap bit clear) read on request, or the virtual
// folder that holds the deleted records whose parent is gone. Such entries never
// feed a live entry's path, marks or directory totals.
inline constexpr uint8_t MARK_DELETED = 0x40;
// The name of the virtual folder of deleted records without a parent, at index
// VolumeInfo::orphanFolder (the number of records of $MFT) under the root.
inline constexpr char16_t kOrphanFolderName[] = u"$OrphanFiles";
inline constexpr uint32_t kRootRecord = 5;
// Records 0-15 are NTFS's own metadata files.
inline constexpr uint32_t kFirstUnreservedRecord = 16;
// MftEntry::baseRecord of a base record, and of an entry no record filled.
inline constexpr int32_t kBaseRecordMark = -1;
inline constexpr int32_t kUnfilledMark = 0;

struct MftEntry;
class SubEntries;

// One MFT record (or a hard link / stream of one). 64 bytes; the table of a
// 10-million-record volume is 640 MB, so every field earns its place.
struct MftEntry {
  const char16_t* name;  // arena; null: not in use, not analysed, or an extension record
  // The attribute list is needed from the analysis of the record until the check
  // after the linking of extension records, which clears it in every entry and
  // sub-entry and sets the slot's holdsPaths; the directory paths are built after
  // that check. The two share their storage: a reader that may run on either side
  // of the check (the record dump) asks holdsPaths which one is there.
  union {
    const AttrListRef* attrList;  // arena or null; while !VolumeInfo::holdsPaths
    const char16_t* dirPath;      // arena; full path of a directory, null for files
  };
  const ClusterRun* runs;  // arena, null, or MOVED
  SubEntries* subEntries;  // arena; null when none
  uint64_t modifiedTime;   // FILETIME of the last data change
  uint64_t dataSize;       // bytes
  uint32_t parentRecord;
  int32_t baseRecord;     // kBaseRecordMark, N for an extension of N, kUnfilledMark
  uint32_t clusterCount;  // sum of the run lengths
  uint8_t flags;          // ENTRY_DIRECTORY
  uint8_t marks;          // MARK_MANAGEMENT (entry), MARK_HARDLINK (sub-entry), MARK_DELETED
  // The sequence number in the parent reference of the name (in the padding the
  // layout has anyway): a deleted record's parent is taken only while it matches.
  uint16_t parentSequence;
};
static_assert(sizeof(MftEntry) <= 64);
static_assert(offsetof(MftEntry, parentSequence) + sizeof(uint16_t) <= 64);
static_assert(std::is_trivially_copyable_v<MftEntry>);

// The sub-entries of an entry (its streams and hard links): a count and the room,
// with the entries right after them in the arena. The array is never freed on its
// own; one that must grow is copied into a larger one and the old one stays
// unused in the arena. Only a linking step grows an array: a record's own
// sub-entries are placed in one piece of exactly their size.
class SubEntries {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t room() const { return room_; }
  MftEntry* begin() { return items(); }
  MftEntry* end() { return items() + count_; }
  const MftEntry* begin() const { return items(); }
  const MftEntry* end() const { return items() + count_; }
  MftEntry& operator[](size_t i) { return items()[i]; }
  const MftEntry& operator[](size_t i) const { return items()[i]; }
  MftEntry& front() { return items()[0]; }
  MftEntry& back() { return items()[count_ - 1]; }
  const MftEntry& front() const { return items()[0]; }
  const MftEntry& back() const { return items()[count_ - 1]; }
  // Keeps the first n sub-entries (n <= size()).
  void shrinkTo(size_t n) { count_ = n < count_ ? uint32_t(n) : count_; }
  // Appends more when the room holds them; false (and nothing appended) when not.
  bool appendInRoom(std::span<const MftEntry> more);

  // An array holding the sub-entries of from (none when null), with room for
  // room entries (at least as many as from holds); null when the arena has no
  // memory left.
  static SubEntries* make(kv::allocfixeddata& arena, const SubEntries* from, size_t room);

 private:
  SubEntries() = default;
  MftEntry* items() { return reinterpret_cast<MftEntry*>(this + 1); }
  const MftEntry* items() const { return reinterpret_cast<const MftEntry*>(this + 1); }

  uint32_t count_ = 0;
  uint32_t room_ = 0;
};
static_assert(sizeof(SubEntries) % alignof(MftEntry) == 0);

// Frees a calloc'ed entry table.
struct FreeDeleter {
  void operator()(void* p) const;
};

// What a saved scan file says of the volume one of its catalogues was read from:
// the drive list's description of it then.
struct SavedScanOrigin {
  std::string sourceName;  // the drive string the volume was read from
  std::string label;       // $Volume's name
  std::string serial;      // "%04X-%04X"
  std::string productId;   // the disk's model, or empty
  std::string note;        // the drive list's note ("SSD"), or empty
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
};

struct VolumeInfo {
  int32_t slotIndex = 0;
  std::atomic<int32_t> unitNumber{0};
  std::string volumeName;  // the drive string as chosen; empty: slot not in use
  NtfsVolumeData ntfsData{};
  std::string devicePath;  // what is opened
  uint32_t entryCount = 0;
  MftEntry* entries = nullptr;  // calloc'ed, entryCount elements
  int64_t maxLcn = 0;
  std::unique_ptr<kv::allocfixeddata> arena;
  std::unique_ptr<DirTotalsTable> dirTotals;  // of the directories; null until built
  // Records the load could not read, which the catalogue misses: read errors (a
  // bad sector, an image cut short), damaged records in use, and records of $MFT
  // that no readable part of its run list maps (a damaged extension record of
  // $MFT). 0 after a complete load.
  uint32_t unreadRecords = 0;
  // Directories whose path was cut at the depth or length limit (kMaxPathDepth
  // levels, kMaxPathLength code units) and placed directly under the root.
  uint32_t cutPaths = 0;
  // Loaded with the records not in use (LoadOptions::readDeleted): the sequence
  // number of every record read, by record number (null otherwise), and the index
  // of the virtual folder of orphaned deleted records (0: none; then entryCount
  // counts it).
  std::unique_ptr<uint16_t[]> sequences;
  uint32_t orphanFolder = 0;
  // The entries' shared field holds directory paths (set by the check after the
  // linking), not attribute lists.
  bool holdsPaths = false;
  // The batch run: the record that was dumped (the highest in use at or below
  // the one asked for), -1 when none.
  int64_t dumpedRecord = -1;
  // FILETIME (UTC) at which the volume's reading began; a catalogue opened from a
  // saved scan keeps the time of the scan it was saved from.
  uint64_t scanTime = 0;
  // Set when the catalogue was opened from a saved scan file (volumeName then names
  // the file): where it came from. Null for a volume read from its device.
  std::unique_ptr<SavedScanOrigin> savedScan;
  double readTime = 0, readSleepTime = 0, processTime = 0, processSleepTime = 0, modifyTime = 0, totalTime = 0;

  bool inUse() const { return !volumeName.empty(); }
  uint32_t bytesPerCluster() const { return ntfsData.BytesPerCluster; }
};

inline constexpr int kVolumeSlots = 32;
// The slot table; slotIndex set by initVolumeSlots.
VolumeInfo* volumeSlots();
void initVolumeSlots();

// Zero-filled entry table of count entries; null when it cannot be allocated.
MftEntry* allocEntries(uint32_t count);

// Appends sub-entries to owner's array, creating it when absent with room for just
// these, and doubling its room when full (an array that grows while records are
// linked usually grows again). False when the arena has no memory left: owner is
// then unchanged.
bool appendSubEntries(MftEntry& owner, std::span<const MftEntry> subs, kv::allocfixeddata& arena);
inline bool appendSubEntry(MftEntry& owner, const MftEntry& sub, kv::allocfixeddata& arena) {
  return appendSubEntries(owner, std::span<const MftEntry>(&sub, 1), arena);
}

// Release.
void freeVolumeInfo(VolumeInfo& slot);
void freeMFT1(VolumeInfo& slot);
void freeMFT(VolumeInfo* slots);

// Set by the load controller when the user stops; read by every phase.
extern std::atomic<bool> stopRequested;

}  // namespace zv
