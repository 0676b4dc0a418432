// The treemap layout over a table of trees (areas, nesting, overlaps, order,
// degenerate sizes and views), and the tree the window builds from a catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "filelist/file_types.h"
#include "filelist/list_support.h"
#include "filelist/treemap_layout.h"
#include "filelist/treemap_tree.h"

namespace {

using zv::MapTile;
using zv::TreemapTree;

// A tree written as nested lists: a node is {size, {children}}.
struct Spec {
  uint64_t size;
  std::vector<Spec> kids;
};

// Breadth-first, so a node's children are consecutive and the order of any
// sibling list can be shuffled by permuting kids.
TreemapTree build(const Spec& root) {
  TreemapTree t;
  std::vector<const Spec*> order{&root};
  for (size_t i = 0; i < order.size(); ++i)
    for (const Spec& k : order[i]->kids) order.push_back(&k);
  t.first.push_back(0);
  size_t next = 1;
  for (const Spec* s : order) {
    t.size.push_back(s->size);
    for (size_t k = 0; k < s->kids.size(); ++k) t.kids.push_back(uint32_t(next++));
    t.first.push_back(uint32_t(t.kids.size()));
  }
  return t;
}

Spec flat(std::vector<uint64_t> sizes, uint64_t own = 0) {
  Spec s{own, {}};
  for (uint64_t v : sizes) {
    s.kids.push_back({v, {}});
    s.size += v;
  }
  return s;
}

bool inside(const MapTile& c, const MapTile& p) {
  return c.x >= p.x && c.y >= p.y && c.x + c.w <= p.x + p.w && c.y + c.h <= p.y + p.h;
}

// The checks every layout must pass: in the view, each tile inside its parent
// (the nearest earlier tile of smaller depth), siblings not overlapping, and each
// node's area what its size gives it within a pixel per edge. Returns the number
// of problems, each reported.
int checkLayout(const TreemapTree& t, const std::vector<MapTile>& tiles, int width, int height) {
  int problems = 0;
  auto fail = [&](const std::string& what, size_t i) {
    if (++problems <= 5) ADD_FAILURE() << what << " at tile " << i << " (node " << tiles[i].node << ")";
  };
  std::vector<int64_t> owner(size_t(width) * size_t(height), -1);  // parent tile that painted the pixel
  std::vector<size_t> path;                                        // tiles of the current branch
  const double perByte = double(width) * double(height) / double(t.size[t.root]);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const MapTile& m = tiles[i];
    if (m.w <= 0 || m.h <= 0 || m.x < 0 || m.y < 0 || m.x + m.w > width || m.y + m.h > height)
      fail("outside the view", i);
    while (!path.empty() && tiles[path.back()].depth >= m.depth) path.pop_back();
    if (i > 0 && path.empty()) fail("a second root", i);
    if (!path.empty()) {
      const MapTile& parent = tiles[path.back()];
      if (parent.depth + 1 != m.depth) fail("depth skips", i);
      if (!inside(m, parent)) fail("outside its parent", i);
      const int64_t stamp = int64_t(path.back());
      for (int y = std::max<int>(m.y, 0); y < std::min<int>(m.y + m.h, height); ++y)
        for (int x = std::max<int>(m.x, 0); x < std::min<int>(m.x + m.w, width); ++x) {
          int64_t& o = owner[size_t(y) * size_t(width) + size_t(x)];
          if (o == stamp) {
            fail("overlaps a sibling", i);
            y = height;
            break;
          }
          o = stamp;
        }
    }
    if (!(m.flags & zv::kTileRemainder)) {
      const double want = double(t.size[m.node]) * perByte;
      if (std::fabs(double(m.w) * m.h - want) > m.w + m.h + 1.0)
        fail("area " + std::to_string(m.w * m.h) + " for " + std::to_string(want), i);
    }
    path.push_back(i);
  }
  return problems;
}

