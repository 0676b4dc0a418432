/*
 * Copies a slot's volume name to its device path, and keeps one process-wide list of drives behind
 * a mutex.
 */
#include "drives/volume_info.h"

#include <mutex>

namespace zv {

namespace {
std::mutex loadedMutex;
std::vector<std::string>& loaded() {
  static std::vector<std::string> list;
  return list;
}
}  // namespace

void getVolumeInfo(VolumeInfo& slot) { slot.devicePath = slot.volumeName; }

// A null pointer just empties the list.
void setLoadedDrives(const std::vector<std::string>* drives) {
  std::lock_guard lock(loadedMutex);
  loaded().clear();
  if (drives) loaded() = *drives;
}

std::vector<std::string> getLoadedDrives() {
  std::lock_guard lock(loadedMutex);
  return loaded();
}

}  // namespace zv
