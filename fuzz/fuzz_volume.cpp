// A whole volume held in memory, through the volume operations: read into
// catalogue slot 0 by the chunk workers' pipeline, linked and given its paths
// (modifyMFT), its directory totals, then listed as zorvik --list does with
// search words and a sort. The last byte of the input picks the words, the sort
// column and the direction (the volume's last byte is usually 0: no words, no sort);
// the byte before it the options: bit 0 no record linking (-DM), bit 1 no run
// coalescing (-DC), bit 2 the lines of the catalogue dump (-R2, formatted here
// rather than written to result2.txt) with the trace and result files open, bit 3
// the list by extension, bit 4 the records not in use too (--deleted), bit 5 the
// word deleted: with the others.
#include <memory>

#include "catalogue/paths.h"
#include "catalogue/result2.h"
#include "catalogue/load_options.h"
#include "catalogue/store.h"
#include "filelist/list_command.h"
#include "filelist/treemap_layout.h"
#include "filelist/treemap_tree.h"
#include "fuzz_support.h"
#include "kvlib/arena.h"
#include "catalogue/runs.h"
#include "volume/process_volume.h"
#include "volume/volume_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::quietOnce();
  static const bool slotsReady = [] {
    zv::initVolumeSlots();
    return true;
  }();
  (void)slotsReady;
  static std::FILE* out = std::fopen("/dev/null", "w");
  const uint8_t control = size ? data[size - 1] : 0;
  const uint8_t switches = size > 1 ? data[size - 2] : 0;

  kv::OsError error;
  std::unique_ptr<zv::Volume> volume = zv::openVolumeOn(zv::memorySource(zvfuzz::copyOf(data, size)), error);
  if (!volume) return 0;

  zv::VolumeInfo* slots = zv::volumeSlots();
  zv::VolumeInfo& slot = slots[0];
  slot.volumeName = "F:";
  slot.devicePath = "/fuzz/volume.img";
  slot.arena = std::make_unique<kv::allocfixeddata>(kv::allocfixeddata::kDefaultBlockSize);
  zv::LoadOptions options;
  options.joinRecords = !(switches & 1);
  options.joinClusters = !(switches & 2);
  options.readDeleted = (switches & 0x10) != 0;
  const bool dumpLines = (switches & 4) != 0;
  zvfuzz::traceFiles(dumpLines);
  if (zv::ProcessVolumeOn(slot, std::move(volume), options)) {
    zv::modifyMFT(slot, options);
    zv::calcUsedCluster(slots);
    if (dumpLines)
      for (uint32_t i = 0; i < slot.entryCount; ++i) (void)zv::result2Line(slot, i);
    static const char16_t* const kNames[] = {u"",      u"txt", u"\"small\" -link", u"FO",
                                             u"a b c", u"-",   u"\u65e5",          u"\"\""};
    static const char16_t* const kDirs[] = {u"", u"folder", u"\\", u"-x"};
    zv::ListCommand cmd;
    cmd.name = kNames[control & 7];
    if (switches & 0x20) cmd.name += u" deleted:";
    cmd.dir = kDirs[(control >> 3) & 3];
    cmd.sortColumn = (control >> 5) == 0 ? -1 : int((control >> 5) * 2 - 1) % 13;  // -1, 1, 3 .. 11, 0
    cmd.direction = control & 0x10 ? 1 : 0;
    cmd.dirsOnly = (control & 0x87) == 0x81;
    cmd.usageByExtension = (switches & 8) != 0;
    std::string why;
    (void)zv::runListCommand(cmd, slots, out, why);
    // The treemap of the volume's root and of its first directories: the tree
    // from the parents and totals, the layout, and the lookup under a pixel.
    for (int64_t dir : {int64_t(-1), int64_t(5), int64_t(16 + (control & 15))}) {
      const zv::CatalogueMap map = zv::buildCatalogueMap(slots, dir < 0 ? -1 : 0, dir);
      const std::vector<zv::MapTile> tiles = zv::layoutTreemap(map.tree, 64 + (control & 63), 48);
      (void)zv::tileAt(tiles, control & 63, 20);
      zv::ListRow row{};
      for (const zv::MapTile& t : tiles) (void)map.rowOf(t.node, row);
    }
  }
  zvfuzz::traceFiles(false);
  zv::freeMFT1(slot);
  return 0;
}
