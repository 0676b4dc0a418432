/*
 * Turns laid-out tiles into a picture on a Qt widget and reports mouse and size changes as List
 * events. setPicture shades the tiles once into picture_; paintEvent only copies that image and
 * draws outline and legend over it, so a moved outline needs no new shading. Map and legend share
 * the widget's height, split by legendHeight() in sizing, painting and mouse handling alike.
 * Events leave through deliver_.
 */
#include "kvlib/ui/qt/qt_treemap.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace kvui::qt {

QtTreemap::QtTreemap(int id, QWidget* parent, std::function<void(const Event&)> deliver)
    : QWidget(parent), id_(id), deliver_(std::move(deliver)) {
  // Without tracking, Qt reports moves only while a button is held, and hovering would send
  // nothing.
  setMouseTracking(true);
  setMinimumSize(120, 80);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Qt no longer clears the background, so paintEvent must cover the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int QtTreemap::legendHeight() const { return fontMetrics().height() + 8; }

int QtTreemap::mapWidth() const { return isVisible() ? width() : 0; }
int QtTreemap::mapHeight() const { return isVisible() ? std::max(0, height() - legendHeight()) : 0; }

void QtTreemap::setPicture(const std::vector<MapPaint>& tiles) {
  // At least 1 × 1, so the image is never null even when the legend takes all the height.
  const int w = std::max(1, width()), h = std::max(1, height() - legendHeight());
  if (picture_.width() != w || picture_.height() != h) picture_ = QImage(w, h, QImage::Format_RGB32);
  renderTreemap(tiles, w, h, reinterpret_cast<uint32_t*>(picture_.bits()), int(picture_.bytesPerLine() / 4));
  update();
}

void QtTreemap::setLegend(const std::vector<LegendItem>& items) {
  legend_ = items;
  update();
}

void QtTreemap::setOutline(const kv::Rect& r) {
  if (r == outline_) return;
  outline_ = r;
  update();
}

void QtTreemap::showTip(std::string_view text) {
  const QString t = QString::fromUtf8(text.data(), qsizetype(text.size()));
  // Qt also hides tips by itself, so an unchanged text is skipped only while a tip is showing.
  if (t == tip_ && QToolTip::isVisible()) return;
  tip_ = t;
  if (t.isEmpty()) QToolTip::hideText();
  else QToolTip::showText(QCursor::pos(), t, this);
}

void QtTreemap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int mapH = std::max(0, height() - legendHeight());
  p.fillRect(rect(), palette().window());
  if (!picture_.isNull()) p.drawImage(0, 0, picture_);
  if (!outline_.empty()) {
    const QRect r(outline_.left, outline_.top, outline_.width(), outline_.height());
    p.setPen(QPen(Qt::black, 3));
    // Keeps the 3-pixel pen inside the tile: left 10, width 100 strokes columns 10–12 and 107–109.
    p.drawRect(r.adjusted(1, 1, -2, -2));
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(r.adjusted(1, 1, -2, -2));
  }
  // The legend: a swatch and a label per kind, in a row under the map.
  int x = 4;
  const int y = mapH + 4, box = fontMetrics().height() - 4;
  p.setPen(palette().windowText().color());
  for (const LegendItem& item : legend_) {
    const QString label = QString::fromStdString(item.label);
    p.fillRect(x, y + 2, box, box, QColor(QRgb(item.rgb)));
    p.drawRect(x, y + 2, box, box);
    x += box + 4;
    p.drawText(x, y + fontMetrics().ascent(), label);
    x += fontMetrics().horizontalAdvance(label) + 12;
  }
}

void QtTreemap::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Event e{EventKind::List, id_, kMapResized};
  e.row = mapWidth();
  e.column = mapHeight();
  deliver_(e);
}

void QtTreemap::send(int code, int x, int y) {
  // The legend is not part of the map: clicks there are dropped, and hovering only hides the tip.
  if (y >= mapHeight()) {
    if (code == kMapHover) showTip("");
    return;
  }
  Event e{EventKind::List, id_, code};
  e.row = x;
  e.column = y;
  deliver_(e);
}

void QtTreemap::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  send(kMapHover, p.x(), p.y());
}

void QtTreemap::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  send(kMapClick, p.x(), p.y());
}

// Qt sends the second press here instead of to mousePressEvent, so one kMapClick precedes each
// kMapDoubleClick.
void QtTreemap::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  send(kMapDoubleClick, p.x(), p.y());
}

void QtTreemap::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  showTip("");
}

}  // namespace kvui::qt
