// The options dialog: its check boxes bound to the list options of the settings
// record; the dialog library moves the values, so it has no procedure of its own.
#pragma once
#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/dialog.h"

namespace zv {

kvui::DialogDesc optionDialogDesc();

// Shows the dialog over owner; true when it was confirmed (the flags then hold the
// boxes' states).
bool Option(kvui::Dialog& owner);

}  // namespace zv
