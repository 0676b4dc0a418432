// Drive strings on Linux: a block device or image path, "image@N" for partition N
// of a disk image, or the mount point of a mounted volume.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "catalogue/saved_scan.h"
#include "kvlib/debuglog.h"
#include "volume/boot_sector.h"
#include "volume/device_open.h"
#include "volume/mountinfo.h"
#include "volume/partitions.h"
#include "volume/shadow_copies.h"
#include "volume/volume_access.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// The device mounted at exactly `dir` (the last mount there wins), or empty.
std::string mountedDevice(const std::string& dir) {
  std::string device;
  for (const MountEntry& m : readMountInfo()) {
    if (m.mountPoint != dir) continue;
    struct stat st {};
    if (!m.source.empty() && m.source[0] == '/' && ::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      device = m.source;
      continue;
    }
    // FUSE and others may name no device; the device number still leads to it.
    const std::string byNumber = "/dev/block/" + std::to_string(major(m.device)) + ":" +
                                 std::to_string(minor(m.device));
    if (::stat(byNumber.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      device = byNumber;
      continue;
    }
    device.clear();
  }
  return device;
}

std::string absolutePath(const std::string& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) return p;
  return a.lexically_normal().string();
}

}  // namespace

// "path@N": the path and the partition number, when the text has that form and
// the whole text does not name an existing file itself.
bool splitPartitionSuffix(const std::string& s, std::string& path, uint32_t& number) {
  const size_t at = s.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 >= s.size() || s.size() - at > 11) return false;
  const char* first = s.data() + at + 1;
  const char* last = s.data() + s.size();
  const auto [end, ec] = std::from_chars(first, last, number);
  if (ec != std::errc() || end != last || number == 0) return false;
  struct stat st {};
  if (::stat(s.c_str(), &st) == 0) return false;
  path = s.substr(0, at);
  return true;
}

std::shared_ptr<ByteSource> openDriveSource(const std::string& devicePath, kv::OsError& error) {
  // "DRIVE#vssK": snapshot K of the volume DRIVE names.
  std::string drive = devicePath;
  uint32_t snapshot = 0;
  const bool shadowCopy = splitShadowCopySuffix(devicePath, drive, snapshot);
  std::string path = drive;
  uint32_t number = 0;
  const bool partition = splitPartitionSuffix(drive, path, number);
  // A device the user may not read goes to udisks2, which may ask for a password.
  std::shared_ptr<ByteSource> source = openDeviceSource(path, AccessPrompt::MayAsk, error);
  if (!source) return nullptr;
  if (partition) {
    const PartitionTable table = readPartitionTable(*source);
    const Partition* found = nullptr;
    for (const Partition& p : table.partitions)
      if (p.number == number) found = &p;
    if (!found) {
      error = kv::OsError::because("no partition " + std::to_string(number) + " in the partition table of " + path);
      return nullptr;
    }
    source = windowSource(source, found->offset, found->length);
  }
  if (shadowCopy) source = openShadowCopy(std::move(source), snapshot, error);
  return source;
}

std::unique_ptr<Volume> openVolume(const std::string& devicePath, kv::OsError& error) {
  std::shared_ptr<ByteSource> source = openDriveSource(devicePath, error);
  if (!source) return nullptr;
  return openVolumeOn(std::move(source), error);
}

std::vector<std::string> expandDriveString(const std::string& token) {
  const std::string abs = absolutePath(token);
  std::string path;
  uint32_t number = 0;
  if (splitPartitionSuffix(abs, path, number)) return {abs};
  std::error_code ec;
  if (fs::is_directory(abs, ec)) {
    std::string device = mountedDevice(abs);
    if (device.empty()) {
      const fs::path real = fs::canonical(abs, ec);
      if (!ec) device = mountedDevice(real.string());
    }
    return {device.empty() ? abs : device};
  }
  // A saved scan of several volumes names each of them (one that cannot be read
  // names itself, and opening it says why).
  if (isSavedScanFile(abs)) {
    SavedScanSummary scan;
    std::string why;
    if (!readSavedScanSummary(abs, scan, why) || scan.volumes.size() < 2) return {abs};
    std::vector<std::string> names;
    for (size_t i = 0; i < scan.volumes.size(); ++i) names.push_back(abs + "@" + std::to_string(i + 1));
    return names;
  }
  kv::OsError error;
  std::unique_ptr<ByteSource> disk = openFileSource(abs, error);
  if (!disk) return {abs};
  const PartitionTable table = readPartitionTable(*disk);
  std::shared_ptr<ByteSource> shared(std::move(disk));
  std::vector<std::string> names;
  for (const Partition& p : table.partitions) {
    std::byte sector[ntfs::boot::kSize];
    kv::OsError e;
    if (p.length >= sizeof sector && shared->readAt(p.offset, sector, sizeof sector, e) &&
        looksLikeNtfsBootSector(ntfs::Bytes(sector, sizeof sector)))
      names.push_back(abs + "@" + std::to_string(p.number));
  }
  if (names.empty()) names.push_back(abs);
  return names;
}

}  // namespace zv
