/*
 * Keeps the loading rows up to date from progress records and turns them into text for standard
 * error. applyProgress marks the rows it touches; renderLoadingView uses those marks to decide
 * what to write and then clears them. On a terminal it also remembers how many lines it drew, so
 * the next call can move the cursor back over them.
 */
#include "loading/loading_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "kvlib/format.h"
#include "kvlib/messages.h"
#include "kvlib/text.h"

namespace zv {

void initLoadingView(LoadingView& view, const VolumeInfo* slots, int count) {
  view.rows.clear();
  view.linesDrawn = 0;
  for (int i = 0; i < count && i < kVolumeSlots; ++i) {
    LoadingRow row;
    row.volumeName = slots[i].volumeName;
    row.changed = false;  // nothing to show before the first record
    view.rows.push_back(std::move(row));
  }
}

bool applyProgress(LoadingView& view, const std::vector<ProgressRecord>& records) {
  bool any = false;
  for (const ProgressRecord& r : records) {
    if (r.slot < 0 || size_t(r.slot) >= view.rows.size()) continue;
    LoadingRow& row = view.rows[size_t(r.slot)];
    if (r.text) {
      if (r.text->empty() && r.end == ProgressEnd::Failed) {
        // The bar stays where the volume failed.
        row.status = loadTexts().failedMFT;
      } else if (r.text->empty()) {
        row.status = loadTexts().endMFT;
        if (r.end == ProgressEnd::Incomplete)
          row.status += " " + kv::xvtsprintfdup(loadTexts().unreadMFT, "s", {kv::tocommai64(r.unread)});
        // The last value queued may lie below the maximum, so a volume that was read is set to
        // full here.
        row.percent = "100%";
        row.value = kProgressMax;
      } else {
        row.status = *r.text;
      }
    } else if (r.value >= 0) {
      // Widened to 64 bits because a value may reach INT32_MAX, where multiplying by 100 would
      // overflow. The division truncates: 9250 gives 92%.
      row.percent = fmt::format("{}%", int64_t(r.value) * 100 / kProgressMax);
      row.value = r.value;
    } else {
      continue;
    }
    row.changed = true;
    any = true;
  }
  return any;
}

std::string loadingRowText(const LoadingRow& row, int barWidth) {
  std::string text = row.volumeName;
  if (!row.status.empty()) {
    text += "  ";
    text += row.status;
  }
  if (!row.percent.empty()) {
    text += "  ";
    text += row.percent;
  }
  if (barWidth > 0) {
    // Clamping keeps filled within 0..barWidth, so neither count below goes negative and wraps as
    // size_t. With 20 cells, 9250 fills 18 and leaves 2 dots.
    const int64_t value = std::clamp<int64_t>(row.value, 0, kProgressMax);
    const int filled = int(value * barWidth / kProgressMax);
    text += "  [";
    text.append(size_t(filled), '#');
    text.append(size_t(barWidth - filled), '.');
    text += ']';
  }
  return text;
}

std::string renderLoadingView(LoadingView& view, bool terminal, const std::vector<std::string>& messages) {
  std::string out;
  if (terminal) {
    // With no changed row and no message nothing is written, except while no lines are drawn yet,
    // when the rows must appear once.
    const bool changed = std::any_of(view.rows.begin(), view.rows.end(), [](const LoadingRow& r) { return r.changed; });
    if (view.linesDrawn > 0 && !changed && messages.empty()) return out;
    // Back to the first row, clear to the end of the screen, then messages and rows.
    if (view.linesDrawn > 0) out += fmt::format("\x1b[{}A\r", view.linesDrawn);
    out += "\x1b[J";
    for (const std::string& m : messages) out += "Zorvik: " + m + "\n";
    for (LoadingRow& row : view.rows) {
      out += loadingRowText(row) + "\n";
      row.changed = false;
    }
    view.linesDrawn = int(view.rows.size());
    return out;
  }
  for (const std::string& m : messages) out += "Zorvik: " + m + "\n";
  for (LoadingRow& row : view.rows) {
    if (row.changed) out += loadingRowText(row, 0) + "\n";
    row.changed = false;
  }
  return out;
}

}  // namespace zv
