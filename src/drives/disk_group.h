// Physical disk grouping: which whole disk a volume lies on, so that two volumes of
// one disk are never read at the same time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "catalogue/store.h"

namespace zv {

// Device number (makedev) of the whole disk behind a drive string, -1 when unknown.
// A block device is followed to its whole disk through sysfs: a partition to its
// parent, a mapped device with one member to that member's disk, a loop device to
// the disk that holds its backing file. A regular file (an image, "image@N")
// reports the disk that holds its file system; a file system without a block device
// (tmpfs, overlay) gives -1.
int64_t wholeDiskNumber(const std::string& driveString);

// Unit number of a slot whose disk is unknown: never equal to any other slot's.
inline int32_t unknownUnitNumber(int slotIndex) { return 1000 + slotIndex; }

// Turns a whole-disk device number into a unit number that cannot collide with
// the unknown numbers 1000..1031 (a device number in that range is moved out of it).
int32_t unitNumberOfDisk(int64_t deviceNumber, int slotIndex);

using DiskResolver = std::function<int64_t(const std::string& driveString)>;

// Sets unitNumber of all 32 slots: 1000 + index, then for each used slot (up to the
// first unused one) the unit of its whole disk when the resolver knows it. Runs
// before any worker starts. The resolver defaults to wholeDiskNumber.
void makeUnitNumber(VolumeInfo* slots, const DiskResolver& resolver = {});

}  // namespace zv
