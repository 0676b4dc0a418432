/*
 * Shows a list whose cell text is not stored but fetched through a callback as cells are drawn,
 * and turns keys, clicks and check marks into List events. Text runs from cellText_ through
 * ListModel to the delegate, which paints either the text or a bar. Events run the other way:
 * TableView's keys and the signals connected in QtListView's constructor end in the one notify_
 * callback. Row count and check marks live in the model, while selection and current row belong to
 * the view and are lost when the count is set. Column order and widths come from the header
 * manager at construction and return to it through saveLayout().
 */
#include "kvlib/ui/qt/qt_list.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QToolTip>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "kvlib/debuglog.h"

namespace kvui::qt {

// The QTableView with the list's keys: Ctrl+C by the list's flags, Ctrl+Shift+C,
// Enter, Shift+F10 and the menu key as events of the procedure, Home and End to
// the first and last row; and a tooltip with the whole text of a cell that does
// not fit.
class TableView final : public QTableView {
 public:
  TableView(QtListView& owner, QWidget* parent) : QTableView(parent), owner_(owner) {}

 protected:
  // A branch that handles the key falls out to the accept() at the end. Other keys go to
  // QTableView, which decides for itself whether to accept them, hence the early return there.
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    // Keys of the numeric pad carry KeypadModifier; without removing it, the pad's Enter would
    // fail the NoModifier test below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int64_t row = owner_.focusedRow();
    if (key == Qt::Key_C && mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
      // With no current row this still goes out, with row -1, so the receiver has to allow for
      // that. Enter is sent for a real row only.
      owner_.notify_({EventKind::List, owner_.desc_.id, kListCopyPaths, row});
    } else if (event->matches(QKeySequence::Copy) && (owner_.desc_.listFlags & (kListCopyAll | kListCopySelected))) {
      // When the list has neither copy flag, the key does not get here and is left to QTableView.
      owner_.copyToClipboard();
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
      if (row >= 0) owner_.notify_({EventKind::List, owner_.desc_.id, kListDoubleClick, row});
    } else if ((key == Qt::Key_F10 && mods == Qt::ShiftModifier) || (key == Qt::Key_Menu && mods == Qt::NoModifier)) {
      // The menu opens under the focused row (at the list's corner without one).
      const QRect at = row >= 0 ? visualRect(model()->index(int(row), std::max(0, currentIndex().column())))
                                : QRect(0, 0, 1, 1);
      // visualRect() is in viewport coordinates, so the viewport does the mapping. The anchor must
      // be set before notify_ and is cleared right after it, so that a later mouse click does not
      // open its menu at the old place.
      owner_.menuAnchor_ = viewport()->mapToGlobal(at.isValid() ? at.bottomLeft() : QPoint(0, 0));
      Event e{EventKind::List, owner_.desc_.id, kListRightClick, row};
      // Marks the menu as opened from the keyboard; the mouse's right click, sent from
      // QtListView's constructor, leaves value alone.
      e.value = 1;
      owner_.notify_(e);
      owner_.menuAnchor_.reset();
    } else if ((key == Qt::Key_Home || key == Qt::Key_End) && (mods & ~Qt::ShiftModifier) == Qt::NoModifier &&
               model()->rowCount() > 0) {
      // Rows are selected whole: Home and End go to the first and last row (the
      // view's own go to the first and last column); with Shift they extend the
      // selection.
      const int target = key == Qt::Key_Home ? 0 : model()->rowCount() - 1;
      // Staying in the current column avoids a sideways jump when scrolling. Without a current
      // index column() is -1, which max() turns into 0.
      const QModelIndex to = model()->index(target, std::max(0, currentIndex().column()));
      const auto rows = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
      if ((mods & Qt::ShiftModifier) && selectionMode() == ExtendedSelection && currentIndex().isValid()) {
        // The range must be built before the current index moves, because it starts at the old
        // current row: from row 5 of 100, Shift+End gives rows 5 to 99. NoUpdate then moves the
        // current index without touching the selection, and select() replaces the selection with
        // the range.
        const QItemSelection range(model()->index(std::min(target, currentIndex().row()), 0),
                                   model()->index(std::max(target, currentIndex().row()), model()->columnCount() - 1));
        selectionModel()->setCurrentIndex(to, QItemSelectionModel::NoUpdate);
        selectionModel()->select(range, rows);
      } else {
        selectionModel()->setCurrentIndex(to, rows);
      }
      scrollTo(to);
    } else {
      QTableView::keyPressEvent(event);
      return;
    }
    event->accept();
  }

