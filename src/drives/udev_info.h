// What the udev database knows about a block device, read without opening the
// device (libudev): the file system that blkid found there, its label and UUID,
// and the device's size. The drive list shows a device that the user may not open
// with these.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

struct UdevVolume {
  std::string fsType;      // ID_FS_TYPE ("ntfs"), empty when udev probed nothing
  std::string label;       // ID_FS_LABEL_ENC with its escapes undone
  std::string uuid;        // ID_FS_UUID; for NTFS the 64-bit serial in hexadecimal
  uint64_t sizeBytes = 0;  // sysfs size in 512-byte units, as bytes
};

// Null when udev has no record of the device (no udev daemon, or not processed yet).
std::optional<UdevVolume> udevVolumeInfo(dev_t device);

// Undoes udev's "\xNN" escapes (ID_FS_LABEL_ENC); other text passes unchanged.
std::string decodeUdevEscapes(std::string_view encoded);

// The serial of an NTFS volume from its udev UUID (up to 16 hexadecimal digits);
// null when the text is not one.
std::optional<uint64_t> ntfsSerialFromUuid(std::string_view uuid);

}  // namespace zv
