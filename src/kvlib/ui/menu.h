// Menus from the menu profile. The file defines named menus; each menu type the
// program knows names its command keywords and IDs, and the file's items refer to
// those keywords, so an item can never send a command the program does not know.
//
// Format (UTF-8, or UTF-16 with a byte-order mark):
//   # comment
//   [MFTMenu]                 a menu, named after its type
//   PropertyFile=《プロパティ》  an item: the keyword of a command, then its text
//   -                         a separator
// "&X" in a text makes X the item's accelerator.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kvui {

struct MenuItem {
  int command = 0;  // 0: a separator
  std::string text;
  bool enabled = true;  // false: shown greyed, cannot be chosen
};

struct Menu {
  std::string name;
  std::vector<MenuItem> items;
};

struct MenuCommand {
  const char* keyword;
  int command;
};

// A row of a menu type from an X-list of (keyword, command) rows, the list that
// also gives the commands' enum (see control_ids.h).
#define KVUI_MENU_COMMAND(keyword, command) ::kvui::MenuCommand{#keyword, command},

struct MenuType {
  const char* name;
  std::vector<MenuCommand> commands;
};

class MenuProfile {
 public:
  // Reads the file against the known types: unknown menus, unknown keywords,
  // lines without '=' and empty menus get a debug-log line with file and line and
  // are left out. False when the file cannot be read at all.
  bool open(const std::string& path, const std::vector<MenuType>& types);
  // The menu of that name, or null when the file did not define it.
  const Menu* find(std::string_view name) const;
  void unload() { menus_.clear(); }

 private:
  std::vector<Menu> menus_;
};

}  // namespace kvui
