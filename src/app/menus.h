// The menu profile "zvFSMenu.ini" and the file list's context menu "MFTMenu".
#pragma once
#include <string>
#include <vector>

#include "kvlib/ui/dialog.h"
#include "kvlib/ui/menu.h"

namespace zv {

enum MenuCommandId : int {
  PropertyFile = 1003,
  ExplorerDirectory = 1004,
  CopyPath = 1005,
  OpenFile = 1006,
  CopyName = 1007,
  ThisDirOnly = 1008,
};

const std::vector<kvui::MenuType>& menuTypes();

// Reads the menu file (once loaded, again replaces it). False when it cannot be read.
bool openMenuProfile(const std::string& path);
void unloadMenu();
// The menu of type 0 ("MFTMenu"), or null.
const kvui::Menu* loadMenuFromType();

// Shows "MFTMenu" over owner; the chosen command, 0 when dismissed or when the
// menu file defines no such menu ("error menu1 " in the debug log).
int keyMenu(kvui::Dialog& owner);

}  // namespace zv
