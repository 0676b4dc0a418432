#include <algorithm>
#include <cmath>

#include "kvlib/profiler.h"
#include "kvlib/ui/treemap.h"

namespace kvui {

namespace {

// The cushion surface z = a x² + b y² + c x + d y of a tile.
struct Surface {
  double a = 0, b = 0, c = 0, d = 0;
};

// Ridge heights: h at depth 1, times kFalloff per level further down.
constexpr double kRidge = 0.5;
constexpr double kFalloff = 0.8;
// Ambient and diffuse light (of 1), the light's direction (from the upper left).
constexpr double kAmbient = 40.0 / 255.0;
constexpr double kDiffuse = 215.0 / 255.0;
constexpr double kLight[3] = {-1.0, -2.0, 10.0};
constexpr uint32_t kBackground = 0xFF404040;

void addRidge(double x1, double x2, double h, double& quad, double& lin) {
  if (x2 <= x1) return;
  quad -= 4 * h / (x2 - x1);
  lin += 4 * h * (x1 + x2) / (x2 - x1);
}

}  // namespace

void renderTreemap(const std::vector<MapPaint>& tiles, int width, int height, uint32_t* pixels, int stride) {
  ZV_PROFILE("renderTreemap");
  if (width <= 0 || height <= 0 || !pixels) return;
  for (int y = 0; y < height; ++y)
    std::fill(pixels + size_t(y) * size_t(stride), pixels + size_t(y) * size_t(stride) + width, kBackground);
  const double norm = std::sqrt(kLight[0] * kLight[0] + kLight[1] * kLight[1] + kLight[2] * kLight[2]);
  const double lx = kLight[0] / norm, ly = kLight[1] / norm, lz = kLight[2] / norm;
  // The surfaces of the tiles on the path to the current one, by depth.
  std::vector<Surface> path;
  for (const MapPaint& t : tiles) {
    const size_t depth = t.depth;
    Surface s = depth == 0 || path.empty() ? Surface{} : path[std::min(depth, path.size()) - 1];
    if (depth > 0) {
      const double h = kRidge * std::pow(kFalloff, double(depth - 1));
      addRidge(t.x, t.x + t.w, h, s.a, s.c);
      addRidge(t.y, t.y + t.h, h, s.b, s.d);
    }
    path.resize(depth + 1);
    path[depth] = s;
    if (!t.leaf) continue;
    const int x0 = std::max<int>(t.x, 0), y0 = std::max<int>(t.y, 0);
    const int x1 = std::min<int>(t.x + t.w, width), y1 = std::min<int>(t.y + t.h, height);
    const double r = double((t.rgb >> 16) & 0xFF), g = double((t.rgb >> 8) & 0xFF), b = double(t.rgb & 0xFF);
    for (int y = y0; y < y1; ++y) {
      uint32_t* line = pixels + size_t(y) * size_t(stride);
      const double ny = -(2 * s.b * (y + 0.5) + s.d);
      for (int x = x0; x < x1; ++x) {
        const double nx = -(2 * s.a * (x + 0.5) + s.c);
        const double cosa = (nx * lx + ny * ly + lz) / std::sqrt(nx * nx + ny * ny + 1.0);
        const double light = std::min(1.0, kAmbient + kDiffuse * std::max(0.0, cosa));
        const uint32_t R = uint32_t(std::min(255.0, r * light)), G = uint32_t(std::min(255.0, g * light)),
                       B = uint32_t(std::min(255.0, b * light));
        line[x] = 0xFF000000u | (R << 16) | (G << 8) | B;
      }
    }
  }
}

}  // namespace kvui
