#include "filelist/treemap_pane.h"

#include <algorithm>

#include "filelist/cell_text.h"
#include "filelist/file_list_window.h"
#include "filelist/file_types.h"
#include "kvlib/debuglog.h"
#include "kvlib/text.h"

namespace zv {

namespace {

const MftEntry& mapEntry(const ListRow& row, const VolumeInfo* slots) {
  const MftEntry& e = slots[row.slot].entries[row.record];
  return row.sub == SUB_NONE ? e : (*e.subEntries)[row.sub];
}

// The list's restriction when it names a directory of a loaded volume.
TreemapPane::Key wantedKey(const FileListWindow& w, const kvui::TreemapView& view) {
  TreemapPane::Key k;
  const SearchState& st = w.list.search;
  k.slot = -1;
  k.dir = -1;
  if (st.restrictVolume >= 0 && st.restrictVolume < kVolumeSlots && st.restrictDir >= 0) {
    const VolumeInfo& s = w.catalogue[st.restrictVolume];
    if (s.entries && uint64_t(st.restrictDir) < s.entryCount) {
      k.slot = st.restrictVolume;
      k.dir = st.restrictDir;
    }
  }
  k.loadGeneration = w.list.loadGeneration;
  k.width = view.mapWidth();
  k.height = view.mapHeight();
  return k;
}

uint32_t colourOf(const MapTile& t, const CatalogueMap& m, const VolumeInfo* slots) {
  if (t.flags & kTileRemainder) return kFileTypeTable[int(FileType::Directory)].rgb;
  ListRow row{};
  if (!m.rowOf(t.node, row) || !validRow(row, slots)) return kFileTypeTable[int(FileType::Other)].rgb;
  const MftEntry& e = mapEntry(row, slots);
  FileType type = fileTypeOf(e, slots[row.slot]);
  return kFileTypeTable[int(type)].rgb;
}

// The tile a pixel lies in, -1 when none or while the picture is not of the
// catalogue as it is.
int64_t tileUnder(const FileListWindow& w, int x, int y) {
  const TreemapPane& p = w.map;
  if (p.loading || p.key.loadGeneration != w.list.loadGeneration) return -1;
  return tileAt(p.tiles, x, y);
}

// The row a tile stands for; a remainder stands for its directory.
bool tileRow(const FileListWindow& w, int64_t tile, ListRow& row) {
  if (tile < 0 || size_t(tile) >= w.map.tiles.size()) return false;
  return w.map.map.rowOf(w.map.tiles[size_t(tile)].node, row) && validRow(row, w.catalogue);
}

std::string tipText(const FileListWindow& w, int64_t tile) {
  ListRow row{};
  if (!tileRow(w, tile, row)) return {};
  const VolumeInfo& s = w.catalogue[row.slot];
  const MftEntry& e = mapEntry(row, w.catalogue);
  std::string path;
  if ((e.flags & ENTRY_DIRECTORY) && row.sub == SUB_NONE && e.dirPath) {
    path = kv::toUtf8(e.dirPath);
  } else {
    const MftEntry* parent = parentOf(e, s);
    path = parent && parent->dirPath ? kv::toUtf8(parent->dirPath) : std::string("\\");
    if (path.empty() || path.back() != '\\') path += '\\';
    if (e.name) path += kv::toUtf8(e.name);
  }
  if (w.catalogue[1].inUse()) path = "(" + s.volumeName + ") " + path;
  const bool remainder = w.map.tiles[size_t(tile)].flags & kTileRemainder;
  char16_t digits[32];
  const std::u16string_view n(digits, formatGrouped(allocatedBytes(s, row), digits, 32));
  std::string text = path + "\n" + kv::toUtf8(n) + " バイト";
  if (remainder) text = path + "\n小さなファイルとディレクトリ自身の領域";
  return text;
}

}  // namespace

uint64_t allocatedBytes(const VolumeInfo& s, const ListRow& row) {
  if (!s.entries || row.record >= s.entryCount) return 0;
  const MftEntry& e = s.entries[row.record];
  const uint64_t bpc = s.bytesPerCluster();
  if (row.sub != SUB_NONE) return uint64_t(e.clusterCount) * bpc;  // a link: its file's
  uint64_t clusters = e.clusterCount;
  if (e.subEntries)
    for (const MftEntry& sub : *e.subEntries)
      if (isStream(sub)) clusters += sub.clusterCount;
  if (e.flags & ENTRY_DIRECTORY) {
    const DirTotals* t = s.dirTotals ? s.dirTotals->find(row.record) : nullptr;
    const uint64_t tree = t ? t->treeClusters : 0;
    clusters = row.record == kRootRecord ? tree : tree + clusters;
  }
  return clusters * bpc;
}

void treemapShow(FileListWindow& w, kvui::Dialog& d, bool on) {
  w.map.shown = on;
  d.setVisible(IDDM_Treemap, on);
  if (w.places.treemap) *w.places.treemap = on;
  if (kvui::TreemapView* view = d.treemap(IDDM_Treemap)) {
    std::vector<kvui::LegendItem> legend;
    for (int k = 0; k < kFileTypeCount; ++k) legend.push_back({kFileTypeTable[k].label, kFileTypeTable[k].rgb});
    view->setLegend(legend);
  }
  w.map.key = {};
  if (!on) {
    w.map.tiles = {};
    w.map.map = {};
  }
  treemapRefresh(w, d);
}

void treemapRefresh(FileListWindow& w, kvui::Dialog& d) {
  TreemapPane& p = w.map;
  if (!p.shown || p.loading) return;
  kvui::TreemapView* view = d.treemap(IDDM_Treemap);
  if (!view) return;
  const TreemapPane::Key want = wantedKey(w, *view);
  if (want == p.key) return;
  p.key = want;
  p.tiles.clear();
  std::vector<kvui::MapPaint> paint;
  try {
    p.map = buildCatalogueMap(w.catalogue, want.slot, want.dir);
    p.tiles = layoutTreemap(p.map.tree, want.width, want.height);
    p.map.tree = {};  // the tiles keep what hover and clicks need
    paint.reserve(p.tiles.size());
    for (const MapTile& t : p.tiles)
      paint.push_back({t.x, t.y, t.w, t.h, colourOf(t, p.map, w.catalogue), t.depth, (t.flags & kTileLeaf) != 0});
  } catch (const std::bad_alloc&) {
    ZV_DLOG("treemap: no memory for the map");
    p.tiles = {};
    p.map = {};
    paint.clear();
  }
  view->setPicture(paint);
  view->setOutline({});
  ++p.redraws;
}

void treemapOutlineRow(FileListWindow& w, kvui::Dialog& d, int64_t r) {
  kvui::TreemapView* view = d.treemap(IDDM_Treemap);
  if (!view || !w.map.shown || w.map.loading || w.map.key.loadGeneration != w.list.loadGeneration) return;
  const std::vector<ListRow>& rows = w.list.rows;
  if (r < 0 || size_t(r) >= rows.size() || !validRow(rows[size_t(r)], w.catalogue)) {
    view->setOutline({});
    return;
  }
  ListRow row = rows[size_t(r)];
  const VolumeInfo& s = w.catalogue[row.slot];
  // The row's own tile, or the nearest directory above it that has one.
  for (int step = 0; step < 64; ++step) {
    const int64_t node = w.map.map.nodeOf(row);
    if (node >= 0)
      for (const MapTile& t : w.map.tiles)
        if (t.node == uint64_t(node) && !(t.flags & kTileRemainder)) {
          view->setOutline({t.x, t.y, t.x + t.w, t.y + t.h});
          return;
        }
    const uint32_t parent = mapEntry(row, w.catalogue).parentRecord;
    if (parent >= s.entryCount || (row.sub == SUB_NONE && parent == row.record)) break;
    row = {parent, SUB_NONE, row.slot};
  }
  view->setOutline({});
}

bool treemapEvent(FileListWindow& w, kvui::Dialog& d, const kvui::Event& e) {
  kvui::TreemapView* view = d.treemap(IDDM_Treemap);
  if (!view) return false;
  switch (e.code) {
    case kvui::kMapResized:
      // The next tick draws for the new size: while the window is dragged the
      // map is laid out at most once a tick, not for every step of the drag.
      return true;
    case kvui::kMapHover: view->showTip(tipText(w, tileUnder(w, int(e.row), e.column))); return true;
    case kvui::kMapClick: {
      ListRow row{};
      if (!tileRow(w, tileUnder(w, int(e.row), e.column), row)) return true;
      const std::vector<ListRow>& rows = w.list.rows;
      const auto it = std::find(rows.begin(), rows.end(), row);
      if (it == rows.end()) return true;  // not in the list (its search words leave it out)
      if (kvui::ListView* list = d.list(IDDV_MFT)) {
        list->setFocusedRow(it - rows.begin());
        list->ensureVisible(it - rows.begin());
      }
      treemapOutlineRow(w, d, it - rows.begin());
      return true;
    }
    case kvui::kMapDoubleClick: {
      // The directory just below the map's root that holds the tile (the
      // tiles in preorder: the nearest one before it at depth 1): files cover
      // their directories, so this is how a directory is reached.
      int64_t t = tileUnder(w, int(e.row), e.column);
      while (t > 0 && w.map.tiles[size_t(t)].depth > 1) --t;
      ListRow row{};
      if (t <= 0 || !tileRow(w, t, row) || row.sub != SUB_NONE) return true;
      if (!(mapEntry(row, w.catalogue).flags & ENTRY_DIRECTORY)) return true;
      w.list.search.restrictVolume = row.slot;
      w.list.search.restrictDir = row.record;
      w.needRebuild = true;
      w.lastEditTime = 0;
      return true;
    }
    default: return false;
  }
}

}  // namespace zv