  // Answers tooltip requests itself and passes other events on. Progress cells give no display
  // text, so they get no tooltip.
  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const QModelIndex at = indexAt(help->pos());
      QString text;
      if (at.isValid()) {
        text = model()->data(at, Qt::DisplayRole).toString();
        // The width left for text is the cell less a margin on both sides: with a style margin of
        // 2, a cell 100 pixels wide has 100 - 2 * 3 = 94, and text of exactly 94 counts as
        // fitting.
        const int room = visualRect(at).width() -
                         2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
        if (fontMetrics().horizontalAdvance(text) <= room) text.clear();  // shown whole already
      }
      // Passing the cell's rectangle makes Qt hide the tip once the mouse leaves that cell.
      if (text.isEmpty()) QToolTip::hideText();
      else QToolTip::showText(help->globalPos(), text, viewport(), visualRect(at));
      return true;
    }
    return QTableView::viewportEvent(event);
  }

 private:
  QtListView& owner_;
};

ListModel::ListModel(const ControlDesc& desc, QObject* parent)
    : QAbstractTableModel(parent), columns_(desc.columns), flags_(desc.listFlags) {}

// A table's cells have no children, so a valid parent has no rows. The cast to int holds because
// QtListView::setItemCount() limits the count first.
int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(count_); }
int ListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

// Bounds-checked access for painting bars and for copying; a row or column out of range gives an
// empty string. Unlike data(), it also returns the text of progress cells, so a copied row
// contains their raw digits.
std::string ListModel::cell(int64_t row, int column) const {
  std::string out;
  if (cellText_ && row >= 0 && row < count_ && column >= 0 && size_t(column) < columns_.size())
    cellText_(row, column, out);
  return out;
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const ListColumn& col = columns_[size_t(index.column())];
  switch (role) {
    case Qt::DisplayRole:
      if (col.kind == CellKind::Progress) return {};  // the delegate draws the bar
      // The buffer is kept between calls to spare an allocation per cell. The callback must not
      // lead back into data() of this model, which would overwrite the text being built.
      scratch_.clear();
      if (cellText_) cellText_(index.row(), index.column(), scratch_);
      return QString::fromUtf8(scratch_.data(), qsizetype(scratch_.size()));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter | (col.align == Align::Right ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::CheckStateRole:
      if ((flags_ & kListCheckBoxes) && index.column() == 0) return checked(index.row()) ? Qt::Checked : Qt::Unchecked;
      return {};
    default: return {};
  }
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || size_t(section) >= columns_.size()) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(columns_[size_t(section)].title);
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::AlignVCenter |
                               (columns_[size_t(section)].align == Align::Right ? Qt::AlignRight : Qt::AlignLeft));
  return {};
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  // Without this flag the delegate ignores clicks on the check box, and setData() is not reached.
  if ((flags_ & kListCheckBoxes) && index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

// The path of a check mark changed by the user: the mark is stored first and reported after, so a
// receiver that asks isChecked() sees the new state.
bool ListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !(flags_ & kListCheckBoxes) || index.column() != 0) return false;
  const bool on = value.toInt() == Qt::Checked;
  setCheckedQuiet(index.row(), on);
  if (onCheckChanged) onCheckChanged(index.row(), on);
  return true;
}

// Stores and repaints without calling onCheckChanged, so marks set by the program do not come back
// to it as events.
void ListModel::setCheckedQuiet(int64_t row, bool on) {
  // In a list without check boxes checks_ is empty, so the last test makes the call do nothing.
  if (row < 0 || row >= count_ || size_t(row) >= checks_.size()) return;
  checks_[size_t(row)] = on;
  emit dataChanged(index(int(row), 0), index(int(row), 0), {Qt::CheckStateRole});
}

// Resets the model even when the count stays the same: check marks, selection and current row are
// all dropped. The changes have to lie between beginResetModel() and endResetModel() so that the
// view does not use stale indexes. The count must not be negative, since it becomes the size of
// checks_.
void ListModel::setCount(int64_t count) {
  beginResetModel();
  count_ = count;
  checks_.clear();
  if (flags_ & kListCheckBoxes) checks_.assign(size_t(count), 0);
  endResetModel();
}

