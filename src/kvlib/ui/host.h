// The interface host: creates the toolkit's application, runs dialogs and the main
// loop. The Qt host is made by createQtHost (kvlib/ui/qt); tests of procedures use
// a fake dialog and need no host.
#pragma once
#include <memory>
#include <string>

#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/dialog.h"

namespace kvui {

class Host {
 public:
  virtual ~Host() = default;
  // A modal dialog over owner (null: the main window, if any). Returns the result
  // given to Dialog::end (0 for Cancel, 1 for OK by default).
  virtual int runModal(const DialogDesc& desc, Dialog* owner) = 0;
  // A modeless dialog; it lives until it is ended. Returns its handle.
  virtual Dialog* openModeless(const DialogDesc& desc) = 0;
  // Runs the main loop until the main window (kDlgMainWindow) is destroyed;
  // returns 0.
  virtual int exec() = 0;
};

struct HostOptions {
  // The crash text: a C++ exception that reaches the main loop hides every window,
  // shows it in an error box captioned "Zorvik" and ends the process with 1.
  std::string crashText;
  // Qt's own texts (OK, キャンセル) in Japanese.
  bool japaneseQtTexts = true;
};

// True when a display can be used (DISPLAY or WAYLAND_DISPLAY, or a QT_QPA_PLATFORM
// that needs none such as offscreen).
bool displayAvailable();

// Creates the Qt application (once per process) and installs the interface's
// message-box presenter. argc and argv must outlive the host.
std::unique_ptr<Host> createQtHost(int& argc, char** argv, const HostOptions& options);

}  // namespace kvui
