// zv_treemap_bench: the treemap of a generated volume's root: building the tree
// from the catalogue, the squarified layout at a window's size and with every
// tile laid out, the hover lookup, and the memory per tile, each beside a floor
// from the same run (one pass over the entries reading what the tree reads).
//
//   zv_treemap_bench [--vol-dir DIR] [--genvolume PATH] [--runs R] [--width W] [--height H] [RECORDS...]
//
// Volumes are DIR/ntfs-1m.img ... (DIR defaults to "vol" beside this program,
// the cache zv_list_bench uses); a missing one is generated with zv_genvolume.
// Every figure is the median of R runs (default 7). Run it on two cores with
// taskset -c 0,1.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "catalogue/store.h"
#include "filelist/treemap_layout.h"
#include "filelist/treemap_tree.h"
#include "kvlib/profiler.h"
#include "kvlib/ui/treemap.h"
#include "loading/load_controller.h"
#include "loading/progress.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double timeIt(int runs, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    fn();
    t.push_back(msSince(t0));
  }
  return median(t);
}

std::string exeDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p = n > 0 ? std::string(buf, size_t(n)) : std::string("./x");
  return p.substr(0, p.rfind('/'));
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string sizeName(uint64_t n) {
  return n % 1000000 == 0 ? fmt::format("{}m", n / 1000000) : fmt::format("{}k", n / 1000);
}

size_t treeBytes(const zv::CatalogueMap& m) {
  return m.tree.size.capacity() * 8 + m.tree.first.capacity() * 4 + m.tree.kids.capacity() * 4 +
         m.linkRows.capacity() * sizeof(zv::ListRow);
}

volatile uint64_t sink;

int runSize(uint64_t records, const std::string& volDir, const std::string& genvolume, int runs, int width,
            int height) {
  const std::string image = volDir + "/ntfs-" + sizeName(records) + ".img";
  if (!exists(image)) {
    std::printf("generating %s ...\n", image.c_str());
    std::fflush(stdout);
    const std::string cmd = fmt::format("mkdir -p '{}' && '{}' --records {} --out '{}' >/dev/null", volDir, genvolume,
                                        records, image);
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "zv_treemap_bench: %s failed\n", cmd.c_str());
      return 1;
    }
  }
  zv::initVolumeSlots();
  zv::LoadUi ui;
  ui.tick = [] {
    (void)zv::drainProgress();
    return false;
  };
  const zv::LoadOutcome outcome = zv::readMFTAll(zv::volumeSlots(), {image}, zv::LoadOptions{}, ui);
  if (!outcome.loaded) {
    std::fprintf(stderr, "zv_treemap_bench: %s did not load\n", image.c_str());
    return 1;
  }
  zv::VolumeInfo* slots = zv::volumeSlots();
  const zv::VolumeInfo& s = slots[0];
  std::printf("\n%s: %u records\n", image.c_str(), s.entryCount);

  // Floor: one pass over the entries reading the fields the tree reads.
  const double floorMs = timeIt(runs, [&] {
    uint64_t sum = 0;
    for (uint32_t r = 0; r < s.entryCount; ++r) {
      const zv::MftEntry& e = s.entries[r];
      if (e.name) sum += e.parentRecord + e.clusterCount;
    }
    sink = sum;
  });

  zv::CatalogueMap map;
  const double buildMs = timeIt(runs, [&] { map = zv::buildCatalogueMap(slots, -1, -1); });
  std::vector<zv::MapTile> tiles;
  const double layoutMs = timeIt(runs, [&] { tiles = zv::layoutTreemap(map.tree, width, height); });
  const double bothMs = timeIt(runs, [&] {
    const zv::CatalogueMap m = zv::buildCatalogueMap(slots, -1, -1);
    sink = zv::layoutTreemap(m.tree, width, height).size();
  });
  // Every tile laid out: a minimum area far below a pixel.
  zv::TreemapOptions all;
  all.minArea = 1e-12;
  std::vector<zv::MapTile> every;
  const double everyMs = timeIt(std::max(1, runs / 2),
                                [&] { every = zv::layoutTreemap(map.tree, width, height, all); });
  // Hover: the deepest tile under 1000 points spread over the view.
  const double hoverMs = timeIt(runs,
                                [&] {
                                  int64_t found = 0;
                                  for (int i = 0; i < 1000; ++i)
                                    found += zv::tileAt(tiles, (i * 7919) % width, (i * 104729) % height);
                                  sink = uint64_t(found);
                                }) /
                         1000.0;

  // Shading the tiles into a picture (what a new layout costs on screen; a repaint
  // only copies the picture), beside a flat fill of the same pixels.
  std::vector<kvui::MapPaint> paint;
  for (const zv::MapTile& t : tiles)
    paint.push_back({t.x, t.y, t.w, t.h, 0x5878E0, t.depth, (t.flags & zv::kTileLeaf) != 0});
  std::vector<uint32_t> pixels(size_t(width) * size_t(height));
  const double renderMs = timeIt(runs, [&] { kvui::renderTreemap(paint, width, height, pixels.data(), width); });
  const double fillMs = timeIt(runs, [&] {
    for (const kvui::MapPaint& t : paint)
      if (t.leaf)
        for (int y = t.y; y < t.y + t.h; ++y)
          std::fill(pixels.data() + size_t(y) * size_t(width) + t.x,
                    pixels.data() + size_t(y) * size_t(width) + t.x + t.w, 0xFF5878E0u);
    sink = pixels[size_t(width) * size_t(height) / 2];
  });

  std::printf("  floor (one pass over the entries)       %8.2f ms\n", floorMs);
  std::printf("  tree of the catalogue                   %8.2f ms  (%.1f x floor), %.1f bytes/record while laid out\n",
              buildMs, buildMs / floorMs, double(treeBytes(map)) / s.entryCount);
  std::printf("  layout %dx%d                          %8.2f ms  %zu tiles, %zu bytes/tile, %.1f bytes/record\n", width,
              height, layoutMs, tiles.size(), sizeof(zv::MapTile),
              double(tiles.size() * sizeof(zv::MapTile)) / s.entryCount);
  std::printf("  tree + layout (what a redraw costs)     %8.2f ms  (%.1f x floor)\n", bothMs, bothMs / floorMs);
  std::printf("  layout with every tile                  %8.2f ms  %zu tiles\n", everyMs, every.size());
  std::printf("  cushion shading of the tiles             %8.2f ms  (flat fill of the leaves %.2f ms)\n", renderMs,
              fillMs);
  std::printf("  hover lookup (tileAt)                   %8.4f ms\n", hoverMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string volDir = exeDir() + "/vol", genvolume = exeDir() + "/zv_genvolume";
  int runs = 7, width = 1920, height = 1080;
  std::vector<uint64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--vol-dir") volDir = value();
    else if (a == "--genvolume") genvolume = value();
    else if (a == "--runs") runs = std::max(1, std::atoi(value().c_str()));
    else if (a == "--width") width = std::atoi(value().c_str());
    else if (a == "--height") height = std::atoi(value().c_str());
    else if (!a.empty() && a[0] != '-') sizes.push_back(std::strtoull(a.c_str(), nullptr, 10));
    else {
      std::fprintf(stderr,
                   "usage: zv_treemap_bench [--vol-dir DIR] [--genvolume PATH] [--runs R] [--width W] "
                   "[--height H] [RECORDS...]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {1000000};
  for (uint64_t n : sizes)
    if (runSize(n, volDir, genvolume, runs, width, height) != 0) return 1;
  return 0;
}
