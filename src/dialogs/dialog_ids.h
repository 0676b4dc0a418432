// Control IDs of the options and version dialogs.
#pragma once

namespace zv {

enum OptionIds : int {
  IDDT_MFTExcludeSys = 4150,
  IDDT_MFTExcludeSysStream = 4151,
  IDDT_MFTExcludeStream = 4152,
  IDDT_MFTISearchNotSort = 4153,
  IDDT_MFTSizeUnits = 4154,
  IDDT_MFTShowDeleted = 4155,
};

enum VersionIds : int {
  IDDB_BUTTON1 = 40,
  IDDS_ICON = 4300,
  IDDS_VERSION = 4301,
  IDDS_VERSIONMEMORY = 4302,
};

}  // namespace zv
