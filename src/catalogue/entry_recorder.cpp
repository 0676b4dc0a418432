#include "catalogue/entry_recorder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "kvlib/debuglog.h"
#include "kvlib/printf.h"

namespace zv {

namespace {

// Room for a stream name (at most 255 units) with a type suffix after it.
constexpr size_t kMaxSuffixUnits = 32;
constexpr size_t kStreamNameRoom = 255 + kMaxSuffixUnits;

// Writes attributeTypeName, or "?%02X?" with the type code when the table has
// none, as UTF-16 to out (room for kMaxSuffixUnits); returns the units written.
// The names are ASCII.
size_t writeTypeSuffix(uint32_t type, char16_t* out) {
  const char* name = attributeTypeName(type);
  const std::string unknown = name ? std::string() : fmt::sprintf("?%02X?", type);  // at most 10 characters
  if (!name) name = unknown.c_str();
  size_t n = 0;
  for (; name[n] && n < kMaxSuffixUnits; ++n) out[n] = char16_t(uint8_t(name[n]));
  return n;
}

// The name of a stream: its own name, with the type's suffix unless it is a $DATA.
std::u16string_view streamName(std::u16string_view name, uint32_t type, char16_t (&room)[kStreamNameRoom]) {
  std::copy(name.begin(), name.end(), room);
  size_t units = name.size();
  if (type != ntfs::kAtData) units += writeTypeSuffix(type, room + units);
  return {room, units};
}

// Copies count UTF-16 units from possibly unaligned bytes straight into the arena,
// with a terminating zero, as allocFixedString would from a string; null when the
// arena has no memory left.
const char16_t* arenaName(kv::allocfixeddata& arena, ntfs::Bytes b, size_t count) {
  char16_t* p = arena.allocStringRoom(count);
  if (!p) return nullptr;
  if (count) std::memcpy(p, b.data(), count * 2);
  p[count] = u'\0';
  return p;
}

}  // namespace

void EntryRecorder::attributeStart() { refs_.clear(); }

void EntryRecorder::directory() { e_.flags |= ENTRY_DIRECTORY; }

void EntryRecorder::nonResidentDataSize(uint64_t size) {
  if (e_.dataSize != 0 && e_.dataSize != size && size != 0)
    ZV_DLOG("%d: oldsize=%llu -> %llu ", int32_t(number_), (unsigned long long)e_.dataSize, (unsigned long long)size);
  e_.dataSize = size;
}

void EntryRecorder::residentDataSize(uint64_t size) {
  if (e_.dataSize != 0)
    ZV_DLOG("%d: oldsize=%llu -> %llu ", int32_t(number_), (unsigned long long)e_.dataSize, (unsigned long long)size);
  e_.dataSize = size;
}

void EntryRecorder::modifiedTime(uint64_t filetime) { e_.modifiedTime = filetime; }

void EntryRecorder::fileName(const FileNameValue& fn) {
  if (fn.nameSpace == 2) {
    // A DOS short name only fixes the parent when no other name came first; the
    // short name itself is not kept.
    if (e_.parentRecord == 0) {
      e_.parentRecord = uint32_t(fn.parent);
      e_.parentSequence = fn.parentSequence;
    }
    return;
  }
  if (fn.nameSpace > 3 || !arena_) return;
  const char16_t* name = arenaName(*arena_, fn.name, fn.nameLength);
  if (!e_.name) {
    e_.name = name;
    e_.parentRecord = uint32_t(fn.parent);
    e_.parentSequence = fn.parentSequence;
    return;
  }
  // A further name of the same file: a hard link.
  MftEntry link{};
  link.name = name;
  link.parentRecord = uint32_t(fn.parent);
  link.parentSequence = fn.parentSequence;
  link.baseRecord = e_.baseRecord == kBaseRecordMark ? int32_t(number_) : e_.baseRecord;
  link.runs = e_.runs;
  link.dataSize = e_.dataSize;
  link.attrList = nullptr;
  link.marks = MARK_HARDLINK;
  subs_.push_back(link);
}

void EntryRecorder::attributeListEntry(const ntfs::AttrListEntry& entry) {
  const char16_t* kept = nullptr;
  if (entry.nameLength && arena_) kept = arenaName(*arena_, entry.bytes.subspan(entry.nameOffset), entry.nameLength);
  if (uint32_t(entry.record) != 0)
    refs_.push_back(AttrListRef{int32_t(uint32_t(entry.record)), uint16_t(entry.type), kept});
}

void EntryRecorder::makeSubEntry(std::u16string_view name, uint64_t size, const ClusterRun* runs, uint32_t clusters) {
  MftEntry sub{};
  sub.name = arena_->allocFixedString(name);
  sub.parentRecord = e_.parentRecord;
  sub.parentSequence = e_.parentSequence;
  sub.baseRecord = e_.baseRecord == kBaseRecordMark ? int32_t(number_) : e_.baseRecord;
  sub.runs = runs;
  sub.clusterCount = clusters;
  sub.dataSize = size;
  sub.attrList = nullptr;
  sub.marks = 0;
  subs_.push_back(sub);
}

void EntryRecorder::runs(const ntfs::AttributeView& a, size_t attrOffset, WalkState state, bool hasPendingName,
                         std::u16string_view pendingName, uint64_t size, std::span<const WalkRun> runs,
                         uint32_t clusterTotal) {
  if (!arena_) return;
  // The runs and their end element, written straight into the arena.
  auto arenaRuns = [&]() -> const ClusterRun* {
    auto* out = static_cast<ClusterRun*>(arena_->allocRaw((runs.size() + 1) * sizeof(ClusterRun)));
    if (!out) return nullptr;
    for (size_t k = 0; k < runs.size(); ++k) out[k] = ClusterRun{uint32_t(runs[k].start), uint32_t(runs[k].length)};
    out[runs.size()] = ClusterRun{kRunEnd, 0};
    return out;
  };
  char16_t room[kStreamNameRoom];
  if (state == WalkState::Primary) {
    if (e_.runs) {
      ZV_DLOG("(mft=%d type=%d)\n", int32_t(number_), 1);
    } else {
      e_.runs = arenaRuns();
      e_.clusterCount = clusterTotal;
    }
  } else if (state == WalkState::Named && hasPendingName) {
    makeSubEntry(streamName(pendingName, a.type, room), size, arenaRuns(), clusterTotal);
  } else {
    // The initial state; or the named state left over from an earlier named
    // attribute, which leaves this unnamed one nothing but its type to be called by.
    if (state == WalkState::Named)
      ZV_DLOG("%u: unnamed attribute 0x%x after a named one at offset %u, named by its type", number_, a.type,
              unsigned(attrOffset));
    makeSubEntry(std::u16string_view(room, writeTypeSuffix(a.type, room)), size, arenaRuns(), clusterTotal);
  }
}

void EntryRecorder::namedWithoutRuns(const ntfs::AttributeView& a, std::u16string_view name, uint64_t size) {
  if (!arena_) return;
  char16_t room[kStreamNameRoom];
  makeSubEntry(streamName(name, a.type, room), size, nullptr, 0);
}

void EntryRecorder::finish() {
  if (subs_.empty() || !arena_) return;
  if (!appendSubEntries(e_, subs_, *arena_)) ZV_DLOG("%u: no memory for %zu sub-entries", number_, subs_.size());
  subs_.clear();
}

void EntryRecorder::attributeEnd() {
  if (refs_.empty()) return;
  refs_.push_back(AttrListRef{-1, 0, nullptr});
  if (arena_)
    e_.attrList = static_cast<const AttrListRef*>(
        arena_->allocFixedData(refs_.data(), refs_.size() * sizeof(AttrListRef)));
}

}  // namespace zv
