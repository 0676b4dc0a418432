#include "drives/enumerate.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drives/shadow_copy_rows.h"
#include "drives/udev_info.h"
#include "kvlib/debuglog.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"
#include "ntfs/decode.h"
#include "ntfs/ondisk.h"
#include "volume/boot_sector.h"
#include "volume/device_open.h"
#include "volume/partitions.h"
#include "volume/sysfs.h"

namespace zv {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kVolumeRecord = 3;  // $Volume
// A label is at most 128 UTF-16 units on NTFS; a longer value is damage and is cut.
constexpr size_t kMaxLabelUnits = 128;

// Orders "sda2" before "sda10": runs of digits compare by value.
bool naturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
      while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
      std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
      while (na.size() > 1 && na[0] == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb[0] == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

uint64_t sysfsSectors(const fs::path& dir) {
  std::ifstream in(dir / "size");
  uint64_t sectors = 0;
  in >> sectors;
  return sectors;
}

}  // namespace

std::string serialText(uint64_t serial) {
  const uint32_t low = uint32_t(serial);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X-%04X", unsigned(low >> 16), unsigned(low & 0xFFFF));
  return buf;
}

std::string volumeLabel(Volume& volume, const NtfsVolumeData& geometry) {
  ZV_PROFILE("volumeLabel");
  const uint32_t recordSize = geometry.BytesPerFileRecordSegment;
  std::vector<std::byte> buffer(recordBufferSize(recordSize));
  kv::OsError error;
  if (!volume.fetchFileRecord(kVolumeRecord, buffer, error)) {
    ZV_DLOG("label: record 3 unreadable %s ", error.text());
    return {};
  }
  const ntfs::Bytes all(buffer);
  const uint64_t got = ntfs::readLe<uint64_t>(all, kRecordBufferRefOffset);
  const uint32_t length = std::min<uint32_t>(ntfs::readLe<uint32_t>(all, kRecordBufferLengthOffset), recordSize);
  if (got != kVolumeRecord) {
    ZV_DLOG("label: record 3 not in use (got %llu) ", static_cast<unsigned long long>(got));
    return {};
  }
  const ntfs::Bytes record = all.subspan(kRecordBufferHeaderSize, length);
  ntfs::AttributeIterator it(record);
  ntfs::AttributeView a;
  while (it.next(a)) {
    if (a.type == ntfs::kAtVolumeName && !a.nonResident) {
      const size_t units = std::min(a.value.size() / 2, kMaxLabelUnits);
      std::u16string name(units, u'\0');
      std::memcpy(name.data(), a.value.data(), units * 2);
      return kv::toUtf8(name);
    }
  }
  if (it.error() && record.size() >= ntfs::rec::kHeaderSize)
    ZV_DLOG("label: %s at %d ", it.error()->what, int(it.error()->offset));
  return {};
}

bool describeOpenVolume(const std::string& devicePath, Volume& volume, const std::vector<MountEntry>& mounts,
                        DriveRow& row, kv::OsError& error) {
  NtfsVolumeData geometry{};
  if (!volume.getVolumeData(geometry, error)) return false;
  row = DriveRow{};
  struct stat st;
  if (::stat(devicePath.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) row.driveName = mountPointOf(st.st_rdev, mounts);
  ZV_DLOG("%s ", row.driveName);
  row.label = volumeLabel(volume, geometry);
  row.fileSystem = "NTFS";
  row.totalBytes = uint64_t(std::max<int64_t>(geometry.NumberSectors, 0)) * geometry.BytesPerSector;
  row.freeBytes = uint64_t(std::max<int64_t>(geometry.FreeClusters, 0)) * geometry.BytesPerCluster;
  struct statvfs vfs;
  if (!row.driveName.empty() && ::statvfs(row.driveName.c_str(), &vfs) == 0)
    row.freeBytes = uint64_t(vfs.f_bfree) * vfs.f_frsize;
  row.serial = serialText(uint64_t(geometry.VolumeSerialNumber));
  bool ssd = false;
  if (volume.getDeviceProductID(row.productId) && volume.getDeviceIsSSD(ssd) && ssd) row.note = "SSD";
  row.volumeName = devicePath;
  return true;
}

namespace {

// The row of the NTFS volume that source holds.
bool describeSource(const std::string& devicePath, std::shared_ptr<ByteSource> source,
                    const std::vector<MountEntry>& mounts, DriveRow& row, kv::OsError& error) {
  std::byte sector[ntfs::boot::kSize];
  if (source->size() < sizeof sector || !source->readAt(0, sector, sizeof sector, error)) {
    if (!error.isError()) error = kv::OsError::because("too small for an NTFS boot sector");
    return false;
  }
  if (!looksLikeNtfsBootSector(ntfs::Bytes(sector, sizeof sector))) {
    error = kv::OsError::because("no NTFS boot sector");
    return false;
  }
  std::unique_ptr<Volume> volume = openVolumeOn(source, error);
  return volume && describeOpenVolume(devicePath, *volume, mounts, row, error);
}

// The row of a device this user may not open, from what udev knows. False when udev
// knows nothing of it or says it holds no NTFS.
bool describeFromUdev(const std::string& devicePath, dev_t device, const std::vector<MountEntry>& mounts,
                      DriveRow& row) {
  const std::optional<UdevVolume> known = udevVolumeInfo(device);
  if (!known || known->fsType != "ntfs") {
    ZV_DLOG("%s: udev %s ", devicePath, known ? "type " + known->fsType : std::string("knows nothing"));
    return false;
  }
  row = DriveRow{};
  row.opened = false;
  row.driveName = mountPointOf(device, mounts);
  row.label = kv::toUtf8(kv::fromUtf8(known->label));  // invalid UTF-8 becomes U+FFFD
  row.fileSystem = "NTFS";
  row.totalBytes = known->sizeBytes;
  struct statvfs vfs;
  row.freeKnown = !row.driveName.empty() && ::statvfs(row.driveName.c_str(), &vfs) == 0;
  if (row.freeKnown) row.freeBytes = uint64_t(vfs.f_bfree) * vfs.f_frsize;
  if (const std::optional<uint64_t> serial = ntfsSerialFromUuid(known->uuid)) row.serial = serialText(*serial);
  // The disk's model and kind come from sysfs, as for an opened device.
  const std::string disk = wholeDiskSysfsDir(device);
  if (!disk.empty()) {
    row.productId = sysfsProductText(disk);
    if (sysfsSolidState(disk).value_or(false)) row.note = "SSD";
  }
  row.volumeName = devicePath;
  return true;
}

// True when the sysfs folder is a partition, or a disk whose partitions have
// nodes of their own (the kernel scanned its table: they are listed themselves),
// or a device-mapper device (whose partitions kpartx maps as devices of their own).
bool partitionOrPartitioned(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir / "partition", ec) || fs::exists(dir / "dm", ec)) return true;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
    if (e.is_directory(ec) && fs::exists(e.path() / "partition", ec)) return true;
  return false;
}

// The NTFS partitions in the partition table of a whole disk that has no
// partition nodes, one row each ("/dev/loop0@1"); false when it has none.
bool describePartitionsInside(const std::string& devicePath, const fs::path& sysfsDir,
                              const std::vector<MountEntry>& mounts, EnumerateResult& result) {
  if (partitionOrPartitioned(sysfsDir)) return false;
  kv::OsError error;
  std::shared_ptr<ByteSource> disk = openFileSource(devicePath, error);
  if (!disk) return false;
  const PartitionTable table = readPartitionTable(*disk);
  for (const std::string& n : table.notes) result.notes.push_back(devicePath + ": " + n);
  bool any = false;
  for (const Partition& p : table.partitions) {
    const std::string name = devicePath + "@" + std::to_string(p.number);
    DriveRow row;
    kv::OsError e;
    const std::shared_ptr<ByteSource> window = windowSource(disk, p.offset, p.length);
    if (describeSource(name, window, mounts, row, e)) {
      result.rows.push_back(std::move(row));
      describeShadowCopies(name, window, mounts, result.rows, result.notes);
      any = true;
    } else {
      ZV_DLOG("%s skipped: %s ", name, e.text());
    }
  }
  return any;
}

}  // namespace