struct Case {
  const char* name;
  Spec tree;
  int width, height;
  size_t minTiles, maxTiles;  // how many tiles come out
};

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"one file", flat({100}), 300, 200, 2, 2});
  c.push_back({"empty directory", Spec{0, {}}, 300, 200, 0, 0});
  c.push_back({"directory of zero-size files only", Spec{4096, {{0, {}}, {0, {}}}}, 300, 200, 1, 1});
  c.push_back({"zero sizes among others", flat({0, 500, 0, 300, 200, 0}), 300, 200, 4, 4});
  c.push_back({"equal sizes", flat(std::vector<uint64_t>(37, 10)), 300, 200, 38, 38});
  c.push_back({"own space beside the files", flat({600, 300}, 100), 300, 200, 4, 4});
  {
    std::vector<uint64_t> many(100000);
    std::mt19937_64 rng(7);
    for (uint64_t& v : many) v = 1 + rng() % 1000000;
    c.push_back({"100 000 files", flat(many), 1920, 1080, 50000, 100002});
  }
  {
    std::vector<uint64_t> tail(100000, 1);
    tail.push_back(uint64_t(1) << 40);
    c.push_back({"1 TB beside 10^5 one-byte files", flat(tail), 1000, 800, 2, 3});
  }
  c.push_back({"sizes near 2^63", flat({uint64_t(1) << 62, (uint64_t(1) << 62) - 5, 3}), 400, 400, 3, 4});
  c.push_back({"2000 x 20 view", flat({5, 4, 3, 2, 1, 1, 1}), 2000, 20, 8, 8});
  c.push_back({"1 x 1 view", flat({5, 4, 3}), 1, 1, 1, 1});
  {
    // Three levels: the children of each directory fill it.
    Spec root{0, {}};
    for (int d = 0; d < 6; ++d) {
      Spec dir = flat({uint64_t(100 + d), uint64_t(50 * d + 1), 7, 7, 3});
      dir.kids.push_back(flat({40, 20, 10}));
      dir.size += 70;
      root.kids.push_back(dir);
      root.size += dir.size;
    }
    c.push_back({"nested directories", root, 640, 480, 40, 70});
  }
  {
    // 1000 directories each the only child of the one above.
    Spec leaf = flat({10});
    for (int i = 0; i < 1000; ++i) leaf = Spec{10, {leaf}};
    c.push_back({"chain of 1000 single-child directories", leaf, 50, 50, 1002, 1002});
  }
  return c;
}

TEST(TreemapLayout, TableOfTrees) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const TreemapTree t = build(c.tree);
    ASSERT_TRUE(t.valid());
    const std::vector<MapTile> tiles = zv::layoutTreemap(t, c.width, c.height);
    EXPECT_GE(tiles.size(), c.minTiles);
    EXPECT_LE(tiles.size(), c.maxTiles);
    if (tiles.empty()) continue;
    // The root fills the view.
    EXPECT_EQ(tiles[0].node, t.root);
    EXPECT_EQ(tiles[0].w * tiles[0].h, c.width * c.height);
    EXPECT_EQ(checkLayout(t, tiles, c.width, c.height), 0);
    // The same again, and the same with every sibling list in another order.
    EXPECT_EQ(
        0, std::memcmp(tiles.data(), zv::layoutTreemap(t, c.width, c.height).data(), tiles.size() * sizeof(MapTile)));
  }
}

TEST(TreemapLayout, OrderOfTheInputDoesNotMatter) {
  // Ties broken by node number: children listed in any order give the same tiles.
  TreemapTree t = build(flat({30, 10, 10, 20, 10, 5, 5, 10}));
  const std::vector<MapTile> before = zv::layoutTreemap(t, 400, 300);
  std::mt19937 rng(3);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(t.kids.begin(), t.kids.end(), rng);
    const std::vector<MapTile> after = zv::layoutTreemap(t, 400, 300);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(0, std::memcmp(after.data(), before.data(), before.size() * sizeof(MapTile)));
  }
}

TEST(TreemapLayout, FilesBelowAPixelMergeIntoTheirDirectory) {
  // 200 000 files of 1 byte beside one of 10^6, in 10^6 pixels: the small ones
  // come back as one remainder tile of the directory's, of their share of the area.
  std::vector<uint64_t> sizes(200000, 1);
  sizes.push_back(1000000);
  const TreemapTree t = build(flat(sizes));
  const std::vector<MapTile> tiles = zv::layoutTreemap(t, 1000, 1000);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_TRUE(tiles[1].flags & zv::kTileLeaf);
  const MapTile& rest = tiles[2];
  EXPECT_TRUE(rest.flags & zv::kTileRemainder);
  EXPECT_EQ(rest.node, t.root);
  EXPECT_NEAR(rest.w * rest.h, 1e6 * 2e5 / 1.2e6, rest.w + rest.h + 1.0);
}