// Lets a single column cut its text in the middle whatever the view's own elide mode is.
void ProgressDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  const auto& cols = model_.columns();
  if (index.isValid() && size_t(index.column()) < cols.size() && cols[size_t(index.column())].elideMiddle)
    option->textElideMode = Qt::ElideMiddle;
}

// Paints a progress cell as a bar over a white rest, filling the whole cell, so a selected row
// shows no highlight there. Other cells get the normal painting.
void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto& cols = model_.columns();
  if (!index.isValid() || size_t(index.column()) >= cols.size() ||
      cols[size_t(index.column())].kind != CellKind::Progress) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // Taken from cell() because data() returns nothing for progress cells.
  const std::string text = model_.cell(index.row(), index.column());
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // The number counts ten-thousandths of the cell's width. Reading stops at the first non-digit,
    // so empty text gives 0, and the cap at every digit keeps a long number from overflowing:
    // "99999" ends as 10000.
    v = std::min<int64_t>(v * 10 + (c - '0'), 10000);
  }
  const QRect r = option.rect;
  // At a width of 200, the text "2500" fills 200 * 2500 / 10000 = 50 pixels. The product is formed
  // in 64 bits before the division.
  const int filled = int(int64_t(r.width()) * v / 10000);
  const uint32_t rgb = cols[size_t(index.column())].barRgb;
  painter->fillRect(QRect(r.left(), r.top(), filled, r.height()),
                    QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
  painter->fillRect(QRect(r.left() + filled, r.top(), r.width() - filled, r.height()), Qt::white);
}

// The font a list draws all its cells with. Qt picks fallback fonts per script, so
// with a Latin default font a backslash between Japanese names comes from the
// Japanese fallback (which draws U+005C as a yen sign) and every other one from the
// Latin font: one path would show two different separators. When the default
// lacks Japanese, the list uses the family Qt falls back to for Japanese text for
// everything, so every separator of every cell comes from one font.
static QFont onePathFont(const QFont& base) {
  // QFontInfo names the family really in use, which can differ from the one the font asks for.
  const QString family = QFontInfo(base).family();
  if (QFontDatabase::writingSystems(family).contains(QFontDatabase::Japanese)) return base;
  // The family Qt itself falls back to for Japanese text, when one is installed.
  QTextLayout probe(QStringLiteral("日本語"), base);
  // A QTextLayout has no glyph runs until a line has been laid out.
  probe.beginLayout();
  probe.createLine();
  probe.endLayout();
  const QList<QGlyphRun> runs = probe.glyphRuns();
  if (runs.isEmpty()) return base;
  const QString fallback = runs.front().rawFont().familyName();
  // With no Japanese font installed, the probe may come back in the same family or in one that
  // lacks Japanese too; the base font then stays.
  if (fallback == family || !QFontDatabase::writingSystems(fallback).contains(QFontDatabase::Japanese)) return base;
  QFont font = base;
  // Only the family changes; size and weight come from the copied base font.
  font.setFamilies({fallback});
  return font;
}

