#include "app/settings_table.h"

#include "app/settings.h"
#include "kvlib/ui/header_manager.h"

namespace zv {

namespace {
constexpr const char* kSection = "global";
}

const kv::ModeTable& globalModeinfo() {
  GlobalMode& g = globalMode();
  using kv::ModeType;
  static const kv::ModeTable table{
      {4001, ModeType::Int, &g.iHelpFontHeight, 10u | (36u << 16), "iHelpFontHeight"},
      {kv::kNoControl, ModeType::Rect, &g.rcMain, 0, "rcMain"},
      {kv::kNoControl, ModeType::Rect, &g.rcMFT, 0, "rcMFT"},
      {4104, ModeType::Flag, &g.fDriveParallelLoad, 1, "fDriveParallelLoad"},
      {kv::kNoControl, ModeType::Rect, &g.rcDrive, 0, "rcDrive"},
      {4150, ModeType::Flag, &g.fMFTExcludeSys, 1, "fMFTExcludeSys"},
      {4151, ModeType::Flag, &g.fMFTExcludeSysStream, 1, "fMFTExcludeSysStream"},
      {4152, ModeType::Flag, &g.fMFTExcludeStream, 1, "fMFTExcludeStream"},
      {4153, ModeType::Flag, &g.fMFTISearchNotSort, 1, "fMFTISearchNotSort"},
      {4154, ModeType::Flag, &g.fMFTSizeUnits, 1, "fMFTSizeUnits"},
      {4155, ModeType::Flag, &g.fMFTShowDeleted, 1, "fMFTShowDeleted"},
      {kv::kNoControl, ModeType::Rect, &g.rcNTFS, 0, "rcNTFS"},
      {kv::kNoControl, ModeType::Rect, &g.rcLoadingMFT, 0, "rcLoadingMFT"},
      {kv::kNoControl, ModeType::Rect, &g.rcFrame, 0, "rcFrame"},
      {kv::kNoControl, ModeType::Flag, &g.fZoomed, 1, "fZoomed"},
      {kv::kNoControl, ModeType::Flag, &g.fTreemap, 1, "fTreemap"},
  };
  return table;
}

void readGlobalModeProfile(const kv::Profile& profile) {
  globalMode() = GlobalMode{};
  kv::readModeProfile(profile, kSection, globalModeinfo());
  for (const char* name : kListNames) kvui::headerManager(name).readProfile(profile, kSection);
  GlobalMode& g = globalMode();
  if (g.rcMain.empty()) g.rcMain = {100, 100, 800, 600};
}

void writeGlobalModeProfile(kv::Profile& profile) {
  kv::writeModeProfile(profile, kSection, globalModeinfo());
  for (const char* name : kListNames) kvui::headerManager(name).writeProfile(profile, kSection);
}

}  // namespace zv
