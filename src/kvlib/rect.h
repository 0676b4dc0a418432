// A window rectangle as the settings store it: left, top, right, bottom in
// pixels (right and bottom exclusive). All zero means "not set".
#pragma once
#include <cstdint>

namespace kv {

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;

  bool empty() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

}  // namespace kv
