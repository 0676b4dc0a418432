#include "app/batch_run.h"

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
  freeMFT(volumeSlots());
  return ok;
}

}  // namespace zv
