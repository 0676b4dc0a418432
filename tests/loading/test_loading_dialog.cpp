// The loading dialog's procedure over a fake dialog with hooked workers: rows and
// percentages from the progress queue, the end row, a stop in each phase of a load
// (waiting for the disk, reading, post-processing) answered at once while the
// workers wind down, and the close box acting as the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/zv_messages.h"
#include "loading/loading_dialog.h"
#include "loading/progress.h"
#include "support/fake_window.h"

namespace {

using kvui::EventKind;
using zvtest::FakeDialog;
using zvtest::FakeWindow;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum class Phase { Wait, Read, Post };

struct LoadRun {
  std::unique_ptr<FakeDialog> owner = std::make_unique<FakeDialog>();
  std::unique_ptr<FakeWindow> dialog;
  std::function<void(FakeWindow&, int tick)> onTick;
  int ticks = 0;
  std::chrono::milliseconds slowest{0};  // the longest event delivery
  // The cells as the dialog showed them when it ended, read while its state still lives.
  std::vector<std::vector<std::string>> endCells;

  zv::LoadOutcome load(const std::vector<std::string>& drives, const zv::LoadHooks& hooks) {
    owner->modalAnswer = [&](const kvui::DialogDesc& desc) {
      dialog = std::make_unique<FakeWindow>(desc);
      dialog->send(EventKind::Init);
      dialog->send(EventKind::PostInit);
      const auto deadline = Clock::now() + 20s;
      while (!dialog->ended() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kvui::kTickMs));
        const auto t0 = Clock::now();
        dialog->send(EventKind::Timer);
        if (onTick && !dialog->ended()) onTick(*dialog, ++ticks);
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
      }
      auto& list = dialog->fakeList(zv::IDDV_LoadingMFT);
      for (int64_t r = 0; r < list.itemCount(); ++r) {
        endCells.emplace_back();
        for (int c = 0; c < 4; ++c) endCells.back().push_back(list.text(r, c));
      }
      dialog->send(EventKind::Destroy);
      return dialog->endedWith;
    };
    return zv::LoadingMFT(*owner, drives, zv::LoadOptions{}, nullptr, hooks);
  }
};

std::string cellOf(FakeWindow& d, int64_t row, int col) { return d.fakeList(zv::IDDV_LoadingMFT).text(row, col); }

TEST(LoadingDialog, RowsShowTheQueueAndTheEndState) {
  zv::installMessageTexts();
  zv::clearProgressQueue();
  std::atomic<bool> release{false};
  zv::LoadHooks hooks;
  hooks.processVolume = [&](zv::VolumeInfo& slot, const zv::LoadOptions&) {
    if (slot.slotIndex == 0) {
      zv::progressMessage(0, "reading");
      zv::drawProgress(0, 9250, 0, 10000, 10000);
      while (!release.load()) std::this_thread::sleep_for(5ms);
      return true;
    }
    return false;  // the second volume fails: its row says so
  };
  hooks.modifyMFT = [](zv::VolumeInfo&, const zv::LoadOptions&) {};
  hooks.diskOf = [](const std::string&) { return int64_t(-1); };
  LoadRun run;
  bool sawProgress = false;
  run.onTick = [&](FakeWindow& d, int) {
    if (!sawProgress && cellOf(d, 0, 2) == "92%") {
      sawProgress = true;
      EXPECT_EQ(cellOf(d, 0, 0), "/img/a");
      EXPECT_EQ(cellOf(d, 0, 1), "reading");
      EXPECT_EQ(cellOf(d, 0, 3), "9250");
      release = true;
    }
  };
  const zv::LoadOutcome out = run.load({"/img/a", "/img/b"}, hooks);
  EXPECT_TRUE(sawProgress);
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(run.dialog->endedWith, 0);
  ASSERT_EQ(run.endCells.size(), 2u);
  EXPECT_EQ(run.endCells[0][1], "end");
  EXPECT_EQ(run.endCells[0][2], "100%");
  EXPECT_EQ(run.endCells[0][3], "10000");
  // The failed volume says so, with its bar where it stopped (it never started).
  EXPECT_EQ(run.endCells[1][1], "failed");
  EXPECT_EQ(run.endCells[1][2], "");
  EXPECT_EQ(run.endCells[1][3], "0");
  EXPECT_FALSE(zv::volumeSlots()[0].inUse());
}

TEST(LoadingDialog, StopInEachPhaseEndsWithNothingLoaded) {
  for (Phase phase : {Phase::Wait, Phase::Read, Phase::Post}) {
    for (bool closeBox : {false, true}) {
      SCOPED_TRACE(int(phase) * 2 + closeBox);
      zv::clearProgressQueue();
      std::atomic<bool> inPhase{false};
      zv::LoadHooks hooks;
      auto spin = [&] {
        inPhase = true;
        while (!zv::stopRequested.load()) std::this_thread::sleep_for(2ms);
        std::this_thread::sleep_for(150ms);  // a worker that takes its time to stop
      };
      hooks.processVolume = [&](zv::VolumeInfo& slot, const zv::LoadOptions&) {
        if (phase == Phase::Read || (phase == Phase::Wait && slot.slotIndex == 0)) spin();
        return true;
      };
      hooks.modifyMFT = [&](zv::VolumeInfo&, const zv::LoadOptions&) {
        if (phase == Phase::Post) spin();
      };
      hooks.diskOf = [](const std::string&) { return int64_t(7); };
      LoadRun run;
      int stopAt = -1;
      run.onTick = [&](FakeWindow& d, int tick) {
        if (stopAt < 0 && inPhase.load()) {
          stopAt = tick;
          if (closeBox) d.send(EventKind::Close);
          else d.click(kvui::kIdOk);
          EXPECT_FALSE(d.ended());  // it waits for the workers on later ticks
          EXPECT_FALSE(d.isEnabled(kvui::kIdOk));
        }
      };
      const zv::LoadOutcome out = run.load({"/img/a", "/img/b"}, hooks);
      EXPECT_GE(stopAt, 0);
      EXPECT_TRUE(out.stopped);
      EXPECT_FALSE(out.loaded);
      EXPECT_EQ(run.dialog->endedWith, 0);
      EXPECT_FALSE(zv::volumeSlots()[0].inUse());
      EXPECT_LT(run.slowest.count(), 100);
    }
  }
}

}  // namespace
