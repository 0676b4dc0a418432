// The menu profile "zvFSMenu.ini": the menus the program's windows show, read
// against the menu types the program knows (the file list's "MFTMenu").
#pragma once
#include <string>
#include <vector>

#include "kvlib/ui/menu.h"

namespace zv {

const std::vector<kvui::MenuType>& menuTypes();

// Reads the menu file (once loaded, again replaces it). False when it cannot be read.
bool openMenuProfile(const std::string& path);
void unloadMenu();
// The menu of type 0 ("MFTMenu"), or null when the file defines none.
const kvui::Menu* loadMenuFromType();

}  // namespace zv
