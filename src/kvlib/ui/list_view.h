// The virtual list view: the program keeps its rows; the view asks for the text of
// each visible cell and nothing else, with a fixed row height, so lists of tens of
// millions of rows scroll without per-row work.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kvlib/ui/header_manager.h"

namespace kvui {

enum class Align : uint8_t { Left, Right };
// A progress cell shows its text, read as a decimal 0..10000, as a filled bar
// (colour barRgb on white) and not the number itself.
enum class CellKind : uint8_t { Text, Progress };

struct ListColumn {
  std::string title;
  int width = 100;  // default width in pixels
  Align align = Align::Left;
  CellKind kind = CellKind::Text;
  uint32_t barRgb = 0x00007F;  // 0xRRGGBB, progress cells only
  bool elideMiddle = false;    // a text too long loses its middle (a path keeps its both ends)
};

// Flags of a list-view control.
enum ListFlag : uint32_t {
  kListCheckBoxes = 1u << 0,    // a check box in column 0 of every row
  kListCopySelected = 1u << 1,  // Ctrl+C copies the selected rows
  kListCopyAll = 1u << 2,       // Ctrl+C copies every row
  kListMultiSelect = 1u << 3,   // several rows may be selected
  kListSortMark = 1u << 4,      // the header shows the header manager's sort state
  kListElideMiddle = 1u << 5,   // a text too long for its cell loses its middle, not its
                                // end, so a path keeps its file name
  kListCopyHeader = 1u << 6,    // Ctrl+C puts the column titles first, as a line of their own
};

// Writes the text of one cell into out (cleared by the caller). Called on the
// interface thread, only for cells that are painted or copied.
using CellTextFn = std::function<void(int64_t row, int column, std::string& out)>;

// A list-view control of a dialog, by its ID (Dialog::list).
class ListView {
 public:
  virtual ~ListView() = default;

  virtual void setCellText(CellTextFn fn) = 0;
  // The number of rows (0 drops them all). Capped so that the view's pixel height
  // fits an int: about 100 million rows at the default row height.
  virtual void setItemCount(int64_t count) = 0;
  virtual int64_t itemCount() const = 0;
  // Repaint the visible cells (their texts are asked again).
  virtual void invalidate() = 0;

  // The focused row (-1: none). setFocusedRow also selects it alone.
  virtual int64_t focusedRow() const = 0;
  virtual void setFocusedRow(int64_t row) = 0;
  // Scrolls so that row is visible (nothing when it is already).
  virtual void ensureVisible(int64_t row) = 0;
  // The selected rows as [first, last] ranges in row order.
  virtual std::vector<std::pair<int64_t, int64_t>> selectedRanges() const = 0;

  // Check boxes of a list with kListCheckBoxes (kept by the view, cleared by
  // setItemCount). Setting one sends no event.
  virtual bool isChecked(int64_t row) const = 0;
  virtual void setChecked(int64_t row, bool on) = 0;

  // The list's header manager; after changing its sort state call showSortMark.
  virtual HeaderManager& header() = 0;
  virtual void showSortMark() = 0;

  // The text Ctrl+C puts on the clipboard: rows of tab-separated cells in the
  // visible column order, one row a line (after the titles with kListCopyHeader).
  virtual std::string copyText(bool allRows) const = 0;
};

}  // namespace kvui
