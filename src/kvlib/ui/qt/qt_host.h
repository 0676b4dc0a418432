// The Qt host: the application object with the crash policy, the translations, the
// message-box presenter and the dialogs' owner rules.
#pragma once
#include <QApplication>
#include <QPointer>
#include <memory>

#include "kvlib/ui/host.h"

namespace kvui::qt {

class QtDialog;

class QtHost final : public Host {
 public:
  QtHost(int& argc, char** argv, const HostOptions& options);
  ~QtHost() override;

  int runModal(const DialogDesc& desc, Dialog* owner) override;
  Dialog* openModeless(const DialogDesc& desc) override;
  int exec() override;

  // The owner of message boxes: the modal dialog open over the main window, else
  // the main window, else none.
  QWidget* boxOwner() const;
  void mainWindowGone();
  void setMainWindow(QtDialog* dialog);

 private:
  std::unique_ptr<QApplication> app_;
  QPointer<QtDialog> main_;
};

}  // namespace kvui::qt
