// The event record a dialog procedure receives from the dialog library, and the
// control IDs every dialog shares.
#pragma once
#include <cstdint>

#include "kvlib/ui/control_ids.h"

namespace kvui {

// Control IDs common to all dialogs.
inline constexpr int kIdOk = IDOK;          // OK / the closing button; Enter
inline constexpr int kIdCancel = IDCANCEL;  // Cancel; Esc; the close box when Close is not handled
inline constexpr int kIdHelp = IDB_HELP;    // the help button; F1

enum class EventKind : uint8_t {
  Init,      // the controls exist, bound check boxes show their settings; not yet shown
  PostInit,  // queued right after Init: the dialog is shown and its event loop runs
  Command,   // id = control, code = a CommandCode
  List,      // id = list-view control, code = a ListCode, row / column as the code says
  Timer,     // the steady tick, every kTickMs, never while the procedure runs
  Close,     // the close box; unhandled it becomes Command kIdCancel
  Destroy,   // the window is going away (its rectangle has been stored)
  User,      // posted with Dialog::post: id = the caller's code, value = its value
};

// The period of the Timer event.
inline constexpr int kTickMs = 50;

enum CommandCode : int {
  kClicked = 0,      // a button pressed, a check box toggled (Enter, Esc, F1 included)
  kEditChanged = 1,  // the text of an edit box changed (typed or set)
};

enum ListCode : int {
  kListFocusChanged = 1,  // row = the row that now has the focus
  kListCheckChanged = 2,  // row = the row whose check box changed, value = new state
  kListColumnClick = 3,   // column = the logical column of the clicked header section
  kListRightClick = 4,    // row = the row under the mouse (-1: none); from the keyboard
                          // (Shift+F10, the menu key) the focused row, value = 1
  kListDoubleClick = 5,   // row = the row double-clicked, or the focused row on Enter
  kListCopyPaths = 6,     // Ctrl+Shift+C: the procedure copies what it wants of the selection
};

struct Event {
  EventKind kind = EventKind::Init;
  int id = 0;
  int code = 0;
  int64_t row = -1;
  int column = -1;
  int64_t value = 0;
};

}  // namespace kvui
