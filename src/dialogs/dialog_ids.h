// Control IDs of the options and version dialogs.
#pragma once
#include "kvlib/ui/control_ids.h"

namespace zv {

#define ZV_OPTION_IDS(X)            \
  X(IDDT_MFTExcludeSys, 4150)       \
  X(IDDT_MFTExcludeSysStream, 4151) \
  X(IDDT_MFTExcludeStream, 4152)    \
  X(IDDT_MFTISearchNotSort, 4153)   \
  X(IDDT_MFTSizeUnits, 4154)        \
  X(IDDT_MFTShowDeleted, 4155)

enum OptionIds : int { ZV_OPTION_IDS(KVUI_ID_ENUM) };
inline constexpr kvui::IdName kOptionIdNames[] = {ZV_OPTION_IDS(KVUI_ID_ROW)};
// Its flag byte is 1, as the dialog table has always had it (nothing reads it).
inline constexpr kvui::DialogIds kOptionDialog{"Option", kOptionIdNames, 1};

// The home-page button is the common IDDB_BUTTON1.
#define ZV_VERSION_IDS(X) \
  X(IDDS_ICON, 4300)      \
  X(IDDS_VERSION, 4301)   \
  X(IDDS_VERSIONMEMORY, 4302)

enum VersionIds : int { ZV_VERSION_IDS(KVUI_ID_ENUM) };
inline constexpr kvui::IdName kVersionIdNames[] = {ZV_VERSION_IDS(KVUI_ID_ROW)};
inline constexpr kvui::DialogIds kVersionDialog{"VersionDialog", kVersionIdNames};

}  // namespace zv
