/*
 * Recognises drive strings that name a saved scan, trying the whole string before splitting off a
 * suffix.
 */
#include "volume/saved_scan_drive.h"

#include "catalogue/saved_scan.h"
#include "volume/volume_access.h"

namespace zv {

bool savedScanDrive(const std::string& drive, std::string& path, uint32_t& index) {
  if (isSavedScanFile(drive)) {
    path = drive;
    index = 0;
    return true;
  }
  uint32_t number = 0;
  if (!splitPartitionSuffix(drive, path, number) || !isSavedScanFile(path)) return false;
  // The suffix counts from 1: "@3" gives index 2.
  index = number - 1;
  return true;
}

}  // namespace zv
