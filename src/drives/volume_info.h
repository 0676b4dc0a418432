// The device path of a slot and the list of the drives loaded last.
#pragma once
#include <string>
#include <vector>

#include "catalogue/store.h"

namespace zv {

// devicePath := the path that is opened. On Linux a drive string already is that
// path (a device, an image, "image@N"); a drive letter is kept as it is and fails
// to open later.
void getVolumeInfo(VolumeInfo& slot);

void setLoadedDrives(const std::vector<std::string>* drives);
std::vector<std::string> getLoadedDrives();

}  // namespace zv
