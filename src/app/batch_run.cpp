#include "app/batch_run.h"

#include <cstdio>

#include "catalogue/store.h"
#include "drives/volume_info.h"
#include "kvlib/arena.h"
#include "volume/process_volume.h"

namespace zv {

bool runBatch(const StartOptions& options) {
  VolumeInfo& slot = volumeSlots()[0];
  slot.volumeName = options.drives.front();
  slot.arena = std::make_unique<kv::allocfixeddata>(kv::allocfixeddata::kDefaultBlockSize);
  getVolumeInfo(slot);
  const bool ok = ProcessVolume(slot, options);
  // A record that is not in use (or past the end of $MFT) answers with the
  // highest one in use below it: the user is told which one that is.
  const uint32_t asked = uint32_t(options.singleRecord);
  if (slot.dumpedRecord >= 0 && uint64_t(slot.dumpedRecord) != asked)
    std::fprintf(stderr, "zorvik: record %u is not in use; decoded record %lld, the highest in use below it\n", asked,
                 static_cast<long long>(slot.dumpedRecord));
  freeMFT(volumeSlots());
  return ok;
}

}  // namespace zv
