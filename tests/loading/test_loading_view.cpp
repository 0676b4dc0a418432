// The loading rows: records from the queue become status, percentage and bar; the
// text renderer redraws in place on a terminal and writes changed rows otherwise.
#include <gtest/gtest.h>

#include "loading/loading_view.h"

#include "app/zv_messages.h"

namespace zv {
namespace {

LoadingView twoRows() {
  static VolumeInfo slots[2];
  slots[0].volumeName = "/dev/sdb1";
  slots[1].volumeName = "/img";
  LoadingView view;
  initLoadingView(view, slots, 2);
  return view;
}

TEST(LoadingView, RecordsSetTheColumns) {
  installMessageTexts();
  LoadingView view = twoRows();
  EXPECT_TRUE(applyProgress(view, {{0, std::string("load MFT 50% (5/10)"), -1},
                                   {0, std::nullopt, 9250},
                                   {1, std::nullopt, 0},
                                   {7, std::string("no such row"), -1}}));
  EXPECT_EQ(view.rows[0].status, "load MFT 50% (5/10)");
  EXPECT_EQ(view.rows[0].percent, "92%");  // 9250 * 100 / 10000, rounded down
  EXPECT_EQ(view.rows[0].value, 9250);
  EXPECT_EQ(view.rows[1].percent, "0%");
  // The empty text: the worker has ended, whatever came before.
  applyProgress(view, {{1, std::string(), -1}});
  EXPECT_EQ(view.rows[1].status, "end");
  EXPECT_EQ(view.rows[1].percent, "100%");
  EXPECT_EQ(view.rows[1].value, 10000);
  EXPECT_FALSE(applyProgress(view, {}));
  // A failed volume keeps its bar where it stopped; one that misses records says how many.
  applyProgress(
      view, {{0, std::string(), -1, ProgressEnd::Failed, 0}, {1, std::string(), -1, ProgressEnd::Incomplete, 1552}});
  EXPECT_EQ(view.rows[0].status, "failed");
  EXPECT_EQ(view.rows[0].percent, "92%");
  EXPECT_EQ(view.rows[0].value, 9250);
  EXPECT_EQ(view.rows[1].status, "end (1,552 records unread)");
  EXPECT_EQ(view.rows[1].percent, "100%");
}

TEST(LoadingView, BarFollowsTheValue) {
  LoadingRow row;
  row.volumeName = "v";
  row.status = "s";
  row.percent = "92%";
  row.value = 9250;
  EXPECT_EQ(loadingRowText(row, 8), "v  s  92%  [#######.]");
  row.value = 10000;
  EXPECT_EQ(loadingRowText(row, 4), "v  s  92%  [####]");
  row.value = 20000;  // out of range is clamped, never past the bar
  EXPECT_EQ(loadingRowText(row, 4), "v  s  92%  [####]");
}

TEST(LoadingView, PlainOutputWritesChangedRowsOnly) {
  LoadingView view = twoRows();
  EXPECT_EQ(renderLoadingView(view, false, {}), "");  // nothing happened yet
  applyProgress(view, {{1, std::string("analyze MFT"), -1}});
  EXPECT_EQ(renderLoadingView(view, false, {"ボリュームを開けません。"}),
            "Zorvik: ボリュームを開けません。\n/img  analyze MFT\n");
  EXPECT_EQ(renderLoadingView(view, false, {}), "");
}

TEST(LoadingView, TerminalOutputRedrawsInPlace) {
  LoadingView view = twoRows();
  const std::string first = renderLoadingView(view, true, {});
  EXPECT_EQ(first.find("\x1b[2A"), std::string::npos);  // nothing drawn before
  EXPECT_NE(first.find("/dev/sdb1"), std::string::npos);
  applyProgress(view, {{0, std::nullopt, 5000}});
  const std::string second = renderLoadingView(view, true, {"msg"});
  // Up over both rows, clear, the message above the rows, then both rows again.
  EXPECT_EQ(second.rfind("\x1b[2A\r\x1b[J", 0), 0u);
  const size_t msg = second.find("Zorvik: msg\n");
  ASSERT_NE(msg, std::string::npos);
  EXPECT_LT(msg, second.find("/dev/sdb1  50%"));
  EXPECT_NE(second.find("/img"), std::string::npos);
  EXPECT_EQ(renderLoadingView(view, true, {}), "");  // nothing changed: no redraw
}

}  // namespace
}  // namespace zv
