/*
 * Lists a volume's snapshots by opening each as a volume of its own and describing it with
 * describeOpenVolume, as for a live one. Failures go to notes rather than stopping the walk, so
 * one bad snapshot doesn't hide the others.
 */
#include "drives/shadow_copy_rows.h"

#include "kvlib/debuglog.h"
#include "ntfs/decoders.h"
#include "volume/shadow_copies.h"

namespace zv {

std::string shadowCopyText(uint64_t creationTime) { return "シャドウコピー " + filetimeText(creationTime); }

bool describeShadowCopies(const std::string& devicePath, const std::shared_ptr<ByteSource>& source,
                          const std::vector<MountEntry>& mounts, std::vector<DriveRow>& rows,
                          std::vector<std::string>& notes, uint32_t only) {
  auto note = [&](const std::string& name, const std::string& why) {
    ZV_DLOG("%s: shadow copy not listed: %s ", name, why);
    notes.push_back(name + ": " + why);
  };
  // Having no snapshots is normal when all are wanted, so a note is written only if one was asked
  // for by number.
  if (!hasShadowCopyHeader(*source)) {
    if (only) note(shadowCopyDrive(devicePath, only), "the volume holds no shadow copies");
    return only == 0;
  }
  std::vector<ShadowCopy> copies;
  std::string why;
  if (!listShadowCopies(source, copies, why)) {
    note(only ? shadowCopyDrive(devicePath, only) : devicePath, "its shadow copies cannot be read: " + why);
    return only == 0;
  }
  // With two copies and only = 3, the note reads "holds 2 shadow copies, not 3"; only = 0 never
  // gets in here.
  if (only > copies.size()) {
    note(shadowCopyDrive(devicePath, only),
         "the volume holds " + std::to_string(copies.size()) + " shadow copies, not " + std::to_string(only));
    return false;
  }
  bool any = false;
  for (const ShadowCopy& c : copies) {
    if (only && c.number != only) continue;
    const std::string name = shadowCopyDrive(devicePath, c.number);
    if (!c.unreadable.empty()) {
      note(name, c.unreadable);
      continue;
    }
    kv::OsError error;
    std::shared_ptr<ByteSource> snapshot = openShadowCopy(source, c.number, error);
    std::unique_ptr<Volume> volume = snapshot ? openVolumeOn(snapshot, error) : nullptr;
    DriveRow row;
    if (!volume || !describeOpenVolume(name, *volume, mounts, row, error)) {
      note(name, error.text());
      continue;
    }
    row.driveName.clear();  // a snapshot is never mounted
    // describeOpenVolume may have set the note to "SSD"; it's kept, after the creation time.
    row.note = row.note.empty() ? shadowCopyText(c.creationTime) : shadowCopyText(c.creationTime) + " " + row.note;
    rows.push_back(std::move(row));
    any = true;
  }
  // Asking for all succeeds even when no row was added.
  return only == 0 || any;
}

}  // namespace zv
