// The drive-list rows of a volume's shadow copies: one row per snapshot, named
// "DRIVE#vssK", with the snapshot's own label, size, free space and serial, and
// its creation time in the 備考 column.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drives/enumerate.h"
#include "volume/volume_access.h"

namespace zv {

// "シャドウコピー 2020/07/25 21:26:04": the note of a snapshot's row, with the
// local time at which the snapshot was taken.
std::string shadowCopyText(uint64_t creationTime);

// Adds a row for each snapshot of the NTFS volume named devicePath, whose bytes
// source holds (only: just snapshot `only`; 0: all of them). A snapshot that
// cannot be read is left out, with a line in notes ("DRIVE#vssK: why"); a damaged
// catalog leaves them all out with one line. The volume's own row is not touched.
// False when `only` was asked for and no row came of it.
bool describeShadowCopies(const std::string& devicePath, const std::shared_ptr<ByteSource>& source,
                          const std::vector<MountEntry>& mounts, std::vector<DriveRow>& rows,
                          std::vector<std::string>& notes, uint32_t only = 0);

}  // namespace zv
