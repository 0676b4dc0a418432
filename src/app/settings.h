// The user settings record. The interactive program reads it from the per-user
// profile at start and writes it back at exit; the headless commands and the
// batch run use the values set before reading (the defaults below). The entry
// point hands the values to the layers that use them: fDriveParallelLoad to the
// load options, the list's exclusions and re-sort to the file list's settings.
#pragma once
#include <cstdint>

#include "kvlib/rect.h"

namespace zv {

using Rect = kv::Rect;

struct GlobalMode {
  int32_t iHelpFontHeight = 0;
  Rect rcMain, rcMFT;
  bool fDriveParallelLoad = false;  // volumes of different disks load at once
  Rect rcDrive;
  bool fMFTExcludeSys = false;       // list leaves out management entries
  bool fMFTExcludeSysStream = true;  // ... management streams
  bool fMFTExcludeStream = false;    // ... all streams
  bool fMFTISearchNotSort = false;   // no re-sort after a rebuild
  bool fMFTSizeUnits = false;        // the window shows byte figures as KB/MB/GB
  bool fMFTShowDeleted = false;      // loads also read the deleted records
  bool fTreemap = false;             // the file list shows its treemap
  Rect rcNTFS, rcLoadingMFT, rcFrame;
  bool fZoomed = false;
};

// The settings of this process (one writer: the user-interface thread).
GlobalMode& globalMode();

}  // namespace zv
