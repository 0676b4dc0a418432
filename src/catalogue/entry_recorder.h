// The walk's recorder: turns what the attribute walk finds into the record's
// catalogue entry (directory flag, size, modification time, names and parent,
// runs of the unnamed $DATA, attribute-list references, a sub-entry per stream
// and per hard link). Names and runs go into the slot's arena.
#pragma once
#include <vector>

#include "catalogue/store.h"
#include "ntfs/walker.h"

namespace zv {

class EntryRecorder final : public WalkRecorder {
 public:
  // arena may be null: names, runs, references and sub-entries are then not kept.
  // refs and subs are scratch arrays of the caller, kept across records.
  EntryRecorder(MftEntry& entry, uint32_t recordNumber, kv::allocfixeddata* arena, std::vector<AttrListRef>& refs,
                std::vector<MftEntry>& subs)
      : e_(entry), number_(recordNumber), arena_(arena), refs_(refs), subs_(subs) {
    subs_.clear();
  }

  void attributeStart() override;
  void directory() override;
  void nonResidentDataSize(uint64_t size) override;
  void residentDataSize(uint64_t size) override;
  void modifiedTime(uint64_t filetime) override;
  void fileName(const FileNameValue& name) override;
  void attributeListEntry(const ntfs::AttrListEntry& entry) override;
  void attributeListCut() override { e_.marks |= MARK_LIST_CUT; }
  void runs(const ntfs::AttributeView& a, size_t attrOffset, WalkState state, bool hasPendingName,
            std::u16string_view pendingName, uint64_t size, std::span<const WalkRun> runs,
            uint32_t clusterTotal) override;
  void namedWithoutRuns(const ntfs::AttributeView& a, std::u16string_view name, uint64_t size) override;
  void attributeEnd() override;
  // After the walk: the record's sub-entries go to the entry, in one arena piece.
  void finish();

 private:
  void makeSubEntry(std::u16string_view name, uint64_t size, const ClusterRun* runs, uint32_t clusters);

  MftEntry& e_;
  uint32_t number_;
  kv::allocfixeddata* arena_;
  std::vector<AttrListRef>& refs_;  // of the attribute being walked
  std::vector<MftEntry>& subs_;     // of the record, until finish()
};

}  // namespace zv