// The model and the delegate are children of the view and are deleted with it. A list without a
// header name keeps its layout under its ID, such as "list7" for ID 7.
QtListView::QtListView(const ControlDesc& desc, QWidget* parent, std::function<void(const Event&)> notify,
                       std::function<void(const std::string&)> copyToClipboard)
    : desc_(desc),
      view_(new TableView(*this, parent)),
      model_(new ListModel(desc, view_)),
      header_(&headerManager(desc.headerName.empty() ? "list" + std::to_string(desc.id) : desc.headerName)),
      notify_(std::move(notify)),
      clipboard_(std::move(copyToClipboard)) {
  // Has to come before the rest: the header has no sections to size or move until the model
  // supplies columns, and setModel() creates the selection model connected below.
  view_->setModel(model_);
  view_->setFont(onePathFont(view_->font()));
  view_->setItemDelegate(new ProgressDelegate(*model_, view_));
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode((desc.listFlags & kListMultiSelect) ? QAbstractItemView::ExtendedSelection
                                                              : QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setWordWrap(false);
  view_->setTabKeyNavigation(false);  // rows are selected whole: Tab leaves the list
  if (desc.listFlags & kListElideMiddle) view_->setTextElideMode(Qt::ElideMiddle);
  view_->setShowGrid(true);
  view_->setSortingEnabled(false);  // the program sorts its own rows
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  // A fixed row height and no vertical header: no per-row work for millions of rows.
  QHeaderView* vh = view_->verticalHeader();
  vh->setSectionResizeMode(QHeaderView::Fixed);
  // Depends on the font set above, so the font must come first. maxRows() reads this height back.
  vh->setDefaultSectionSize(view_->fontMetrics().height() + 6);
  vh->setMinimumSectionSize(1);
  vh->hide();
  QHeaderView* hh = view_->horizontalHeader();
  hh->setSectionsMovable(true);
  hh->setSectionsClickable(true);
  hh->setHighlightSections(false);
  hh->setSectionResizeMode(QHeaderView::Interactive);
  hh->setStretchLastSection(false);
  hh->setSortIndicatorShown((desc.listFlags & kListSortMark) != 0);

  // The saved layout, when it fits these columns.
  std::vector<int> defaults;
  for (const ListColumn& c : desc.columns) defaults.push_back(c.width);
  const std::vector<int> widths = header_->widths(defaults);
  for (size_t i = 0; i < widths.size(); ++i) hh->resizeSection(int(i), widths[i]);
  const std::vector<int> order = header_->order(desc.columns.size());
  // order[visual] is the logical column wanted at that place. Filling from the left leaves columns
  // already placed where they are: for {2, 0, 1}, column 2 moves to the front, after which 0 and 1
  // already stand right.
  for (size_t visual = 0; visual < order.size(); ++visual) hh->moveSection(hh->visualIndex(order[visual]), int(visual));
  showSortMark();

  QObject::connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged,
                   [this](const QModelIndex& current, const QModelIndex&) {
                     // Losing the current row sends no event; only a new valid one does.
                     if (current.isValid()) notify_({EventKind::List, desc_.id, kListFocusChanged, current.row()});
                   });
  QObject::connect(hh, &QHeaderView::sectionClicked, [this](int logical) {
    Event e{EventKind::List, desc_.id, kListColumnClick};
    // The logical index, which still refers to the descriptor's columns after the user has dragged
    // them into another order.
    e.column = logical;
    notify_(e);
  });
  QObject::connect(view_, &QWidget::customContextMenuRequested, [this](const QPoint& pos) {
    const QModelIndex at = view_->indexAt(pos);
    // A click on empty space below the rows is reported with row -1.
    notify_({EventKind::List, desc_.id, kListRightClick, at.isValid() ? at.row() : -1});
  });
  QObject::connect(view_, &QAbstractItemView::doubleClicked, [this](const QModelIndex& at) {
    notify_({EventKind::List, desc_.id, kListDoubleClick, at.row()});
  });
  model_->onCheckChanged = [this](int64_t row, bool on) {
    Event e{EventKind::List, desc_.id, kListCheckChanged, row};
    e.value = on;
    notify_(e);
  };
}

QTableView* QtListView::widget() const { return view_; }

// Only the visible cells are repainted; the row count, selection and check marks stay as they are.
void QtListView::setCellText(CellTextFn fn) {
  model_->setCellText(std::move(fn));
  invalidate();
}

// Keeps the total height of all rows in pixels within an int. At 22 pixels a row, 2147483647 / 22
// - 1 gives 97612892 rows.
int64_t QtListView::maxRows() const {
  const int h = std::max(1, view_->verticalHeader()->defaultSectionSize());
  return INT_MAX / h - 1;
}

// A count that is too large is cut without notice, so itemCount() can be lower than what was asked
// for. This limit is also what allows row numbers to be cast to int elsewhere.
void QtListView::setItemCount(int64_t count) {
  count = std::clamp<int64_t>(count, 0, maxRows());
  model_->setCount(count);
}

int64_t QtListView::itemCount() const { return model_->count(); }

// The cells are painted on the viewport, so that is the widget to update. The new text is fetched
// when the paint happens, not during this call.
void QtListView::invalidate() { view_->viewport()->update(); }

