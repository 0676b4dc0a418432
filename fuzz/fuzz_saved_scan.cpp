// A saved scan file in memory: its summary (header, section table, every volume's
// description), then each of its first four volumes loaded into a catalogue slot
// and listed as zorvik --list lists them, with search words and a sort. Inputs of
// even length are resealed first (size field and checksums made good again), so
// that mutations reach the structure behind the checksums; odd lengths are read as
// they are. The last byte picks the words, the sort column and the direction.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "catalogue/saved_scan.h"
#include "catalogue/store.h"
#include "filelist/list_command.h"
#include "fuzz_support.h"
#include "kvlib/arena.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::quietOnce();
  static const bool slotsReady = [] {
    zv::initVolumeSlots();
    return true;
  }();
  (void)slotsReady;
  static std::FILE* out = std::fopen("/dev/null", "w");
  const uint8_t control = size ? data[size - 1] : 0;

  // An exact-size copy, so that AddressSanitizer sees a read one byte past it.
  std::vector<uint8_t> bytes(data, data + size);
  if (size % 2 == 0) zv::resealScanFile(bytes);

  zv::SavedScanSummary summary;
  std::string error;
  (void)zv::readSavedScanSummary(bytes, summary, error);
  zv::VolumeInfo* slots = zv::volumeSlots();
  int loaded = 0;
  for (uint32_t v = 0; v < 4; ++v) {
    zv::VolumeInfo& slot = slots[loaded];
    slot.volumeName = "/fuzz/scan.zvscan";
    slot.arena = std::make_unique<kv::allocfixeddata>(kv::allocfixeddata::kDefaultBlockSize);
    if (zv::loadSavedScan(bytes, v, slot, error)) {
      ++loaded;
    } else {
      zv::freeMFT1(slot);
      if (v >= summary.volumes.size()) break;
    }
  }
  if (loaded) {
    static const char16_t* const kNames[] = {u"",      u"txt", u"\"small\" -link", u"FO",
                                             u"a b c", u"-",   u"\u65e5",          u"\"\""};
    static const char16_t* const kDirs[] = {u"", u"folder", u"\\", u"-x"};
    zv::ListCommand cmd;
    cmd.name = kNames[control & 7];
    cmd.dir = kDirs[(control >> 3) & 3];
    cmd.sortColumn = (control >> 5) == 0 ? -1 : int((control >> 5) * 2 - 1) % 13;  // -1, 1, 3 .. 11, 0
    cmd.direction = control & 0x10 ? 1 : 0;
    cmd.dirsOnly = (control & 0x87) == 0x81;
    std::string why;
    (void)zv::runListCommand(cmd, slots, out, why);
  }
  zv::freeMFT(slots);
  return 0;
}
