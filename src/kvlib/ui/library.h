// What the program hands the dialog library at start-up and the library reads
// while it builds and runs dialogs: the ID table (control names for the help), the
// dialog table file's overrides, the settings table that binds check boxes, the
// help-text lookup and the help window's font height. Interface thread only.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/modeinfo.h"
#include "kvlib/ui/dialog_table.h"

namespace kvui {

// A control's help text by control name and dialog name; none: the library falls
// back to the dialog's help text.
using HelpLookup = std::function<std::optional<std::string>(std::string_view controlName, std::string_view dialogName)>;

struct LibrarySettings {
  std::vector<IdName> ids;
  const DialogTable* dialogTable = nullptr;
  const kv::ModeTable* boundSettings = nullptr;
  HelpLookup help;
  int helpFontHeight = 18;  // pixels
};

LibrarySettings& library();

// The help text shown for a control of a dialog: the lookup's text for the
// control's name, else the dialog's own help text.
std::string helpTextFor(const DialogDesc& desc, int controlId);

}  // namespace kvui
