// The layout of a dialog's bottom bar: its controls in one line when they fit; in
// a narrower window the bar breaks into lines at its spacers (a part between two
// spacers stays whole), so every control stays on the screen. In one line the
// free space goes to the spacers; a part that follows a spacer sits at the right
// of its line.
#pragma once
#include <QLayout>
#include <vector>

namespace kvui::qt {

class BarLayout final : public QLayout {
 public:
  BarLayout() = default;
  ~BarLayout() override;
  // A spacer: the items added after it are a new part.
  void addBreak();
  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return {}; }

 private:
  struct Entry {
    QLayoutItem* item;
    int part;
  };
  struct Part {
    int width = 0, height = 0;
    bool afterBreak = false;
    std::vector<QLayoutItem*> items;  // the shown ones
  };
  int gap() const;
  std::vector<Part> parts() const;
  // Places the items in rect when apply; the height the bar takes at rect's width.
  int arrange(const QRect& rect, bool apply) const;

  std::vector<Entry> items_;
  int part_ = 0;
  std::vector<bool> partAfterBreak_{false};
};

}  // namespace kvui::qt