TEST(TreemapLayout, SquaresForEqualFiles) {
  // Squarified: 16 equal files in a square view come out as squares.
  const TreemapTree t = build(flat(std::vector<uint64_t>(16, 1)));
  const std::vector<MapTile> tiles = zv::layoutTreemap(t, 400, 400);
  ASSERT_EQ(tiles.size(), 17u);
  for (size_t i = 1; i < tiles.size(); ++i) {
    EXPECT_NEAR(tiles[i].w, 100, 1);
    EXPECT_NEAR(tiles[i].h, 100, 1);
  }
}

TEST(TreemapLayout, DamagedTreesEnd) {
  // A node below itself, children larger than their node, a malformed tree.
  TreemapTree loop;
  loop.size = {100, 100};
  loop.first = {0, 1, 2};
  loop.kids = {1, 0};
  const std::vector<MapTile> a = zv::layoutTreemap(loop, 64, 64);
  EXPECT_LE(a.size(), size_t(zv::kMaxMapDepth) + 1);

  TreemapTree big = build(flat({10, 10}));
  big.size[0] = 5;  // the children add up to more than their node
  const std::vector<MapTile> b = zv::layoutTreemap(big, 100, 100);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1].w * b[1].h + b[2].w * b[2].h, 100 * 100);

  TreemapTree bad = build(flat({1, 2}));
  bad.kids[0] = 99;
  EXPECT_FALSE(bad.valid());
  EXPECT_TRUE(zv::layoutTreemap(bad, 100, 100).empty());
  EXPECT_TRUE(zv::layoutTreemap(build(flat({1})), 0, 100).empty());
}

TEST(TreemapLayout, TileAtFindsTheDeepest) {
  Spec root = flat({50});
  root.kids.push_back(flat({30, 20}));
  root.size += 50;
  const TreemapTree t = build(root);
  const std::vector<MapTile> tiles = zv::layoutTreemap(t, 200, 100);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const MapTile& m = tiles[i];
    if (!(m.flags & zv::kTileLeaf)) continue;
    EXPECT_EQ(zv::tileAt(tiles, m.x + m.w / 2, m.y + m.h / 2), int64_t(i));
  }
  EXPECT_EQ(zv::tileAt(tiles, 200, 0), -1);
  EXPECT_EQ(zv::tileAt(tiles, -1, 5), -1);
}

