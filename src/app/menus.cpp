#include "app/menus.h"

#include "kvlib/debuglog.h"

namespace zv {

namespace {
kvui::MenuProfile& profile() {
  static kvui::MenuProfile p;
  return p;
}
}  // namespace

const std::vector<kvui::MenuType>& menuTypes() {
  static const std::vector<kvui::MenuType> types{
      {"MFTMenu",
       {{"PropertyFile", PropertyFile},
        {"ExplorerDirectory", ExplorerDirectory},
        {"CopyPath", CopyPath},
        {"OpenFile", OpenFile},
        {"CopyName", CopyName},
        {"ThisDirOnly", ThisDirOnly}}},
  };
  return types;
}

bool openMenuProfile(const std::string& path) { return profile().open(path, menuTypes()); }

void unloadMenu() { profile().unload(); }

const kvui::Menu* loadMenuFromType() { return profile().find(menuTypes()[0].name); }

int keyMenu(kvui::Dialog& owner) {
  const kvui::Menu* menu = loadMenuFromType();
  if (!menu) {
    ZV_DLOG("error menu1 ");
    return 0;
  }
  const int command = owner.popupMenu(*menu);
  ZV_DLOG("ret=%d ", command);
  return command;
}

}  // namespace zv
