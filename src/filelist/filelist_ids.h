// Control IDs of the file list window.
#pragma once

namespace zv {

enum FileListIds : int {
  IDDB_DRIVELIST = 4050,
  IDDB_OPTION = 4051,
  IDDB_NTFSINFO = 4052,
  IDDB_VERSION = 4053,
  IDDV_MFT = 4054,
  IDDE_SEARCHFILE = 4055,
  IDDB_ClearSEARCHFILE = 4056,
  IDDE_SEARCHDIR = 4057,
  IDDB_ClearSEARCHDIR = 4058,
  IDDS_MFTPosition = 4059,
  IDDB_MFTMoveParent = 4060,
  IDDB_MFTThisDir = 4061,
  IDDB_MFTParentDir = 4062,
  IDDB_MFTResetDir = 4063,
  IDDT_MFTDirOnly = 4064,
  IDDT_MFTFileOnly = 4065,
  IDDS_MFTStatus = 4066,  // the status line under the list
  IDDT_MFTTreemap = 4067,
  IDDM_Treemap = 4068,
  IDDB_EXTUSAGE = 4069,
  IDDT_MFTAllEntries = 4070,  // the choice "すべて" beside dirのみ and ファイルのみ
  IDDB_SAVESCAN = 4080,
};

}  // namespace zv
