// The treemap control on Qt: a widget that keeps the shaded picture as a QImage
// and paints it with the outline and the legend over it.
#pragma once
#include <QImage>
#include <QWidget>
#include <functional>

#include "kvlib/ui/event.h"
#include "kvlib/ui/treemap.h"

namespace kvui::qt {

class QtTreemap final : public QWidget, public kvui::TreemapView {
 public:
  QtTreemap(int id, QWidget* parent, std::function<void(const Event&)> deliver);

  int mapWidth() const override;
  int mapHeight() const override;
  void setPicture(const std::vector<MapPaint>& tiles) override;
  void setLegend(const std::vector<LegendItem>& items) override;
  void setOutline(const kv::Rect& r) override;
  void showTip(std::string_view text) override;

  const QImage& picture() const { return picture_; }
  const kv::Rect& outline() const { return outline_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void send(int code, int x, int y);
  int legendHeight() const;

  int id_;
  std::function<void(const Event&)> deliver_;
  QImage picture_;
  std::vector<LegendItem> legend_;
  kv::Rect outline_;
  QString tip_;
};

}  // namespace kvui::qt
