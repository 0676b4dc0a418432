#include "kvlib/ui/qt/qt_bar_layout.h"

#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace kvui::qt {

namespace {
QSize itemSize(const QLayoutItem* item) { return item->sizeHint().expandedTo(item->minimumSize()); }
}  // namespace

BarLayout::~BarLayout() {
  for (const Entry& e : items_) delete e.item;
}

void BarLayout::addBreak() {
  if (!items_.empty() && items_.back().part == part_) ++part_;
  partAfterBreak_.resize(size_t(part_) + 1, false);
  partAfterBreak_[size_t(part_)] = true;
}

void BarLayout::addItem(QLayoutItem* item) {
  partAfterBreak_.resize(size_t(part_) + 1, false);
  items_.push_back({item, part_});
  invalidate();
}

QLayoutItem* BarLayout::itemAt(int index) const {
  return index >= 0 && size_t(index) < items_.size() ? items_[size_t(index)].item : nullptr;
}

QLayoutItem* BarLayout::takeAt(int index) {
  if (index < 0 || size_t(index) >= items_.size()) return nullptr;
  QLayoutItem* item = items_[size_t(index)].item;
  items_.erase(items_.begin() + index);
  invalidate();
  return item;
}

int BarLayout::gap() const {
  if (spacing() >= 0) return spacing();
  const QWidget* w = parentWidget();
  const int s = w ? w->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal) : -1;
  return s >= 0 ? s : 6;
}

std::vector<BarLayout::Part> BarLayout::parts() const {
  std::vector<Part> out;
  const int g = gap();
  for (const Entry& e : items_) {
    if (e.item->isEmpty()) continue;  // a hidden control takes no room
    while (out.size() <= size_t(e.part)) {
      out.emplace_back();
      out.back().afterBreak = partAfterBreak_[out.size() - 1];
    }
    Part& p = out[size_t(e.part)];
    const QSize s = itemSize(e.item);
    p.width += (p.items.empty() ? 0 : g) + s.width();
    p.height = std::max(p.height, s.height());
    p.items.push_back(e.item);
  }
  out.erase(std::remove_if(out.begin(), out.end(), [](const Part& p) { return p.items.empty(); }), out.end());
  return out;
}

QSize BarLayout::sizeHint() const {
  const std::vector<Part> ps = parts();
  int w = 0, h = 0;
  for (const Part& p : ps) {
    w += (w ? gap() : 0) + p.width;
    h = std::max(h, p.height);
  }
  const QMargins m = contentsMargins();
  return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

QSize BarLayout::minimumSize() const {
  int w = 0, h = 0;
  for (const Part& p : parts()) {
    w = std::max(w, p.width);
    h = std::max(h, p.height);
  }
  const QMargins m = contentsMargins();
  return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void BarLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int BarLayout::arrange(const QRect& rect, bool apply) const {
  const QRect r = rect.marginsRemoved(contentsMargins());
  const std::vector<Part> ps = parts();
  const int g = gap();
  int y = r.top();
  for (size_t first = 0; first < ps.size();) {
    // As many whole parts as fit in the width (at least one).
    size_t last = first;
    int used = ps[first].width;
    while (last + 1 < ps.size() && used + g + ps[last + 1].width <= r.width()) used += g + ps[++last].width;
    int lineHeight = 0;
    int breaks = 0;
    for (size_t i = first; i <= last; ++i) {
      lineHeight = std::max(lineHeight, ps[i].height);
      breaks += ps[i].afterBreak ? 1 : 0;
    }
    if (apply) {
      // The free space goes before the parts that follow a spacer.
      const int free = std::max(0, r.width() - used);
      int x = r.left(), given = 0, seen = 0;
      for (size_t i = first; i <= last; ++i) {
        if (i > first) x += g;
        if (ps[i].afterBreak) {
          ++seen;
          const int share = free * seen / breaks - given;
          x += share;
          given += share;
        }
        for (size_t k = 0; k < ps[i].items.size(); ++k) {
          QLayoutItem* item = ps[i].items[k];
          const QSize s = itemSize(item);
          if (k > 0) x += g;
          item->setGeometry(QRect(x, y + (lineHeight - s.height()) / 2, s.width(), s.height()));
          x += s.width();
        }
      }
    }
    y += lineHeight;
    first = last + 1;
    if (first < ps.size()) y += g;
  }
  const QMargins m = contentsMargins();
  return y - r.top() + m.top() + m.bottom();
}

}  // namespace kvui::qt