int64_t QtListView::focusedRow() const {
  const QModelIndex i = view_->currentIndex();
  return i.isValid() ? i.row() : -1;
}

// A row out of range, such as -1, clears both the current row and the selection. Moving to another
// valid row raises kListFocusChanged just as a user's move does, unlike setChecked(), which is
// silent.
void QtListView::setFocusedRow(int64_t row) {
  if (row < 0 || row >= model_->count()) {
    view_->selectionModel()->clearCurrentIndex();
    view_->clearSelection();
    return;
  }
  view_->selectionModel()->setCurrentIndex(model_->index(int(row), 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void QtListView::ensureVisible(int64_t row) {
  if (row >= 0 && row < model_->count()) view_->scrollTo(model_->index(int(row), 0), QAbstractItemView::EnsureVisible);
}

// Returns ascending ranges, inclusive at both ends, that neither overlap nor touch, so copyText()
// writes each row once however the view has split its selection.
std::vector<std::pair<int64_t, int64_t>> QtListView::selectedRanges() const {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const QItemSelectionRange& r : view_->selectionModel()->selection()) ranges.emplace_back(r.top(), r.bottom());
  std::sort(ranges.begin(), ranges.end());
  // Ranges of single cells of one row come once per column: merge what overlaps.
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& r : ranges) {
    // The + 1 joins neighbours as well: (0,2), (3,3) and (4,6) become (0,6). The max() is for a
    // range lying inside the previous one, where (0,9) followed by (2,3) must stay (0,9).
    if (!merged.empty() && r.first <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, r.second);
    else merged.push_back(r);
  }
  return merged;
}

bool QtListView::isChecked(int64_t row) const { return model_->checked(row); }
void QtListView::setChecked(int64_t row, bool on) { model_->setCheckedQuiet(row, on); }

void QtListView::showSortMark() {
  QHeaderView* hh = view_->horizontalHeader();
  if (!(desc_.listFlags & kListSortMark)) return;
  // The sort column may be unset or lie beyond this list's columns; section -1 then removes the
  // mark. Only the arrow is changed here, no rows are sorted.
  if (header_->sortColumn() < 0 || header_->sortColumn() >= int(desc_.columns.size())) {
    hh->setSortIndicator(-1, Qt::AscendingOrder);
    return;
  }
  hh->setSortIndicator(header_->sortColumn(), header_->descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Builds tab-separated lines in the order the columns are shown, leaving out hidden ones. If the
// user has dragged Size before Name, each line starts with the size.
std::string QtListView::copyText(bool allRows) const {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  if (allRows) {
    // An empty list has no range at all; 0 to -1 would not be a valid one.
    if (model_->count() > 0) ranges.emplace_back(0, model_->count() - 1);
  } else {
    ranges = selectedRanges();
  }
  const QHeaderView* hh = view_->horizontalHeader();
  std::vector<int> columns;
  for (int v = 0; v < hh->count(); ++v)
    if (!hh->isSectionHidden(hh->logicalIndex(v))) columns.push_back(hh->logicalIndex(v));
  std::string out;
  if (desc_.listFlags & kListCopyHeader) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) out += '\t';
      out += desc_.columns[size_t(columns[i])].title;
    }
    out += '\n';
  }
  for (const auto& [first, last] : ranges)
    for (int64_t row = first; row <= last; ++row) {
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i) out += '\t';
        out += model_->cell(row, columns[i]);
      }
      out += '\n';
    }
  return out;
}

void QtListView::copyToClipboard() {
  // kListCopyAll wins when both copy flags are set; the selection is used only without it.
  if (clipboard_) clipboard_(copyText((desc_.listFlags & kListCopyAll) != 0));
}

// The two vectors are indexed differently, as the constructor expects: order by position on
// screen, widths by logical column. With order[0] = 2, the leftmost column's width is widths[2].
void QtListView::saveLayout() {
  const QHeaderView* hh = view_->horizontalHeader();
  std::vector<int> order, widths;
  for (int v = 0; v < hh->count(); ++v) order.push_back(hh->logicalIndex(v));
  for (int c = 0; c < hh->count(); ++c) widths.push_back(hh->sectionSize(c));
  header_->setLayout(std::move(order), std::move(widths));
}

}  // namespace kvui::qt
