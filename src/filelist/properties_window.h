// The program's own properties window of a catalogue item, shown when no file
// manager shows the properties (a volume that is not mounted, a stream, no file
// manager on the session bus): record number, path, every name and stream with its
// size, the four times of $STANDARD_INFORMATION and of $FILE_NAME, clusters and
// flags. The times are not in the catalogue: they are read from the record on the
// volume (read-only), and the window says so when it cannot be read.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/store.h"
#include "filelist/list_rows.h"
#include "kvlib/ui/control_ids.h"
#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/dialog.h"
#include "ntfs/decode.h"

namespace zv {

// The four times of an attribute, in stored order: created, modified, record
// changed, accessed.
struct FourTimes {
  bool present = false;
  uint64_t times[4] = {};
};

// What the record itself tells of an item.
struct RecordTimes {
  FourTimes standard;       // $STANDARD_INFORMATION
  FourTimes fileName;       // the first $FILE_NAME that is not a DOS 8.3 name (else the DOS one)
  uint32_t attributes = 0;  // the file attribute flags of $STANDARD_INFORMATION
  std::string error;        // why the record could not be read ("" when it was)
};

// The times and attribute flags from a file record's bytes (fix-ups applied).
// Values shorter than their fields leave that attribute absent; never reads past
// the span.
RecordTimes recordTimes(ntfs::Bytes record);

// Reads record `record` of the volume at devicePath (opened read-only) and takes
// its times; error set when the volume or the record cannot be read, or the record
// that came back is another one (the item's record is no longer in use).
RecordTimes readRecordTimes(const std::string& devicePath, uint32_t record);

// The window's lines: (item, value).
using PropertyLines = std::vector<std::pair<std::string, std::string>>;
// row must name an existing item of slots. fullPath: the path the window shows.
PropertyLines propertyLines(const ListRow& row, const VolumeInfo* slots, const std::string& fullPath,
                            const RecordTimes& times);

#define ZV_PROPERTIES_IDS(X) X(IDDV_FileProperties, 4400)

enum PropertiesIds : int { ZV_PROPERTIES_IDS(KVUI_ID_ENUM) };
inline constexpr kvui::IdName kPropertiesIdNames[] = {ZV_PROPERTIES_IDS(KVUI_ID_ROW)};
inline constexpr kvui::DialogIds kPropertiesDialog{"FileProperties", kPropertiesIdNames};

kvui::DialogDesc propertiesWindowDesc(const PropertyLines& lines);

}  // namespace zv
