// Dialog descriptors: what a dialog is made of, given by the program and built by
// the dialog library. Controls are laid out top to bottom; a row (RowBegin ..
// RowEnd) puts its controls side by side, a group (GroupBegin .. GroupEnd) frames
// its controls under a title. The second group ("bottom") is a row along the foot
// of the dialog, for the closing buttons.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kvlib/rect.h"
#include "kvlib/ui/event.h"
#include "kvlib/ui/list_view.h"

namespace kvui {

class Dialog;

enum class ControlKind : uint8_t {
  Label,          // static text; with an ID its text can be set
  Button,         // push button: Command kClicked
  DefaultButton,  // push button that Enter presses
  CheckBox,       // Command kClicked on every toggle; bound to a flag when its ID is in the settings table
  Radio,          // a choice of one: consecutive radio buttons exclude each other; Command
                  // kClicked when one is chosen
  Edit,           // one-line edit box, its label (if any) before it: Command kEditChanged
  ListView,       // the virtual list view: List events
  Icon,           // the program's icon
  GroupBegin,     // a framed group, label = its title
  GroupEnd,
  RowBegin,  // controls side by side
  RowEnd,
  Separator,  // a horizontal line
  Spacer,     // takes up the free space (in a row: pushes the rest right)
  Treemap,    // the treemap control (kvlib/ui/treemap.h): List events with MapCode codes
};

enum ControlFlag : uint32_t {
  kCtlStretch = 1u << 0,      // grows with the dialog (list views always do)
  kCtlForwardKeys = 1u << 1,  // Edit: Up, Down, PageUp, PageDown go to the list forwardTo
                              // instead of the box; Space goes to both
  kCtlClip = 1u << 2,         // Label: a long text never widens the dialog; it is cut
                              // at the right and shown whole as the tooltip
};

struct ControlDesc {
  ControlKind kind = ControlKind::Label;
  int id = 0;           // 0: no ID (layout items and fixed texts)
  std::string label{};  // "&F": Alt+F (the label of an Edit focuses the box)
  uint32_t flags = 0;
  int forwardTo = 0;          // Edit with kCtlForwardKeys: the list view's ID
  int minWidth = 0;           // pixels, 0: the control's own
  std::string placeholder{};  // Edit only: the grey hint shown while the box is empty
  // Button or CheckBox: a key that presses it ("Ctrl+T"); a check box toggles.
  std::string shortcut{};
  // ListView only:
  std::vector<ListColumn> columns{};
  uint32_t listFlags = 0;    // ListFlag
  std::string headerName{};  // header manager keeping order, widths and sort
};

enum DialogFlag : uint32_t {
  kDlgResizable = 1u << 0,      // a size grip; the rectangle is kept in rect
  kDlgOkCancel = 1u << 1,       // the library adds OK and Cancel (kIdOk, kIdCancel) to the bottom row
  kDlgHelpButton = 1u << 2,     // ... and a help button (kIdHelp)
  kDlgMainWindow = 1u << 3,     // the program's main window: owner of message boxes; the
                                // main loop ends when it is destroyed
  kDlgMinMax = 1u << 4,         // minimise and maximise boxes
  kDlgOwnerClosable = 1u << 5,  // modal: the owner takes no input while it runs, but the
                                // owner's close box still works; the owner's close reaches
                                // this dialog first (as Close), the owner's own Close after
};

// Handles one event; true when the procedure took it, so the library's own
// handling of it (OK, Cancel, Close, Help, the list's header click) is skipped.
using DialogProc = std::function<bool(Dialog& dialog, const Event& event)>;

struct DialogDesc {
  std::string name;  // the dialog table's name ("Option"): overrides, help
  std::string title;
  std::vector<ControlDesc> controls;  // top group
  std::vector<ControlDesc> bottom;    // second group, a row at the foot
  DialogProc proc;                    // may be empty: the library's handling only
  std::string help;                   // help text of the dialog
  void* param = nullptr;              // the initial parameter (Dialog::param)
  kv::Rect* rect = nullptr;           // setting that keeps the rectangle (resizable dialogs)
  uint32_t flags = 0;
  int width = 0, height = 0;  // initial size when rect is empty (0: the layout's)
};

}  // namespace kvui
