// The rows of the loading dialog without a toolkit: per volume slot its name, its
// status text, its percentage text and its progress value, moved in from the
// progress queue on each tick. A text renderer draws them on standard error for the
// headless commands.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/store.h"
#include "loading/progress.h"

namespace zv {

struct LoadingRow {
  std::string volumeName;
  std::string status;   // column 1
  std::string percent;  // column 2, "92%"
  int32_t value = 0;    // column 3, 0..10000, drawn as a bar
  bool changed = true;  // since the last render
};

struct LoadingView {
  std::vector<LoadingRow> rows;  // row index = slot index
  int linesDrawn = 0;            // rows on the terminal below the cursor's line start
};

// One empty row per used slot, in slot order.
void initLoadingView(LoadingView& view, const VolumeInfo* slots, int count);

// Applies drained records in order. A text sets the status; the empty text (the
// worker has ended) sets message 309 ("end", followed by message 311 with the count
// when records could not be read), "100%" and 10000, or for a failed volume message
// 310 ("failed"), leaving the percentage and the bar where they were. A value of 0 or more
// sets "%d%%" of value * 100 / 10000 and the value. Records for slots without a
// row are ignored. True when a row changed.
bool applyProgress(LoadingView& view, const std::vector<ProgressRecord>& records);

// One row as text: name, status and percentage (each when not empty) and a bar of
// `barWidth` cells (none for 0).
std::string loadingRowText(const LoadingRow& row, int barWidth = 20);

// What to write to standard error for this tick. On a terminal the rows are
// redrawn in place (cursor moved up over the rows drawn last time, each line
// cleared) when a row changed; `messages` (message boxes shown since the last tick)
// are printed above the rows. Otherwise only rows that changed are written, one plain line each,
// after the messages. Marks every row unchanged.
std::string renderLoadingView(LoadingView& view, bool terminal, const std::vector<std::string>& messages);

}  // namespace zv