bool describeVolume(const std::string& devicePath, const std::vector<MountEntry>& mounts, DriveRow& row,
                    kv::OsError& error) {
  ZV_PROFILE("describeVolume");
  std::shared_ptr<ByteSource> source = openFileSource(devicePath, error);
  if (!source) return false;
  return describeSource(devicePath, std::move(source), mounts, row, error);
}

bool describeDeniedDevice(const std::string& devicePath, const std::vector<MountEntry>& mounts, DriveRow& row,
                          kv::OsError& error) {
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    error = kv::OsError::fromErrno();
    return false;
  }
  // Ask udev first: only a device that holds NTFS is worth a request to udisks2.
  DriveRow fromUdev;
  if (!describeFromUdev(devicePath, st.st_rdev, mounts, fromUdev)) return false;
  // Opened after all (udisks2 needed no password): the volume itself answers.
  kv::OsError denied;
  if (std::shared_ptr<ByteSource> source = openDeviceSource(devicePath, AccessPrompt::Never, denied))
    return describeSource(devicePath, std::move(source), mounts, row, error);
  fromUdev.accessError = denied.text();
  row = std::move(fromUdev);
  return true;
}

EnumerateResult enumerateVolumes() {
  ZV_PROFILE("enumerateVolumes");
  EnumerateResult result;
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/sys/class/block", ec)) {
    // An unbound loop device or an empty drive has no sectors.
    if (sysfsSectors(e.path()) == 0) continue;
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end(), naturalLess);
  const std::vector<MountEntry> mounts = readMountInfo();
  for (const std::string& sysfsName : names) {
    std::string name = sysfsName;
    std::replace(name.begin(), name.end(), '!', '/');  // sysfs writes cciss/c0d0 as cciss!c0d0
    const std::string path = "/dev/" + name;
    DriveRow row;
    kv::OsError error;
    if (describeVolume(path, mounts, row, error) ||
        (isPermissionError(error) && describeDeniedDevice(path, mounts, row, error))) {
      result.rows.push_back(std::move(row));
      // The snapshots of a volume this user may read are drives of their own.
      kv::OsError e;
      if (std::shared_ptr<ByteSource> source = openFileSource(path, e))
        describeShadowCopies(path, source, mounts, result.rows, result.notes);
    } else if (error.code != 0) {
      ZV_DLOG("CreateFile %s err=%d ", path, error.code);
      ++result.unreadable;
      if (error.code == EACCES || error.code == EPERM) ++result.permissionDenied;
    } else if (!describePartitionsInside(path, fs::path("/sys/class/block") / sysfsName, mounts, result)) {
      ZV_DLOG("%s skipped: %s ", path, error.text());
    }
  }
  return result;
}

}  // namespace zv
