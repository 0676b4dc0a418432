// Attribute values handed to their decoders. Input: a selector byte (low 3 bits
// the decoder, bit 3 dump mode, bit 4 addresses in the hex dumps), then the value.
#include <memory>
#include <optional>
#include <vector>

#include "catalogue/entry_recorder.h"
#include "catalogue/store.h"
#include "fuzz_support.h"
#include "kvlib/arena.h"
#include "ntfs/decoders.h"

// Runs one decoder on the value, picked by the selector byte. Outside dump mode a recorder bound
// to entry 3 of a small table also takes the results of cases 0 and 1. Table, arena and recorder
// are built anew for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zvfuzz::quietOnce();
  const uint8_t selector = data[0];
  const std::vector<std::byte> bytes = zvfuzz::copyOf(data + 1, size - 1);
  const zv::ntfs::Bytes value(bytes.data(), bytes.size());
  const bool dump = (selector & 8) != 0;
  // A global, so it is set on each call; otherwise the previous input's choice would still hold.
  kv::dumpShowAddress = (selector & 16) != 0;

  zv::VolumeInfo slot;
  slot.arena = std::make_unique<kv::allocfixeddata>(1 << 16);
  slot.entryCount = 8;
  slot.entries = zv::allocEntries(slot.entryCount);
  // Null in dump mode, which leaves the recorder empty: selector 9 (8 + 1) displays a file name,
  // selector 1 also records it.
  zv::MftEntry* entry = dump ? nullptr : &slot.entries[3];
  std::vector<zv::AttrListRef> refs;
  std::vector<zv::MftEntry> subs;
  std::optional<zv::EntryRecorder> recorder;
  if (entry) recorder.emplace(*entry, 3, slot.arena.get(), refs, subs);
  zvfuzz::traceFiles(true);
  switch (selector & 7) {
    case 0:
      zv::DisplayStandardInformationAttribute(value, dump);
      // The read takes 8 bytes from kModified, so a shorter value is displayed but records no
      // time.
      if (entry && value.size() >= zv::ntfs::stdinfo::kModified + 8)
        recorder->modifiedTime(zv::ntfs::readLe<uint64_t>(value, zv::ntfs::stdinfo::kModified));
      break;
    case 1: {
      zv::FileNameValue name;
      // A failed decode leaves just the switch; the steps after it still run.
      if (!zv::decodeFileName(value, 3, name)) break;
      zv::DisplayFileNameAttribute(value, name, dump);
      if (entry) recorder->fileName(name);
      break;
    }
    case 2: zv::DisplayVolumeattribute(value, dump); break;
    case 3: zv::DisplayVolumeInformationAttribute(value, dump); break;
    case 4: zv::DisplayIndexRootAttribute(value, dump); break;
    case 5: zv::DisplayBitmapAttribute(value, dump); break;
    case 6: zv::DisplayLOGGED_UTILITY_STREAM(value, dump); break;
    case 7: zv::DisplayReparsePoint(value, dump); break;
  }
  // Comes before freeMFT1, since the recorder's entry belongs to the slot's table.
  if (recorder) recorder->finish();
  zvfuzz::traceFiles(false);
  zv::freeMFT1(slot);
  return 0;
}
