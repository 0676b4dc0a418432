// A small in-memory catalogue for the linking, path and dump tests: one slot with
// a zero-filled entry table and an arena, filled by hand.
#pragma once
#include "support/log_capture.h"
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/store.h"
#include "kvlib/debuglog.h"

namespace zvtest {

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// Copies pairs up to the kRunEnd terminator, which is left out. A null pointer and a list holding
// only the terminator both give an empty result, so a test that cares must check the pointer
// itself.
inline Runs runsOf(const zv::ClusterRun* runs) {
  Runs out;
  if (runs)
    for (size_t k = 0; runs[k].lcn != zv::kRunEnd; ++k) out.emplace_back(runs[k].lcn, runs[k].length);
  return out;
}

struct Ref {
  int32_t record;
  uint16_t type;
  const char16_t* name = nullptr;
};

class TestVolume {
 public:
  // Entries start zeroed, so baseRecord is 0, a valid record number, until file(), extension() or
  // the test sets it.
  explicit TestVolume(uint32_t count, std::string volumeName = "/dev/zvtest") {
    slot.volumeName = std::move(volumeName);
    slot.entryCount = count;
    slot.entries = zv::allocEntries(count);
    slot.arena = std::make_unique<kv::allocfixeddata>(4096);
  }
  ~TestVolume() { zv::freeMFT1(slot); }
  // The destructor frees what the slot holds, so a copy would free the same entries twice.
  TestVolume(const TestVolume&) = delete;
  TestVolume& operator=(const TestVolume&) = delete;

  zv::MftEntry& operator[](uint32_t i) { return slot.entries[i]; }

  const char16_t* str(std::u16string_view s) { return slot.arena->allocFixedString(s); }

  // Empty input still yields a non-null list with just the terminator.
  const zv::ClusterRun* runs(const Runs& r) {
    std::vector<zv::ClusterRun> v;
    for (auto [lcn, len] : r) v.push_back({lcn, len});
    v.push_back({zv::kRunEnd, 0});
    return static_cast<const zv::ClusterRun*>(slot.arena->allocFixedData(v.data(), v.size() * sizeof(v[0])));
  }

  const zv::AttrListRef* refs(std::initializer_list<Ref> list) {
    std::vector<zv::AttrListRef> v;
    for (const Ref& r : list) v.push_back({r.record, r.type, r.name ? str(r.name) : nullptr});
    // Record -1 ends the list, so a test reference must not use -1 itself; other negative numbers
    // can stand for bad references.
    v.push_back({-1, 0, nullptr});
    return static_cast<const zv::AttrListRef*>(slot.arena->allocFixedData(v.data(), v.size() * sizeof(v[0])));
  }

  // A named record; baseRecord -1 unless given.
  zv::MftEntry& file(uint32_t i, std::u16string_view name, uint32_t parent, int32_t base = -1) {
    zv::MftEntry& e = slot.entries[i];
    e.name = str(name);
    e.parentRecord = parent;
    e.baseRecord = base;
    return e;
  }
  zv::MftEntry& dir(uint32_t i, std::u16string_view name, uint32_t parent) {
    zv::MftEntry& e = file(i, name, parent);
    e.flags |= zv::ENTRY_DIRECTORY;
    return e;
  }
  // An extension record of base: no name of its own.
  zv::MftEntry& extension(uint32_t i, int32_t base) {
    zv::MftEntry& e = slot.entries[i];
    e.baseRecord = base;
    return e;
  }
  zv::MftEntry& withRuns(uint32_t i, const Runs& r, uint64_t size) {
    zv::MftEntry& e = slot.entries[i];
    e.runs = runs(r);
    e.dataSize = size;
    // Reset first so that a second call replaces the count: {{100, 4}, {200, 1}} gives 5. The size
    // is stored as given, unchecked against the runs, which lets a later piece carry 0.
    e.clusterCount = 0;
    for (auto [lcn, len] : r) e.clusterCount += len;
    return e;
  }
  zv::MftEntry& stream(uint32_t owner, std::u16string_view name, const Runs& r, uint64_t size, uint8_t marks = 0) {
    zv::MftEntry s{};
    s.name = str(name);
    // No runs means null here, as for a resident stream, unlike withRuns().
    s.runs = r.empty() ? nullptr : runs(r);
    s.dataSize = size;
    for (auto [lcn, len] : r) s.clusterCount += len;
    s.marks = marks;
    s.baseRecord = int32_t(owner);
    zv::appendSubEntry(slot.entries[owner], s, *slot.arena);
    // Returns the stored entry, not the local s, so changes made by the caller reach the
    // catalogue.
    return slot.entries[owner].subEntries->back();
  }

  zv::VolumeInfo slot;
};

}  // namespace zvtest
