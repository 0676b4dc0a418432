// The whole disk behind a device number, and its properties, from sysfs.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace zv {

// The sysfs folder of the whole disk that holds block device `dev` (a partition's
// parent; a device-mapper or md device with exactly one member is followed to that
// member's disk). Empty when sysfs knows no block device of that number (tmpfs,
// overlay, a network file system).
std::string wholeDiskSysfsDir(dev_t dev);

// The device number written in a sysfs block folder's "dev" file ("8:0"); -1 when
// it cannot be read.
long long sysfsDeviceNumber(const std::string& dir);

// Product text of a disk folder: device/model, preceded by device/vendor when the
// vendor is a name (not "ATA" nor a hexadecimal PCI id). Empty when neither exists.
std::string sysfsProductText(const std::string& dir);

// queue/rotational of a disk folder: true for 0 (solid-state), nullopt when it
// cannot be read.
std::optional<bool> sysfsSolidState(const std::string& dir);

}  // namespace zv
