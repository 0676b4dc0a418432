// The NTFS volumes of the machine: block devices from /sys/class/block (whole
// disks, partitions and loop devices) whose boot sector says NTFS, with what the
// columns of the drive list show (drives/drive_columns.h).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "volume/mountinfo.h"
#include "volume/volume_access.h"

namespace zv {

// One row of the drive list, columns in display order.
struct DriveRow {
  std::string driveName;    // mount point when mounted, else empty
  std::string label;        // $Volume's $VOLUME_NAME
  std::string fileSystem;   // always "NTFS"
  uint64_t totalBytes = 0;  // from the boot sector
  uint64_t freeBytes = 0;   // statvfs when mounted (all free blocks), else $Bitmap
  std::string serial;       // low 32 bits of the boot sector's serial, "%04X-%04X"
  std::string productId;    // model (and vendor) of the disk, or empty
  std::string note;         // "SSD" for a solid-state disk, else empty
  std::string volumeName;   // the device path
  // False for a device this user may not open (and udisks2 would not open without
  // asking): the row then holds what the udev database knows, capacity is the
  // device's size, free space is known only when it is mounted, and accessError
  // says what would give access. Loading it asks udisks2, which may ask for a password.
  bool opened = true;
  bool freeKnown = true;
  std::string accessError;
};

// "%04X-%04X" of the low 32 bits.
std::string serialText(uint64_t serial);

// The label of an open NTFS volume from record 3 ($Volume): its resident
// $VOLUME_NAME. Empty when the record or the attribute cannot be read (a debug-log
// line says why).
std::string volumeLabel(Volume& volume, const NtfsVolumeData& geometry);

// Fills the row of an open NTFS volume named devicePath (a device, an image, or a
// partition of a disk image "disk.img@2"). False when its geometry cannot be read.
bool describeOpenVolume(const std::string& devicePath, Volume& volume, const std::vector<MountEntry>& mounts,
                        DriveRow& row, kv::OsError& error);

// Fills the row of one NTFS volume at devicePath. False when the path cannot be
// opened or is not NTFS (error says why).
bool describeVolume(const std::string& devicePath, const std::vector<MountEntry>& mounts, DriveRow& row,
                    kv::OsError& error);

// The row of a block device that openFileSource refused for lack of permission:
// opened through the privileged opener when that needs no password, else from the
// udev database (opened false). False when udev does not say it holds NTFS.
bool describeDeniedDevice(const std::string& devicePath, const std::vector<MountEntry>& mounts, DriveRow& row,
                          kv::OsError& error);

struct EnumerateResult {
  std::vector<DriveRow> rows;      // in the natural order of the device names
  int unreadable = 0;              // block devices that could not be opened and are not listed
  int permissionDenied = 0;        // ... of which for lack of permission
  std::vector<std::string> notes;  // "device: what to know" (a partition table read from its backup)
};
// Every NTFS block device of the machine. A device that this user may not open is
// opened through the privileged opener when that needs no password; otherwise it
// is listed from the udev database when udev says it holds NTFS (opened false).
// A whole disk without partition nodes (a loop device set up without a partition
// scan) that holds a partition table adds a row per NTFS partition, named
// "/dev/loop0@1" as a drive string names it. Devices that cannot be opened and are
// not listed are skipped with the debug line "CreateFile %s err=%d ".
EnumerateResult enumerateVolumes();

}  // namespace zv
