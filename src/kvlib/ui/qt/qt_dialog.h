// A dialog built from its descriptor on Qt Widgets, implementing the dialog handle
// the procedures receive.
#pragma once
#include <QDialog>
#include <QButtonGroup>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <map>
#include <memory>

#include "kvlib/ui/dialog.h"
#include "kvlib/ui/qt/qt_list.h"

class QPlainTextEdit;
class QBoxLayout;

namespace kvui::qt {

class QtHost;

class QtDialog final : public QDialog, public kvui::Dialog {
 public:
  QtDialog(const DialogDesc& desc, QWidget* owner, QtHost& host);
  ~QtDialog() override;

  // Modal: Init, then the dialog's own loop until end; returns the result.
  int runAsModal();
  // Modeless: Init, then shown; returns at once.
  void openModeless();

  // kvui::Dialog
  void setText(int id, std::string_view text) override;
  std::string text(int id) const override;
  void setChecked(int id, bool on) override;
  bool isChecked(int id) const override;
  void setEnabled(int id, bool on) override;
  bool isEnabled(int id) const override;
  void setVisible(int id, bool on) override;
  void setFocus(int id) override;
  int focusedControl() const override;
  ListView* list(int id) override;
  TreemapView* treemap(int id) override;
  const std::string& name() const override { return desc_.name; }
  void* param() const override { return desc_.param; }
  void setTitle(std::string_view title) override;
  std::string title() const override;
  WindowPlacement placement() const override;
  void setPlacement(const WindowPlacement& placement) override;
  void end(int result) override;
  void post(int code, int64_t value) override;
  int runModal(const DialogDesc& desc) override;
  int popupMenu(const Menu& menu) override;
  void setClipboardText(std::string_view text) override;
  bool openUrl(std::string_view url) override;
  void showHelp() override;
  void setWaitCursor(bool on) override;
  bool pendingKeystroke(int& key) override;
  std::string chooseOpenFile(std::string_view title) override;  // qt_file_chooser.cpp
  std::string chooseSaveFile(std::string_view title, std::string_view suffix) override;

  const DialogDesc& desc() const { return desc_; }
  bool isMainWindow() const { return desc_.flags & kDlgMainWindow; }
  // Delivers an event to the procedure, then the library's own handling when the
  // procedure did not take it. Events that arrive while the procedure runs wait
  // for it to return; ticks that arrive then are dropped.
  void deliver(const Event& event);

 protected:
  void reject() override;  // Esc
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Control {
    ControlKind kind;
    QWidget* widget;
    std::unique_ptr<QtListView> list;
    TreemapView* map = nullptr;  // the widget, for a treemap
  };
  void build();
  void buildGroup(const std::vector<ControlDesc>& controls, QBoxLayout* root, bool bottom);
  QWidget* makeControl(const ControlDesc& c, QBoxLayout* layout);
  Control* find(int id);
  const Control* find(int id) const;
  void defaultHandling(const Event& event);
  void initialise();
  void finish();
  void applyRect();
  void storeBoundSettings();

  DialogDesc desc_;
  QtHost& host_;
  std::map<int, Control> controls_;
  std::map<QObject*, int> forwardingEdits_;  // edit box -> list view ID
  QTimer tick_;
  bool inProc_ = false;
  bool ending_ = false;
  bool finished_ = false;
  bool modal_ = false;
  int result_ = 0;
  std::deque<Event> pending_;
  QPointer<QDialog> helpWindow_;
  ControlKind lastKind_ = ControlKind::Label;  // of the control laid out last
  QButtonGroup* radioGroup_ = nullptr;         // the group of the last run of radio buttons
  QPlainTextEdit* helpText_ = nullptr;
};

}  // namespace kvui::qt
