// Small hand-made catalogues for the file list tests: up to 32 slots, each with a
// root (record 5) whose path is "\", directories with their paths, files, hard
// links and streams; and a list view that records what the list logic asks of it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/store.h"
#include "filelist/cell_text.h"
#include "filelist/file_list_state.h"
#include "filelist/list_filter.h"
#include "kvlib/ui/list_control.h"
#include "kvlib/text.h"

namespace zvtest {

class Catalogue {
 public:
  Catalogue() : slots(new zv::VolumeInfo[zv::kVolumeSlots]) {
    for (int i = 0; i < zv::kVolumeSlots; ++i) slots[i].slotIndex = i;
  }
  // Every slot used, also past a gap (freeMFT stops at the first empty slot).
  ~Catalogue() {
    for (int i = 0; i < zv::kVolumeSlots; ++i)
      if (slots[i].inUse()) zv::freeMFT1(slots[i]);
  }
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // A volume in slot v with count records and a root; clusters of bpc bytes.
  zv::VolumeInfo& volume(int v, uint32_t count, std::string name = "/dev/test", uint32_t bpc = 4096,
                         bool totals = true) {
    zv::VolumeInfo& s = slots[v];
    s.volumeName = std::move(name);
    s.entryCount = count;
    s.entries = zv::allocEntries(count);
    s.arena = std::make_unique<kv::allocfixeddata>(1 << 16);
    s.ntfsData.BytesPerCluster = bpc;
    s.holdsPaths = true;  // a completed catalogue
    if (totals) {
      s.dirTotals = std::make_unique<zv::DirTotalsTable>(count);
      s.dirTotals->finish();
    }
    zv::MftEntry& root = s.entries[zv::kRootRecord];
    root.name = str(v, u".");
    root.dirPath = str(v, u"\\");
    root.parentRecord = zv::kRootRecord;
    root.flags = zv::ENTRY_DIRECTORY;
    root.baseRecord = -1;
    return s;
  }

  const char16_t* str(int v, std::u16string_view s) { return slots[v].arena->allocFixedString(s); }

  // The totals of record r of slot v (a volume made with totals), given a place in
  // the table first: the table is rebuilt with the places it had and r's.
  zv::DirTotals& totals(int v, uint32_t r) {
    zv::VolumeInfo& s = slots[v];
    if (zv::DirTotals* t = s.dirTotals->find(r)) return *t;
    auto table = std::make_unique<zv::DirTotalsTable>(s.entryCount);
    for (uint32_t i = 0; i < s.entryCount; ++i)
      if (i == r || s.dirTotals->find(i)) table->mark(i);
    table->finish();
    for (uint32_t i = 0; i < s.entryCount; ++i)
      if (const zv::DirTotals* old = s.dirTotals->find(i)) *table->find(i) = *old;
    s.dirTotals = std::move(table);
    return *s.dirTotals->find(r);
  }

  zv::MftEntry& file(int v, uint32_t i, std::u16string_view name, uint32_t parent, uint64_t size = 0,
                     uint32_t clusters = 0, uint64_t time = 0) {
    zv::MftEntry& e = slots[v].entries[i];
    e.name = str(v, name);
    e.parentRecord = parent;
    e.baseRecord = -1;
    e.dataSize = size;
    e.clusterCount = clusters;
    e.modifiedTime = time;
    return e;
  }
  zv::MftEntry& dir(int v, uint32_t i, std::u16string_view name, uint32_t parent) {
    zv::MftEntry& e = file(v, i, name, parent);
    e.flags = zv::ENTRY_DIRECTORY;
    std::u16string path = slots[v].entries[parent].dirPath;
    if (path != u"\\") path += u"\\";
    path += name;
    e.dirPath = str(v, path);
    return e;
  }
  zv::MftEntry& stream(int v, uint32_t owner, std::u16string_view name, uint64_t size = 0, uint32_t clusters = 0) {
    zv::MftEntry s{};
    s.name = name.data() ? str(v, name) : nullptr;
    s.dataSize = size;
    s.clusterCount = clusters;
    s.baseRecord = int32_t(owner);
    zv::appendSubEntry(slots[v].entries[owner], s, *slots[v].arena);
    return slots[v].entries[owner].subEntries->back();
  }
  // A further name of owner in directory parent; it carries the owner's time, size
  // and clusters as the completion copies them.
  zv::MftEntry& link(int v, uint32_t owner, std::u16string_view name, uint32_t parent) {
    const zv::MftEntry& o = slots[v].entries[owner];
    zv::MftEntry s{};
    s.name = str(v, name);
    s.parentRecord = parent;
    s.marks = zv::MARK_HARDLINK;
    s.dataSize = o.dataSize;
    s.clusterCount = o.clusterCount;
    s.modifiedTime = o.modifiedTime;
    s.baseRecord = int32_t(owner);
    zv::appendSubEntry(slots[v].entries[owner], s, *slots[v].arena);
    return slots[v].entries[owner].subEntries->back();
  }

  zv::VolumeInfo* get() { return slots.get(); }
  std::unique_ptr<zv::VolumeInfo[]> slots;
};

// A list view that counts what it is asked and reports a key press on the
// keyPressAt-th check (1-based; 0 never). Its clock advances 51 ms per reading, so
// every check point is past the 50 ms pause.
class RecordingView : public zv::ListView {
 public:
  void setItemCount(size_t count) override { itemCount = count; }
  void invalidate() override { ++invalidations; }
  int64_t focusedRow() const override { return focused; }
  void setFocusedRow(int64_t row) override { focused = row; }
  void ensureVisible(int64_t) override {}
  bool pendingKeystroke(int& key) override {
    ++checks;
    if (keyPressAt && checks >= keyPressAt) {
      key = 0x41;
      return true;
    }
    return false;
  }
  uint64_t tickMs() override { return clock += 51; }

  size_t itemCount = 0;
  int invalidations = 0;
  int64_t focused = -1;
  int checks = 0;
  int keyPressAt = 0;
  uint64_t clock = 0;
};

// The rows as "slot:record:sub" texts (sub -1 for the entry).
inline std::vector<std::string> rowIds(const zv::FileList& list) {
  std::vector<std::string> out;
  for (const zv::ListRow& r : list.rows)
    out.push_back(std::to_string(r.slot) + ":" + std::to_string(r.record) + ":" +
                  (r.sub == zv::SUB_NONE ? std::string("-1") : std::to_string(r.sub)));
  return out;
}

// The UTF-8 text of a cell.
inline std::string cell(const zv::ListRow& row, int column, const zv::VolumeInfo* slots) {
  char16_t buf[zv::kCellBufferSize];
  return kv::toUtf8(zv::cellText(row, column, slots, buf, zv::kCellBufferSize));
}

// The file-name cells of the list, in order.
inline std::vector<std::string> names(const zv::FileList& list, const zv::VolumeInfo* slots) {
  std::vector<std::string> out;
  for (const zv::ListRow& r : list.rows) out.push_back(cell(r, 4, slots));
  return out;
}

}  // namespace zvtest
