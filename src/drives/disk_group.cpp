#include "drives/disk_group.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <fstream>

#include "kvlib/debuglog.h"
#include "kvlib/profiler.h"
#include "volume/shadow_copies.h"
#include "volume/sysfs.h"
#include "volume/volume_access.h"

namespace zv {

namespace {

// Loop devices over files on loop devices are followed at most this deep, so a
// loop whose file lies on itself cannot recurse for ever.
constexpr int kMaxStacking = 8;

int64_t diskOfDevice(dev_t dev, int depth);

// The disk that holds a regular file or directory: the device of its file system.
int64_t diskOfFile(const std::string& path, int depth) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return diskOfDevice(S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev, depth);
}

int64_t diskOfDevice(dev_t dev, int depth) {
  if (depth > kMaxStacking) return -1;
  const std::string dir = wholeDiskSysfsDir(dev);
  if (dir.empty()) return -1;  // no block device behind it (tmpfs, overlay, a FUSE mount)
  // A loop device reads its backing file, so it lies on the disk of that file.
  std::ifstream in(dir + "/loop/backing_file");
  std::string backing;
  if (std::getline(in, backing) && !backing.empty()) {
    const int64_t below = diskOfFile(backing, depth + 1);
    if (below >= 0) return below;
  }
  return sysfsDeviceNumber(dir);
}

}  // namespace

int64_t wholeDiskNumber(const std::string& driveString) {
  if (driveString.empty()) return -1;
  // "image@N" names partition N of an image, "DRIVE#vssK" a snapshot of a volume:
  // the image or device is what lies on a disk.
  return diskOfFile(driveFile(driveString), 0);
}

int32_t unitNumberOfDisk(int64_t deviceNumber, int slotIndex) {
  if (deviceNumber < 0 || deviceNumber > INT32_MAX) return unknownUnitNumber(slotIndex);
  // Device numbers of major 3 (old IDE disks) fall into 1000..1031; lift them above
  // every number a 32-bit makedev of a real disk reaches in practice.
  if (deviceNumber >= unknownUnitNumber(0) && deviceNumber < unknownUnitNumber(kVolumeSlots))
    return int32_t(deviceNumber + 0x40000000);
  return int32_t(deviceNumber);
}

void makeUnitNumber(VolumeInfo* slots, const DiskResolver& resolver) {
  ZV_PROFILE("makeUnitNumber");
  for (int i = 0; i < kVolumeSlots; ++i) slots[i].unitNumber = unknownUnitNumber(i);
  for (int i = 0; i < kVolumeSlots && slots[i].inUse(); ++i) {
    const std::string& name = slots[i].devicePath.empty() ? slots[i].volumeName : slots[i].devicePath;
    const int64_t disk = resolver ? resolver(name) : wholeDiskNumber(name);
    if (disk < 0) {
      ZV_DLOG("%s -> no disk ", name);
      continue;
    }
    slots[i].unitNumber = unitNumberOfDisk(disk, i);
    ZV_DLOG("dev %s-> %d:%d %d\n", name, int(major(dev_t(disk))), int(minor(dev_t(disk))), int(slots[i].unitNumber));
  }
}

}  // namespace zv
