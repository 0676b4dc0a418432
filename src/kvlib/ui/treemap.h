// The treemap control: the program lays out the tiles and gives them with their
// colours; the control shades them into a picture it keeps (cushions, so the
// nesting shows without taking area from the files), draws the legend under it,
// outlines one rectangle and shows a tip. Mouse moves, clicks and double clicks
// on the map and changes of its size come to the dialog procedure as List events
// with the control's ID (row = x, column = y in the map's pixels).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/rect.h"

namespace kvui {

enum MapCode : int {
  kMapHover = 20,        // the mouse moved over the map
  kMapClick = 21,        // left button
  kMapDoubleClick = 22,  // left button twice
  kMapResized = 23,      // the map's size changed (row = width, column = height)
};

// One rectangle to paint, in preorder (a tile before the tiles inside it).
struct MapPaint {
  int16_t x, y, w, h;
  uint32_t rgb;    // 0xRRGGBB
  uint16_t depth;  // 0 for the root
  bool leaf;       // painted; inner tiles only carry the cushion of their children
};

struct LegendItem {
  std::string label;  // UTF-8
  uint32_t rgb;
};

// Shades tiles into pixels (0xFFRRGGBB, width × height, stride pixels per line):
// the background dark grey, each leaf its colour on a cushion that every
// enclosing tile adds a ridge to (van Wijk and van de Wetering), so that each
// directory reads as one raised area. Tiles are clipped to the picture.
void renderTreemap(const std::vector<MapPaint>& tiles, int width, int height, uint32_t* pixels, int stride);

class TreemapView {
 public:
  virtual ~TreemapView() = default;
  // The map's size in pixels (the legend excluded); 0 while hidden.
  virtual int mapWidth() const = 0;
  virtual int mapHeight() const = 0;
  // Shades and keeps the picture (tiles laid out for the current size).
  virtual void setPicture(const std::vector<MapPaint>& tiles) = 0;
  virtual void setLegend(const std::vector<LegendItem>& items) = 0;
  // A frame around r (in map pixels); an empty r removes it.
  virtual void setOutline(const kv::Rect& r) = 0;
  // The tip at the mouse; "" hides it.
  virtual void showTip(std::string_view text) = 0;
};

}  // namespace kvui
