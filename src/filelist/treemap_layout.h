// The squarified treemap layout: a tree of sizes and a rectangle in, a flat list
// of pixel rectangles out, each a node's or the space its directory keeps for
// itself. No toolkit type: the window draws the list, the tests check it.
#pragma once
#include <cstdint>
#include <vector>

namespace zv {

// The tree the layout reads, in compressed rows: node i has size size[i] and the
// children kids[first[i]] .. kids[first[i + 1] - 1]. A node's size is at least the
// sum of its children's; what it has beyond them (a directory's own clusters) is
// space of its own.
struct TreemapTree {
  std::vector<uint64_t> size;
  std::vector<uint32_t> first;  // size.size() + 1 entries
  std::vector<uint32_t> kids;
  uint32_t root = 0;

  uint32_t nodeCount() const { return uint32_t(size.size()); }
  // False when first or kids do not describe nodeCount() nodes (a tree from a
  // test, or one built wrong); the layout then gives no tiles.
  bool valid() const;
};

enum TileFlag : uint8_t {
  kTileLeaf = 1u << 0,       // no children laid out inside it (a file, or a directory too small to open)
  kTileRemainder = 1u << 1,  // node's own space and its children too small to show
};

// One rectangle: 16 bytes, so a map of 100 000 tiles takes 1.6 MB.
struct MapTile {
  int16_t x, y, w, h;  // pixels; w, h > 0
  uint32_t node;       // the node, or for a remainder the node whose space it is
  uint16_t depth;      // 0 for the root
  uint8_t flags;       // TileFlag
  uint8_t unused = 0;
};
static_assert(sizeof(MapTile) == 16);

// The largest side of the rectangle the layout takes (int16 coordinates).
inline constexpr int kMaxMapSide = 16384;

// Nodes deeper than this are drawn as leaves: a tree that names a node below
// itself (damage) still ends.
inline constexpr uint32_t kMaxMapDepth = 4096;

struct TreemapOptions {
  // A child whose area would be below this many square pixels is merged into its
  // directory's remainder, and so are all smaller ones.
  double minArea = 1.0;
};

// Lays out tree.root in the rectangle (0, 0, width, height), squarified (Bruls,
// Huizing, van Wijk): children of size 0 are dropped, the rest sorted largest
// first (ties by node number, so the order of the input does not matter) and
// placed in rows along the shorter side of the free space. Tiles come in preorder
// (a node before its children), every tile inside its parent's, siblings never
// overlapping, with edges at rounded cumulative positions so that the children of
// a node fill exactly the pixels their sizes give them. A root of size 0, or an
// empty rectangle, gives no tiles. The walk keeps its own stack (any depth).
std::vector<MapTile> layoutTreemap(const TreemapTree& tree, int width, int height, const TreemapOptions& options = {});

// The deepest tile that holds the pixel (x, y), -1 when none. tiles in preorder.
int64_t tileAt(const std::vector<MapTile>& tiles, int x, int y);

}  // namespace zv
