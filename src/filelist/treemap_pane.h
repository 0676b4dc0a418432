// The treemap beside the file list: what it shows (the list's restriction, or
// every loaded volume's root), redrawn when the restriction, the loaded volumes or
// its size change; hover shows a tile's path and size, a click focuses its row, a
// double click restricts the list to the directory below the map's root that
// holds the tile (a step down), and the focused row is outlined.
#pragma once
#include <cstdint>
#include <vector>

#include "filelist/treemap_tree.h"
#include "kvlib/ui/dialog.h"

namespace zv {

struct FileListWindow;

struct TreemapPane {
  bool shown = false;
  bool loading = false;  // a load runs: the catalogue is not to be read
  // What the picture shows; a change redraws it.
  struct Key {
    int slot = -2;
    int64_t dir = -2;
    uint64_t loadGeneration = ~uint64_t(0);
    int width = 0, height = 0;
    bool operator==(const Key&) const = default;
  } key;
  CatalogueMap map;            // the node numbers (its tree is dropped after the layout)
  std::vector<MapTile> tiles;  // of the picture
  int redraws = 0;             // pictures made (tests)
};

// The bytes a row's tile stands for: a file's clusters and its streams', a link's
// file's, a directory's subtree total and its own clusters (the root: its total).
uint64_t allocatedBytes(const VolumeInfo& slot, const ListRow& row);

// The check box changed (on: show and draw).
void treemapShow(FileListWindow& w, kvui::Dialog& d, bool on);
// Redraws when what it shows changed; called on every tick and after a rebuild.
void treemapRefresh(FileListWindow& w, kvui::Dialog& d);
// The map's List events (hover, click, double click, resize); true when taken.
bool treemapEvent(FileListWindow& w, kvui::Dialog& d, const kvui::Event& e);
// Outlines the tile of the list's row (or of its nearest shown directory).
void treemapOutlineRow(FileListWindow& w, kvui::Dialog& d, int64_t row);

}  // namespace zv
