/*
 * Parses the menu profile line by line into a list of menus and finds menus by name. A header line
 * picks both the known type, whose keywords the next items are checked against, and the menu that
 * collects them; after a rejected header there is no current menu, so its items are skipped too.
 * Each open starts from an empty list, so a pointer from find holds only until the next open or
 * unload.
 */
#include "kvlib/ui/menu.h"

#include "kvlib/debuglog.h"
#include "kvlib/text.h"
#include "kvlib/textfile.h"

namespace kvui {

bool MenuProfile::open(const std::string& path, const std::vector<MenuType>& types) {
  menus_.clear();
  std::vector<kv::TextLine> lines;
  if (!kv::readTextTable(path, lines)) return false;
  const MenuType* type = nullptr;
  Menu* menu = nullptr;
  int headerLine = 0;
  // Closes the menu being read. It is the last element whenever it is set, so pop_back removes the
  // right one.
  auto finish = [&] {
    if (menu && menu->items.empty()) {
      ZV_DLOG("menu file %s line %d: menu %s has no items, ignored", path, headerLine, menu->name);
      menus_.pop_back();
    }
    menu = nullptr;
  };
  for (const kv::TextLine& l : lines) {
    const std::string_view line = kv::ttrim_spacetab(std::string_view(l.text));
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      finish();
      type = nullptr;
      const size_t close = line.find(']');
      const std::string_view name = close == std::string_view::npos ? std::string_view{} : line.substr(1, close - 1);
      for (const MenuType& t : types)
        if (name == t.name) type = &t;
      if (!type) {
        ZV_DLOG("menu file %s line %d: unknown menu %s, ignored", path, l.number, std::string(name));
        continue;
      }
      // A menu that stayed empty was already removed by finish, so a second header for it is
      // accepted.
      if (find(name)) {
        ZV_DLOG("menu file %s line %d: menu %s defined again, ignored", path, l.number, std::string(name));
        type = nullptr;
        continue;
      }
      // The vector grows only here, where the pointer is replaced, so menu stays valid while items
      // are added.
      menu = &menus_.emplace_back(Menu{std::string(name), {}});
      headerLine = l.number;
      continue;
    }
    if (!menu) {
      ZV_DLOG("menu file %s line %d: item outside a known menu, ignored", path, l.number);
      continue;
    }
    if (line == "-") {
      menu->items.push_back({0, {}});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      ZV_DLOG("menu file %s line %d: no '='", path, l.number);
      continue;
    }
    const std::string_view keyword = kv::ttrim_spacetab(line.substr(0, eq));
    int command = 0;
    for (const MenuCommand& c : type->commands)
      if (keyword == c.keyword) command = c.command;
    if (command == 0) {
      ZV_DLOG("menu file %s line %d: %s is not a command of %s, ignored", path, l.number, std::string(keyword),
              menu->name);
      continue;
    }
    // Only the first '=' splits the line: "Open=a=b" gives the text "a=b".
    menu->items.push_back({command, std::string(kv::ttrim_spacetab(line.substr(eq + 1)))});
  }
  finish();
  return true;
}

const Menu* MenuProfile::find(std::string_view name) const {
  for (const Menu& m : menus_)
    if (m.name == name) return &m;
  return nullptr;
}

}  // namespace kvui
