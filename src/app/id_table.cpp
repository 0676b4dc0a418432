#include "app/id_table.h"

namespace zv {

const std::vector<kvui::IdName>& idTable() {
  // IDOK stands once for each dialog group that uses it, as the program's table has it.
  static const std::vector<kvui::IdName> ids{
      {0, "NOID"},
      {1, "IDOK"},
      {2, "IDCANCEL"},
      {30, "IDAPPLY"},
      {32, "IDFIND"},
      {35, "IDSEPARATOR"},
      {36, "IDDS_STATUSBAR"},
      {37, "IDDB_SPINBUTTON"},
      {40, "IDDB_BUTTON1"},
      {41, "IDDB_BUTTON2"},
      {42, "IDDB_BUTTON3"},
      {43, "IDDB_BUTTON4"},
      {44, "IDDB_BUTTON5"},
      {45, "IDDB_OKBUTTON1"},
      {46, "IDDB_OKBUTTON2"},
      {47, "IDDB_OKBUTTON3"},
      {48, "IDDB_APPLYBUTTON1"},
      {49, "IDDB_APPLYBUTTON2"},
      {50, "IDDB_APPLYBUTTON3"},
      {51, "IDC_DIALOGMIN"},
      {52, "IDB_HELP"},
      {4001, "IDDP_HelpFontHeight"},
      {4050, "IDDB_DRIVELIST"},
      {4051, "IDDB_OPTION"},
      {4052, "IDDB_NTFSINFO"},
      {4053, "IDDB_VERSION"},
      {4080, "IDDB_SAVESCAN"},
      {1, "IDOK"},
      {4054, "IDDV_MFT"},
      {4055, "IDDE_SEARCHFILE"},
      {4056, "IDDB_ClearSEARCHFILE"},
      {4057, "IDDE_SEARCHDIR"},
      {4058, "IDDB_ClearSEARCHDIR"},
      {4059, "IDDS_MFTPosition"},
      {4060, "IDDB_MFTMoveParent"},
      {4061, "IDDB_MFTThisDir"},
      {4062, "IDDB_MFTParentDir"},
      {4063, "IDDB_MFTResetDir"},
      {4064, "IDDT_MFTDirOnly"},
      {4065, "IDDT_MFTFileOnly"},
      {4066, "IDDS_MFTStatus"},
      {4067, "IDDT_MFTTreemap"},
      {4068, "IDDM_Treemap"},
      {4069, "IDDB_EXTUSAGE"},
      {4070, "IDDT_MFTAllEntries"},
      {4100, "IDDV_DRIVE"},
      {4101, "IDDB_DriveAllSelect"},
      {4102, "IDDB_DriveAllUnselect"},
      {4103, "IDDS_DriveSelect"},
      {1, "IDOK"},
      {4104, "IDDT_DriveParallelLoad"},
      {4150, "IDDT_MFTExcludeSys"},
      {4151, "IDDT_MFTExcludeSysStream"},
      {4152, "IDDT_MFTExcludeStream"},
      {4153, "IDDT_MFTISearchNotSort"},
      {4154, "IDDT_MFTSizeUnits"},
      {4155, "IDDT_MFTShowDeleted"},
      {4200, "IDDV_NTFSInfo"},
      {4250, "IDDV_LoadingMFT"},
      {4300, "IDDS_ICON"},
      {4350, "IDDV_ExtUsage"},
      {4301, "IDDS_VERSION"},
      {4302, "IDDS_VERSIONMEMORY"},
  };
  return ids;
}

const std::vector<kvui::DialogRange>& dialogRanges() {
  static const std::vector<kvui::DialogRange> ranges{
      {"global", 0, 52, 0},       {"ZorvikBase", 4001, 4001, 0}, {"MFTList", 4050, 4070, 0},
      {"DriveList", 4100, 4104, 0}, {"Option", 4150, 4155, 1},   {"NTFSInfo", 4200, 4200, 0},
      {"loadingMFT", 4250, 4250, 0}, {"VersionDialog", 4300, 4302, 0},
      {"ExtUsage", 4350, 4350, 0},
  };
  return ranges;
}

}  // namespace zv
