// The virtual list view on Qt: a QTableView over a model that asks the program for
// the text of each visible cell, with a fixed row height and a hidden vertical
// header, and a delegate that draws progress cells as bars.
#pragma once
#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/event.h"
#include "kvlib/ui/list_view.h"

namespace kvui::qt {

class ListModel final : public QAbstractTableModel {
 public:
  ListModel(const ControlDesc& desc, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  void setCount(int64_t count);
  int64_t count() const { return count_; }
  void setCellText(CellTextFn fn) { cellText_ = std::move(fn); }
  std::string cell(int64_t row, int column) const;
  bool checked(int64_t row) const { return row >= 0 && size_t(row) < checks_.size() && checks_[size_t(row)]; }
  void setCheckedQuiet(int64_t row, bool on);
  const std::vector<ListColumn>& columns() const { return columns_; }

  std::function<void(int64_t row, bool on)> onCheckChanged;

 private:
  std::vector<ListColumn> columns_;
  uint32_t flags_;
  int64_t count_ = 0;
  CellTextFn cellText_;
  std::vector<uint8_t> checks_;  // only for lists with check boxes
  mutable std::string scratch_;
};

class ProgressDelegate final : public QStyledItemDelegate {
 public:
  ProgressDelegate(const ListModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  const ListModel& model_;
};

class TableView;

// The kvui::ListView of one list-view control.
class QtListView final : public ListView {
 public:
  // notify receives the List events of the control.
  QtListView(const ControlDesc& desc, QWidget* parent, std::function<void(const Event&)> notify,
             std::function<void(const std::string&)> copyToClipboard);

  QTableView* widget() const;

  void setCellText(CellTextFn fn) override;
  void setItemCount(int64_t count) override;
  int64_t itemCount() const override;
  void invalidate() override;
  int64_t focusedRow() const override;
  void setFocusedRow(int64_t row) override;
  void ensureVisible(int64_t row) override;
  std::vector<std::pair<int64_t, int64_t>> selectedRanges() const override;
  bool isChecked(int64_t row) const override;
  void setChecked(int64_t row, bool on) override;
  HeaderManager& header() override { return *header_; }
  void showSortMark() override;
  std::string copyText(bool allRows) const override;

  // Hands the column order and widths to the header manager (the dialog is closing).
  void saveLayout();
  // The most rows the view can address at its row height.
  int64_t maxRows() const;
  // Where a menu opened from the keyboard belongs (set only while its event is
  // delivered): under the focused row rather than at the mouse.
  const std::optional<QPoint>& menuAnchor() const { return menuAnchor_; }

 private:
  friend class TableView;
  void copyToClipboard();

  ControlDesc desc_;
  TableView* view_;
  ListModel* model_;
  HeaderManager* header_;
  std::function<void(const Event&)> notify_;
  std::function<void(const std::string&)> clipboard_;
  std::optional<QPoint> menuAnchor_;
};

}  // namespace kvui::qt
