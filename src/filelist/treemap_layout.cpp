#include "filelist/treemap_layout.h"

#include <algorithm>
#include <cmath>

#include "kvlib/profiler.h"

namespace zv {

bool TreemapTree::valid() const {
  if (first.size() != size.size() + 1 || size.empty() || root >= size.size()) return false;
  if (first.front() != 0 || first.back() != kids.size()) return false;
  for (size_t i = 0; i + 1 < first.size(); ++i)
    if (first[i] > first[i + 1]) return false;
  for (uint32_t k : kids)
    if (k >= size.size()) return false;
  return true;
}

namespace {

// A rectangle of the layout in exact (unrounded) coordinates.
struct LayoutBox {
  double x, y, w, h;
};

struct LayoutPending {
  uint32_t node;
  LayoutBox box;
  uint32_t depth;
  bool remainder;
};

struct LayoutChild {
  double area;
  uint32_t node;
};

int16_t px(double v) { return int16_t(std::lround(v)); }

// The tile of box, false when it rounds to no pixel.
bool makeTile(const LayoutBox& b, uint32_t node, uint32_t depth, uint8_t flags, MapTile& t) {
  const int16_t x0 = px(b.x), y0 = px(b.y), x1 = px(b.x + b.w), y1 = px(b.y + b.h);
  if (x1 <= x0 || y1 <= y0) return false;
  t = {x0, y0, int16_t(x1 - x0), int16_t(y1 - y0), node, uint16_t(std::min<uint32_t>(depth, kMaxMapDepth)), flags};
  return true;
}

// The worst aspect ratio of a row of total area s whose largest child has area
// big and smallest small, laid along a side of length side.
double worstRatio(double s, double big, double small, double side) {
  const double ss = side * side;
  return std::max(ss * big / (s * s), (s * s) / (ss * small));
}

// Places the children (sorted, largest first, areas summing to at most the area
// of free) in rows; pushes each child's box onto out in order, and returns what
// is left of free.
LayoutBox squarify(const std::vector<LayoutChild>& kids, LayoutBox free, std::vector<LayoutBox>& out) {
  size_t i = 0;
  while (i < kids.size()) {
    const bool wide = free.w >= free.h;  // the row stands along the shorter side
    const double side = wide ? free.h : free.w;
    if (side <= 0) break;
    double s = kids[i].area;
    double ratio = worstRatio(s, kids[i].area, kids[i].area, side);
    size_t j = i + 1;
    for (; j < kids.size(); ++j) {
      const double s2 = s + kids[j].area;
      const double r2 = worstRatio(s2, kids[i].area, kids[j].area, side);
      if (r2 > ratio) break;
      s = s2;
      ratio = r2;
    }
    // The row's thickness; the children share its length in proportion, edges at
    // cumulative positions and the last one ending at the row's end.
    double thick = s / side;
    if (wide) thick = std::min(thick, free.w);
    else thick = std::min(thick, free.h);
    double done = 0;
    const double start = wide ? free.y : free.x;
    for (size_t k = i; k < j; ++k) {
      const double a = start + side * (done / s);
      done += kids[k].area;
      const double b = k + 1 == j ? start + side : start + side * (done / s);
      out.push_back(wide ? LayoutBox{free.x, a, thick, b - a} : LayoutBox{a, free.y, b - a, thick});
    }
    if (wide) {
      free.x += thick;
      free.w -= thick;
    } else {
      free.y += thick;
      free.h -= thick;
    }
    i = j;
  }
  return free;
}

}  // namespace

std::vector<MapTile> layoutTreemap(const TreemapTree& tree, int width, int height, const TreemapOptions& options) {
  ZV_PROFILE("layoutTreemap");
  std::vector<MapTile> tiles;
  width = std::clamp(width, 0, kMaxMapSide);
  height = std::clamp(height, 0, kMaxMapSide);
  if (width == 0 || height == 0 || !tree.valid() || tree.size[tree.root] == 0) return tiles;
  const double minArea = std::max(options.minArea, 1e-9);

  std::vector<LayoutPending> stack{{tree.root, LayoutBox{0, 0, double(width), double(height)}, 0, false}};
  std::vector<LayoutChild> kids;
  std::vector<LayoutBox> boxes;
  while (!stack.empty()) {
    const LayoutPending p = stack.back();
    stack.pop_back();
    MapTile t;
    if (p.remainder) {
      if (makeTile(p.box, p.node, p.depth, kTileLeaf | kTileRemainder, t)) tiles.push_back(t);
      continue;
    }
    if (!makeTile(p.box, p.node, p.depth, 0, t)) continue;
    const size_t at = tiles.size();
    tiles.push_back(t);

    // The children big enough to show; the rest (and the node's own space) is its remainder.
    const uint64_t total = tree.size[p.node];
    const double perByte = p.box.w * p.box.h / double(total);
    kids.clear();
    for (uint32_t k = tree.first[p.node]; k < tree.first[p.node + 1]; ++k) {
      const uint32_t c = tree.kids[k];
      const uint64_t s = tree.size[c];
      const double area = double(s) * perByte;
      if (s == 0 || area < minArea || c == p.node) continue;
      kids.push_back({area, c});
    }
    if (kids.empty() || p.depth >= kMaxMapDepth) {
      tiles[at].flags |= kTileLeaf;
      continue;
    }
    std::sort(kids.begin(), kids.end(), [&](const LayoutChild& a, const LayoutChild& b) {
      const uint64_t sa = tree.size[a.node], sb = tree.size[b.node];
      return sa != sb ? sa > sb : a.node < b.node;
    });
    // Children that add up past their node (a tree with wrong sizes) are scaled down to fit.
    double sum = 0;
    for (const LayoutChild& c : kids) sum += c.area;
    const double room = p.box.w * p.box.h;
    if (sum > room)
      for (LayoutChild& c : kids) c.area *= room / sum;
    boxes.clear();
    const LayoutBox rest = squarify(kids, p.box, boxes);
    // Pushed in reverse, so that they come off the stack (and into the tiles) in order.
    if (rest.w > 0 && rest.h > 0) stack.push_back({p.node, rest, p.depth + 1, true});
    for (size_t k = boxes.size(); k-- > 0;) stack.push_back({kids[k].node, boxes[k], p.depth + 1, false});
  }
  return tiles;
}

int64_t tileAt(const std::vector<MapTile>& tiles, int x, int y) {
  // In preorder a later tile holding the pixel lies inside the earlier ones
  // (siblings do not overlap), so the last one is the deepest.
  int64_t found = -1;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const MapTile& t = tiles[i];
    if (x >= t.x && y >= t.y && x < t.x + t.w && y < t.y + t.h) found = int64_t(i);
  }
  return found;
}

}  // namespace zv
