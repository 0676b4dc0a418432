// Volume shadow copies: the snapshots that Windows keeps inside an NTFS volume
// (earlier states of the whole volume), read through libvshadow over the
// volume's byte source, each served as a byte source of its own. A snapshot is
// named "DRIVE#vssK" on the command line and in the drive list, K from 1, the
// oldest first (as the library numbers the stores).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvlib/msgbox.h"
#include "volume/volume_access.h"

namespace zv {

// One snapshot of a volume, as the volume's shadow-copy catalog lists it.
struct ShadowCopy {
  uint32_t number = 0;        // K of "DRIVE#vssK": from 1, the oldest first
  uint64_t creationTime = 0;  // FILETIME (UTC)
  uint64_t volumeSize = 0;    // bytes of the volume when the snapshot was taken
  std::string unreadable;     // why its data cannot be read; empty when it can
};

// Whether the NTFS volume (byte 0 = its boot sector) carries the shadow-copy
// volume header (its identifier at byte 0x1E00).
bool hasShadowCopyHeader(const ByteSource& volume);

// The snapshots of the volume, the oldest first. True with none when the volume
// has no shadow-copy header or an empty catalog. False with why when the header
// or the catalog is damaged, or libvshadow is missing: no snapshot can be listed
// then (the volume itself reads as before). A snapshot whose own structures are
// damaged is listed with unreadable set, and so is every older one (an older
// snapshot reads the blocks it lacks from the newer ones).
bool listShadowCopies(std::shared_ptr<ByteSource> volume, std::vector<ShadowCopy>& out, std::string& why);

// The byte source of snapshot `number` of the volume: the volume as it stood
// when the snapshot was taken. Null with error when there is no such snapshot or
// it cannot be read. The library is not thread-safe: each of its handles of the
// volume is used by one thread at a time, and reads that come together get
// further handles (at most four); the volume is only read, never written.
std::unique_ptr<ByteSource> openShadowCopy(std::shared_ptr<ByteSource> volume, uint32_t number, kv::OsError& error);

// "DRIVE#vssK": the drive and K (1 or more), when the text has that form and
// does not name an existing file itself.
bool splitShadowCopySuffix(const std::string& s, std::string& drive, uint32_t& number);

// The drive string of snapshot number of drive ("disk.img@2#vss1").
std::string shadowCopyDrive(const std::string& drive, uint32_t number);

// The file or device that a drive string reads: without its "#vssK" and "@N".
std::string driveFile(const std::string& drive);

}  // namespace zv
