/*
 * Turns loaded catalogues into a scan file and turns such a file back into drive list rows. Saving
 * walks the slots, pairs each loaded one with a description of its volume, and hands the pairs to
 * saveScanFile. Listing reads only the file's summary, so the rows show the values stored at
 * saving time and no device is asked.
 */
#include "drives/saved_scans.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "catalogue/saved_scan.h"
#include "drives/drive_list_dialog.h"
#include "kvlib/debuglog.h"
#include "ntfs/decoders.h"
#include "volume/saved_scan_drive.h"

namespace zv {

namespace {

// The description of a volume read from its device.
SavedScanOrigin originOf(const VolumeInfo& slot) {
  if (slot.savedScan) return *slot.savedScan;
  SavedScanOrigin o;
  o.sourceName = slot.volumeName;
  // These catalogue values are the fallback that every early return below leaves in place.
  // Negative counts are clamped to 0 first, since the cast to uint64_t would make them huge.
  const NtfsVolumeData& g = slot.ntfsData;
  o.serial = serialText(uint64_t(g.VolumeSerialNumber));
  o.totalBytes = uint64_t(std::max<int64_t>(g.NumberSectors, 0)) * g.BytesPerSector;
  o.freeBytes = uint64_t(std::max<int64_t>(g.FreeClusters, 0)) * g.BytesPerCluster;
  // A block device this user may not open is described from the catalogue alone:
  // saving must not ask for a password.
  struct stat st {};
  const std::string& dev = slot.devicePath.empty() ? slot.volumeName : slot.devicePath;
  if (::stat(dev.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && ::access(dev.c_str(), R_OK) != 0) return o;
  std::vector<DriveRow> rows;
  std::string error;
  if (!describeDriveFile(dev, rows, error)) {
    ZV_DLOG("%s: not described for the saved scan: %s ", dev, error);
    return o;
  }
  // A volume can come with rows for its shadow copies, so the row is picked by name; a sole row is
  // taken whatever its name. With no match the catalogue values stay.
  for (const DriveRow& r : rows)
    if (r.volumeName == dev || rows.size() == 1) {
      o.label = r.label;
      o.serial = r.serial;
      o.productId = r.productId;
      o.note = r.note;
      o.totalBytes = r.totalBytes;
      o.freeBytes = r.freeBytes;
      break;
    }
  return o;
}

}  // namespace

std::string savedScanText(uint64_t scanTime) { return "保存したスキャン " + filetimeText(scanTime); }

bool describeSavedScan(const std::string& drive, std::vector<DriveRow>& rows, std::string& error, bool& handled) {
  std::string path;
  uint32_t index = 0;
  handled = savedScanDrive(drive, path, index);
  if (!handled) return false;
  SavedScanSummary summary;
  if (!readSavedScanSummary(path, summary, error)) return false;
  // True when drive is the bare file path: index is then ignored and every volume gets a row.
  const bool one = drive == path;
  for (uint32_t i = 0; i < summary.volumes.size(); ++i) {
    if (!one && i != index) continue;
    const SavedScanVolume& v = summary.volumes[i];
    DriveRow row;
    row.label = v.origin.label;
    row.fileSystem = "NTFS";
    row.totalBytes = v.origin.totalBytes;
    row.freeBytes = v.origin.freeBytes;
    row.serial = v.origin.serial;
    row.productId = v.origin.productId;
    row.note = savedScanText(v.scanTime) + " (" + v.origin.sourceName + ")";
    if (!v.origin.note.empty()) row.note += " " + v.origin.note;
    // Numbers in names count from 1 while index counts from 0: the second of two volumes is
    // "file@2", index 1.
    row.volumeName = summary.volumes.size() == 1 ? path : path + "@" + std::to_string(i + 1);
    rows.push_back(std::move(row));
  }
  // Tests the caller's vector, so rows has to come in empty for a missing volume to be noticed.
  if (rows.empty()) {
    error = "the saved scan holds " + std::to_string(summary.volumes.size()) + " volumes, not " +
            std::to_string(index + 1);
    return false;
  }
  return true;
}

bool saveLoadedScan(const std::string& path, const VolumeInfo* slots, std::string& error) {
  std::vector<SavedScanInput> volumes;
  // The first slot not in use ends the walk; one in use without entries is merely passed over.
  for (int i = 0; i < kVolumeSlots && slots[i].inUse(); ++i)
    if (slots[i].entries) volumes.push_back({&slots[i], originOf(slots[i])});
  if (volumes.empty()) {
    error = "no volume is loaded";
    return false;
  }
  return saveScanFile(path, volumes, error);
}

}  // namespace zv
