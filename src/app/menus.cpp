/*
 * Keeps one menu profile for the whole process, which opening, unloading and lookup share.
 */
#include "app/menus.h"

#include "filelist/context_menu.h"

namespace zv {

namespace {
kvui::MenuProfile& profile() {
  static kvui::MenuProfile p;
  return p;
}
}  // namespace

const std::vector<kvui::MenuType>& menuTypes() {
  static const std::vector<kvui::MenuType> types{fileListMenuType()};
  return types;
}

bool openMenuProfile(const std::string& path) { return profile().open(path, menuTypes()); }

void unloadMenu() { profile().unload(); }

// Looks up the first type's name, so the file list's type must stay first in menuTypes().
const kvui::Menu* loadMenuFromType() { return profile().find(menuTypes()[0].name); }

}  // namespace zv
