// What one load of volumes is asked to do: read by the load controller, the volume
// processing and the catalogue completion. The entry point fills it from the
// command line and the settings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/load_report.h"

namespace zv {

struct LoadOptions {
  bool joinRecords = true;    // link extension records into their base
  bool joinClusters = true;   // coalesce adjacent runs
  bool writeResult2 = false;  // the catalogue dump after linking
  bool parallelLoad = false;  // volumes of different disks load at once
  // Also list the records not in use that still hold a name (--deleted, the
  // option "削除済みのファイルも表示"), marked MARK_DELETED.
  bool readDeleted = false;
  std::vector<std::string> drives;  // drive strings named at start
  int32_t singleRecord = -1;        // the batch run reads only this record
  int32_t readStartRecord = -1;     // the load reads from here down instead of from the last record
  // A volume that fails is released alone and the others stay loaded (the
  // headless list); otherwise a failure releases the whole load.
  bool keepLoadedOnFailure = false;
  LoadSinks sinks;  // what the load reports through
};

}  // namespace zv
