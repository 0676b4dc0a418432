// A bare $MFT extract (the $MFT file copied out of a volume, `icat IMG 0`) as a
// volume of its own: no boot sector, no clusters, no $Bitmap.
#pragma once
#include <memory>

#include "kvlib/msgbox.h"
#include "volume/volume_access.h"

namespace zv {

// Whether the source starts with a FILE or BAAD record whose allocated size
// (1024 or 4096 bytes) matches its fix-up count: a $MFT extract rather than a
// volume (a volume starts with its boot sector).
bool looksLikeMftExtract(const ByteSource& source);

// The extract as a Volume. Its geometry: the record size from the first record,
// as many records as the file holds whole, no clusters and no free space; bytes
// per cluster from record 0's own $DATA (allocated size / clusters of its run
// list), 4096 when record 0 does not say. Every record is a candidate (there is
// no $Bitmap): records without a FILE signature are not in use; a BAAD record and
// a FILE record whose fix-ups fail are damaged (counted as unread). readSectors
// always fails: no attribute's clusters are in the file.
std::unique_ptr<Volume> openMftExtract(std::shared_ptr<ByteSource> source, kv::OsError& error);

}  // namespace zv
