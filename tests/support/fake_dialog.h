// A dialog handle without a window, for testing dialog procedures: controls are
// plain values by ID, child dialogs and menus answer what the test scripted.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kvlib/ui/dialog.h"

namespace zvtest {

// Stands in for a real dialog so that a dialog procedure can run without a window. What the
// procedure sets is stored in public members that a test can prepare beforehand and check
// afterwards. Requests that would need a user, such as child dialogs, menus and the save chooser,
// return scripted answers at once. Nothing here calls the procedure itself, so a test or a derived
// class has to deliver the events.
class FakeDialog : public kvui::Dialog {
 public:
  struct Control {
    std::string text;
    bool checked = false, enabled = true, visible = true;
  };
  // The setters create an entry on first use. The const readers don't, so a control that was never
  // touched reads as empty, unchecked and enabled.
  std::map<int, Control> controls;
  std::string dialogName, windowTitle;
  void* parameter = nullptr;
  kvui::WindowPlacement where;
  // Stays -1 until end() is called; FakeWindow::ended() relies on that, so a result of -1 would
  // look like a dialog still open.
  int endedWith = -1;
  std::vector<kvui::Event> posted;
  std::vector<std::string> modalsRun;  // names of the child dialogs opened
  std::function<int(const kvui::DialogDesc&)> modalAnswer = [](const kvui::DialogDesc&) { return 0; };
  std::function<int(const kvui::Menu&)> menuAnswer = [](const kvui::Menu&) { return 0; };
  std::vector<std::string> urlsOpened;
  std::string clipboard;
  int focused = 0;

  void setText(int id, std::string_view t) override { controls[id].text = std::string(t); }
  std::string text(int id) const override { return controls.count(id) ? controls.at(id).text : ""; }
  void setChecked(int id, bool on) override { controls[id].checked = on; }
  bool isChecked(int id) const override { return controls.count(id) && controls.at(id).checked; }
  void setEnabled(int id, bool on) override { controls[id].enabled = on; }
  bool isEnabled(int id) const override { return !controls.count(id) || controls.at(id).enabled; }
  void setVisible(int id, bool on) override { controls[id].visible = on; }
  void setFocus(int id) override { focused = id; }
  int focusedControl() const override { return focused; }
  kvui::ListView* list(int) override { return nullptr; }
  const std::string& name() const override { return dialogName; }
  void* param() const override { return parameter; }
  void setTitle(std::string_view t) override { windowTitle = std::string(t); }
  std::string title() const override { return windowTitle; }
  kvui::WindowPlacement placement() const override { return where; }
  void setPlacement(const kvui::WindowPlacement& p) override { where = p; }
  void end(int result) override { endedWith = result; }
  // Only queues a User event. It isn't delivered, so a test that needs its effect must take it
  // from posted and send it on.
  void post(int code, int64_t value) override {
    kvui::Event e{kvui::EventKind::User, code};
    e.value = value;
    posted.push_back(e);
  }
  // The name is recorded before modalAnswer runs, so a callback that opens further dialogs leaves
  // the names in opening order.
  int runModal(const kvui::DialogDesc& desc) override {
    modalsRun.push_back(desc.name);
    return modalAnswer(desc);
  }
  int popupMenu(const kvui::Menu& menu) override { return menuAnswer(menu); }
  void setClipboardText(std::string_view t) override { clipboard = std::string(t); }
  bool openUrl(std::string_view url) override {
    urlsOpened.emplace_back(url);
    return true;
  }
  void showHelp() override {}
  void setWaitCursor(bool) override {}
  bool pendingKeystroke(int&) override { return false; }
  // What the save-file chooser answers ("" for a cancel), and the suffix it offered.
  std::string saveFileAnswer, saveFileSuffix;
  std::string chooseSaveFile(std::string_view, std::string_view suffix) override {
    saveFileSuffix = std::string(suffix);
    return saveFileAnswer;
  }
};

}  // namespace zvtest
