// An $ATTRIBUTE_LIST value. Input: a control byte (bit 0 dump mode, bit 1 no
// arena), then the list.
#include <memory>

#include "fuzz_support.h"
#include "kvlib/arena.h"
#include "catalogue/entry_recorder.h"
#include "ntfs/decoders.h"

// Parses the list, displays it, then feeds its entries to a recorder for record 7, in dump mode
// too. How the parse ended goes to the display alone; the entries it yielded are recorded either
// way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zvfuzz::quietOnce();
  const uint8_t control = data[0];
  const std::vector<std::byte> bytes = zvfuzz::copyOf(data + 1, size - 1);
  kv::allocfixeddata arena(1 << 16);
  std::vector<zv::AttrListRef> refs;
  std::vector<zv::MftEntry> subs;
  const bool dump = (control & 1) != 0;
  zvfuzz::traceFiles(dump);
  std::vector<zv::ntfs::AttrListEntry> entries;
  const zv::ntfs::ListEnd end = zv::ntfs::parseAttributeList(zv::ntfs::Bytes(bytes.data(), bytes.size()), entries);
  zv::DisplayAttributeList(entries, end, dump, 7);
  zv::MftEntry entry{};
  zv::EntryRecorder recorder(entry, 7, (control & 2) ? nullptr : &arena, refs, subs);
  recorder.attributeStart();
  // Entries that name record 7 itself are skipped: from records 7, 9, 7, 12 the recorder gets 9
  // and 12.
  for (const zv::ntfs::AttrListEntry& e : entries)
    if (e.record != 7) recorder.attributeListEntry(e);
  recorder.attributeEnd();
  zvfuzz::traceFiles(false);
  return 0;
}