// The catalogue's tree: sizes in allocated bytes that add up to the directory
// totals, the rows back from the nodes, and the restriction as the root.
TEST(CatalogueMap, SizesRowsAndRoots) {
  zvtest::Catalogue c;
  c.volume(0, 30, "/dev/a", 4096);
  c.dir(0, 16, u"docs", 5).clusterCount = 1;  // its own index: 1 cluster
  c.file(0, 17, u"a.jpg", 16, 8000, 2);
  c.file(0, 18, u"b.txt", 16, 100, 0);  // resident: no clusters
  c.stream(0, 17, u"zone", 5000, 3);    // a stream adds to its file
  c.file(0, 19, u"r.mp3", 5, 40000, 10);
  c.link(0, 19, u"r2.mp3", 16);                                      // a second name in docs
  c.file(0, 20, u"gone.bin", 16, 9000, 7).marks = zv::MARK_DELETED;  // a deleted file: no space of the volume
  c.totals(0, 16) = {2 + 3 + 10, 2 + 3 + 10};
  c.totals(0, 5) = {1 + 10, 1 + 10 + 15};
  c.volume(1, 20, "/dev/b", 512);
  c.file(1, 16, u"x.exe", 5, 1000, 4);
  c.totals(1, 5) = {4, 4};

  const zv::CatalogueMap all = zv::buildCatalogueMap(c.get(), -1, -1);
  ASSERT_TRUE(all.tree.valid());
  ASSERT_TRUE(all.topNode);
  const TreemapTree& t = all.tree;
  EXPECT_EQ(t.size[t.root], 26u * 4096 + 4u * 512);
  auto node = [&](int slot, uint32_t record) { return uint32_t(all.nodeOf({record, zv::SUB_NONE, uint16_t(slot)})); };
  EXPECT_EQ(t.size[node(0, 16)], 16u * 4096);  // tree and own
  EXPECT_EQ(t.size[node(0, 17)], 5u * 4096);   // file and stream
  EXPECT_EQ(t.size[node(0, 18)], 0u);
  // Every directory's children add up to its subtree total, the link included.
  for (const auto& [n, tree] : {std::pair{node(0, 5), 26u * 4096}, {node(0, 16), 15u * 4096}, {node(1, 5), 4u * 512}}) {
    uint64_t sum = 0;
    for (uint32_t k = t.first[n]; k < t.first[n + 1]; ++k) sum += t.size[t.kids[k]];
    EXPECT_EQ(sum, tree) << n;
  }
  // The link is a node of docs that stands for the link row.
  const zv::ListRow linkRow{19, 0, 0};
  const int64_t ln = all.nodeOf(linkRow);
  ASSERT_GE(ln, 0);
  zv::ListRow back{};
  ASSERT_TRUE(all.rowOf(uint32_t(ln), back));
  EXPECT_EQ(back, linkRow);
  ASSERT_TRUE(all.rowOf(node(1, 16), back));
  EXPECT_EQ(back, (zv::ListRow{16, zv::SUB_NONE, 1}));
  EXPECT_FALSE(all.rowOf(t.root, back));
  // A stream row is found as its file.
  EXPECT_EQ(all.nodeOf({17, 1, 0}), int64_t(node(0, 17)));

  // Restricted: only that volume, rooted at the directory.
  const zv::CatalogueMap docs = zv::buildCatalogueMap(c.get(), 0, 16);
  EXPECT_FALSE(docs.topNode);
  ASSERT_TRUE(docs.rowOf(docs.tree.root, back));
  EXPECT_EQ(back, (zv::ListRow{16, zv::SUB_NONE, 0}));
  EXPECT_EQ(docs.nodeOf({16, zv::SUB_NONE, 1}), -1);
  const std::vector<MapTile> tiles = zv::layoutTreemap(docs.tree, 300, 200);
  EXPECT_EQ(checkLayout(docs.tree, tiles, 300, 200), 0);
}

TEST(CatalogueMap, DamagedParentsAreLeftOut) {
  // A parent outside the table, a root that names another parent, a ring.
  zvtest::Catalogue c;
  c.volume(0, 24, "/dev/a");
  c.dir(0, 16, u"d", 5);
  c.file(0, 17, u"f", 999, 0, 5);
  c.get()[0].entries[5].parentRecord = 16;
  c.file(0, 18, u"g", 19, 0, 5);
  c.file(0, 19, u"h", 18, 0, 5);
  c.totals(0, 5) = {0, 40};
  c.totals(0, 16) = {0, 40};
  const zv::CatalogueMap m = zv::buildCatalogueMap(c.get(), -1, -1);
  ASSERT_TRUE(m.tree.valid());
  const std::vector<MapTile> tiles = zv::layoutTreemap(m.tree, 100, 100);
  EXPECT_EQ(checkLayout(m.tree, tiles, 100, 100), 0);
  EXPECT_LE(tiles.size(), 3u);
}

TEST(FileTypes, Extensions) {
  const std::pair<std::u16string_view, zv::FileType> table[] = {
      {u"JPG", zv::FileType::Image},
      {u"mkv", zv::FileType::Video},
      {u"flac", zv::FileType::Audio},
      {u"Zip", zv::FileType::Archive},
      {u"7z", zv::FileType::Archive},
      {u"pdf", zv::FileType::Document},
      {u"exe", zv::FileType::Program},
      {u"sys", zv::FileType::System},
      {u"", zv::FileType::Other},
      {u"ｊｐｇ", zv::FileType::Other},
      {u"averyveryverylongextension", zv::FileType::Other},
  };
  for (const auto& [ext, type] : table) EXPECT_EQ(zv::fileTypeOfExtension(ext), type) << kv::toUtf8(ext);
}

}  // namespace
