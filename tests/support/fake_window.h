// A window for the tests of list-window procedures: the fake dialog with the list
// views of its descriptor (item count, focus, checks, the cell texts they are
// given), the procedure to send events to, typing and clicking, key presses
// waiting for the edit boxes, and the file the chooser answers.
#pragma once
#include <deque>
#include <memory>

#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/header_manager.h"
#include "kvlib/ui/list_view.h"
#include "support/fake_dialog.h"

namespace zvtest {

class FakeList final : public kvui::ListView {
 public:
  explicit FakeList(std::string name = "fake") : header_(std::move(name)) {}
  void setCellText(kvui::CellTextFn fn) override { cell = std::move(fn); }
  void setItemCount(int64_t count) override {
    count_ = count;
    checks_.clear();
    if (focused_ >= count) focused_ = -1;
    ++countSets;
  }
  int64_t itemCount() const override { return count_; }
  void invalidate() override { ++invalidations; }
  int64_t focusedRow() const override { return focused_; }
  void setFocusedRow(int64_t row) override { focused_ = row; }
  void ensureVisible(int64_t row) override { lastVisible = row; }
  std::vector<std::pair<int64_t, int64_t>> selectedRanges() const override {
    if (!selection.empty()) return selection;
    if (focused_ < 0) return {};
    return {{focused_, focused_}};
  }
  bool isChecked(int64_t row) const override {
    auto it = checks_.find(row);
    return it != checks_.end() && it->second;
  }
  void setChecked(int64_t row, bool on) override { checks_[row] = on; }
  kvui::HeaderManager& header() override { return header_; }
  void showSortMark() override {}
  std::string copyText(bool) const override { return {}; }

  std::string text(int64_t row, int column) const {
    std::string out;
    if (cell) cell(row, column, out);
    return out;
  }

  kvui::CellTextFn cell;
  std::vector<std::pair<int64_t, int64_t>> selection;  // empty: the focused row alone
  int invalidations = 0;
  int countSets = 0;
  int64_t lastVisible = -1;

 private:
  kvui::HeaderManager header_;
  int64_t count_ = 0;
  int64_t focused_ = -1;
  std::map<int64_t, bool> checks_;
};

class FakeWindow final : public FakeDialog {
 public:
  explicit FakeWindow(kvui::DialogDesc d) : desc(std::move(d)) {
    dialogName = desc.name;
    windowTitle = desc.title;
    parameter = desc.param;
    for (const auto* group : {&desc.controls, &desc.bottom})
      for (const kvui::ControlDesc& c : *group)
        if (c.kind == kvui::ControlKind::ListView) lists[c.id] = std::make_unique<FakeList>(c.headerName);
  }
  // Delivers one event to the procedure.
  bool send(const kvui::Event& e) { return desc.proc ? desc.proc(*this, e) : false; }
  bool send(kvui::EventKind kind, int id = 0, int code = 0, int64_t row = -1, int column = -1, int64_t value = 0) {
    return send(kvui::Event{kind, id, code, row, column, value});
  }
  // Types into an edit box: sets its text and sends the change.
  void type(int id, const std::string& text) {
    controls[id].text = text;
    send(kvui::EventKind::Command, id, kvui::kEditChanged);
  }
  // A click; a check box toggles first, a radio button is chosen (and the others of
  // its run of radio buttons cleared).
  void click(int id) {
    if (isCheckBox(id)) controls[id].checked = !controls[id].checked;
    for (int other : radioGroupOf(id)) controls[other].checked = other == id;
    send(kvui::EventKind::Command, id, kvui::kClicked);
  }
  bool ended() const { return endedWith != -1; }
  FakeList& fakeList(int id) { return *lists.at(id); }
  kvui::ListView* list(int id) override {
    auto it = lists.find(id);
    return it == lists.end() ? nullptr : it->second.get();
  }
  bool pendingKeystroke(int& key) override {
    if (keys.empty()) return false;
    key = keys.front();
    return true;
  }
  std::string chooseOpenFile(std::string_view) override { return chosenFile; }

  kvui::DialogDesc desc;
  std::map<int, std::unique_ptr<FakeList>> lists;
  std::deque<int> keys;  // key presses waiting for the edit boxes
  std::string chosenFile;

 private:
  // The IDs of the consecutive radio buttons that hold id (none when id is no radio).
  std::vector<int> radioGroupOf(int id) const {
    for (const auto* group : {&desc.controls, &desc.bottom}) {
      std::vector<int> run;
      bool found = false;
      for (const kvui::ControlDesc& c : *group) {
        if (c.kind != kvui::ControlKind::Radio) {
          if (found) return run;
          run.clear();
          continue;
        }
        run.push_back(c.id);
        found = found || c.id == id;
      }
      if (found) return run;
    }
    return {};
  }
  bool isCheckBox(int id) const {
    for (const auto* group : {&desc.controls, &desc.bottom})
      for (const kvui::ControlDesc& c : *group)
        if (c.id == id) return c.kind == kvui::ControlKind::CheckBox;
    return false;
  }
};

}  // namespace zvtest
