/*
 * Ties the fields of the process-wide GlobalMode record to profile keys, so that one table drives
 * both loading and saving. Reading resets the record, fills it through the table, then lets the
 * header manager of each name in kListNames read the same section; writing takes the same route
 * outwards.
 */
#include "app/settings_table.h"

#include "app/id_table.h"
#include "app/settings.h"
#include "dialogs/dialog_ids.h"
#include "drives/drive_list_dialog.h"
#include "kvlib/ui/header_manager.h"

namespace zv {

namespace {
constexpr const char* kSection = "global";
}

const kv::ModeTable& globalModeinfo() {
  GlobalMode& g = globalMode();
  using kv::ModeType;
  // Built on the first call and kept; its rows hold addresses inside g, so that record must stay
  // where it is. The font height's 10u | (36u << 16) packs 10 into the low and 36 into the high 16
  // bits, giving 2359306.
  static const kv::ModeTable table{
      {IDDP_HelpFontHeight, ModeType::Int, &g.iHelpFontHeight, 10u | (36u << 16), "iHelpFontHeight"},
      {kv::kNoControl, ModeType::Rect, &g.rcMain, 0, "rcMain"},
      {kv::kNoControl, ModeType::Rect, &g.rcMFT, 0, "rcMFT"},
      {IDDT_DriveParallelLoad, ModeType::Flag, &g.fDriveParallelLoad, 1, "fDriveParallelLoad"},
      {kv::kNoControl, ModeType::Rect, &g.rcDrive, 0, "rcDrive"},
      {IDDT_MFTExcludeSys, ModeType::Flag, &g.fMFTExcludeSys, 1, "fMFTExcludeSys"},
      {IDDT_MFTExcludeSysStream, ModeType::Flag, &g.fMFTExcludeSysStream, 1, "fMFTExcludeSysStream"},
      {IDDT_MFTExcludeStream, ModeType::Flag, &g.fMFTExcludeStream, 1, "fMFTExcludeStream"},
      {IDDT_MFTISearchNotSort, ModeType::Flag, &g.fMFTISearchNotSort, 1, "fMFTISearchNotSort"},
      {IDDT_MFTSizeUnits, ModeType::Flag, &g.fMFTSizeUnits, 1, "fMFTSizeUnits"},
      {IDDT_MFTShowDeleted, ModeType::Flag, &g.fMFTShowDeleted, 1, "fMFTShowDeleted"},
      {kv::kNoControl, ModeType::Rect, &g.rcNTFS, 0, "rcNTFS"},
      {kv::kNoControl, ModeType::Rect, &g.rcLoadingMFT, 0, "rcLoadingMFT"},
      {kv::kNoControl, ModeType::Rect, &g.rcFrame, 0, "rcFrame"},
      {kv::kNoControl, ModeType::Flag, &g.fZoomed, 1, "fZoomed"},
      {kv::kNoControl, ModeType::Flag, &g.fTreemap, 1, "fTreemap"},
  };
  return table;
}

void readGlobalModeProfile(const kv::Profile& profile) {
  // Assigned in place, which keeps the table's addresses valid while dropping values from an
  // earlier read.
  globalMode() = GlobalMode{};
  kv::readModeProfile(profile, kSection, globalModeinfo());
  for (const char* name : kListNames) kvui::headerManager(name).readProfile(profile, kSection);
  GlobalMode& g = globalMode();
  // Tested after the read, so an empty rectangle stored in the profile is replaced too.
  if (g.rcMain.empty()) g.rcMain = {100, 100, 800, 600};
}

void writeGlobalModeProfile(kv::Profile& profile) {
  kv::writeModeProfile(profile, kSection, globalModeinfo());
  for (const char* name : kListNames) kvui::headerManager(name).writeProfile(profile, kSection);
}

}  // namespace zv
