// The dialog handle a procedure receives: operations on its controls by ID, on the
// window, and the services that need an owner window (child dialogs, popup menus,
// the clipboard, the help). The Qt dialog implements it; tests use a fake.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "kvlib/rect.h"
#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/list_view.h"
#include "kvlib/ui/menu.h"
#include "kvlib/ui/treemap.h"

namespace kvui {

struct WindowPlacement {
  kv::Rect normal;  // the rectangle when neither maximised nor minimised
  bool maximized = false;
};

class Dialog {
 public:
  virtual ~Dialog() = default;

  // Controls by ID. An ID the dialog does not have is ignored (reads give "" /
  // false) and logged.
  virtual void setText(int id, std::string_view text) = 0;  // label, button, edit, group
  virtual std::string text(int id) const = 0;
  virtual void setChecked(int id, bool on) = 0;  // sends no Command
  virtual bool isChecked(int id) const = 0;
  virtual void setEnabled(int id, bool on) = 0;  // a control that loses the focus so hands it on
  virtual bool isEnabled(int id) const = 0;
  virtual void setVisible(int id, bool on) = 0;
  virtual void setFocus(int id) = 0;
  virtual int focusedControl() const = 0;  // 0: none of the dialog's
  virtual ListView* list(int id) = 0;      // null unless id is a list view
  virtual TreemapView* treemap(int id) {   // null unless id is a treemap
    (void)id;
    return nullptr;
  }

  // The window.
  virtual const std::string& name() const = 0;  // the descriptor's name
  virtual void* param() const = 0;              // the descriptor's param
  virtual void setTitle(std::string_view title) = 0;
  virtual std::string title() const = 0;
  virtual WindowPlacement placement() const = 0;
  virtual void setPlacement(const WindowPlacement& placement) = 0;  // kept on a screen
  // Ends the dialog: a modal one returns result from runModal; Destroy follows.
  virtual void end(int result) = 0;
  // Queues a User event {id = code, value} for this dialog.
  virtual void post(int code, int64_t value = 0) = 0;

  // Services, with this window as owner.
  virtual int runModal(const DialogDesc& desc) = 0;          // the child's result
  virtual int popupMenu(const Menu& menu) = 0;               // at the mouse: the command, 0 dismissed
  virtual void setClipboardText(std::string_view text) = 0;  // clipboard and X11 selection
  virtual bool openUrl(std::string_view url) = 0;            // the desktop's browser
  virtual void showHelp() = 0;                               // as F1: the focused control's text
  virtual void setWaitCursor(bool on) = 0;
  // True, with the key, when a key press for one of this dialog's edit boxes is
  // waiting: a long job on the interface thread asks this to yield to typing.
  // The key stays queued for the box.
  virtual bool pendingKeystroke(int& key) = 0;
  // The file chooser for one existing file, titled title: its path, or "" when the
  // user cancelled. The default (a dialog without a display) chooses nothing.
  virtual std::string chooseOpenFile(std::string_view title) {
    (void)title;
    return {};
  }
  // The file chooser for a file to write, titled title, offering names ending in
  // suffix (".zvscan"; added when the name typed has no extension): its path, or ""
  // when the user cancelled. The default chooses nothing.
  virtual std::string chooseSaveFile(std::string_view title, std::string_view suffix) {
    (void)title, (void)suffix;
    return {};
  }
};

}  // namespace kvui
