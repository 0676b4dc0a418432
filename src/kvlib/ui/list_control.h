// What the list logic needs of a list control: the file list window's list view
// implements it, and so do the headless --list and the tests, without Qt.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kvlib/ticks.h"

namespace zv {

class ListView {
 public:
  virtual ~ListView() = default;
  // The number of rows the virtual control shows (0 also drops its items).
  virtual void setItemCount(size_t count) = 0;
  // Repaint the visible cells without erasing the background.
  virtual void invalidate() = 0;
  // Index of the focused row, -1 when none.
  virtual int64_t focusedRow() const = 0;
  virtual void setFocusedRow(int64_t row) = 0;
  // Scroll row into view (when it is not visible already).
  virtual void ensureVisible(int64_t row) = 0;
  // Looks, without removing it, for a key press queued for one of the two search
  // boxes; true with its key code when there is one. Asked at most every 10000
  // records of a rebuild and only after 50 ms.
  virtual bool pendingKeystroke(int& keyCode) = 0;
  // Milliseconds of a steady clock (the rebuild's interruption check).
  virtual uint64_t tickMs() { return kv::GetTickCount0(); }
  // The wait cursor around a full sort.
  virtual void setWaitCursor(bool) {}
};

// A list view with no window: the headless list and the benchmarks.
class NullListView : public ListView {
 public:
  void setItemCount(size_t count) override { count_ = count; }
  void invalidate() override {}
  int64_t focusedRow() const override { return focused_; }
  void setFocusedRow(int64_t row) override { focused_ = row; }
  void ensureVisible(int64_t) override {}
  bool pendingKeystroke(int&) override { return false; }
  size_t itemCount() const { return count_; }

 private:
  size_t count_ = 0;
  int64_t focused_ = -1;
};

}  // namespace zv
