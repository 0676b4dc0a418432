#include "loading/loading_dialog.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "kvlib/debuglog.h"
#include "loading/loading_view.h"
#include "loading/progress.h"

namespace zv {

struct LoadingDialogState {
  VolumeInfo* catalogue = volumeSlots();  // the one the file list shows
  std::vector<std::string> drives;
  LoadOptions options;
  LoadHooks hooks;
  LoadingView view;  // interface thread only
  std::thread controller;
  std::atomic<bool> stopAsked{false};
  std::atomic<bool> done{false};
  std::mutex mutex;  // guards names and namesReady
  std::vector<std::string> names;
  bool namesReady = false;
  LoadOutcome outcome;  // written by the controller before done
};

namespace {

using kvui::ControlKind;

void takeNames(LoadingDialogState& s, kvui::ListView& list) {
  std::lock_guard lock(s.mutex);
  if (!s.namesReady) return;
  // Consumed once: rebuilding the rows on a later tick would wipe the status and percentage they
  // have gathered.
  s.namesReady = false;
  s.view.rows.clear();
  for (const std::string& name : s.names) {
    LoadingRow row;
    row.volumeName = name;
    s.view.rows.push_back(std::move(row));
  }
  list.setItemCount(int64_t(s.view.rows.size()));
}

// Moves what the workers queued into the rows; repaints only when a row changed.
void flushProgress(LoadingDialogState& s, kvui::ListView& list) {
  if (progressQueueEmpty()) return;
  if (applyProgress(s.view, drainProgress())) list.invalidate();
}

void startController(LoadingDialogState& s) {
  ZV_DLOG("wm_initdialog 1 ");
  s.controller = std::thread([&s] {
    LoadUi ui;
    ui.period = std::chrono::milliseconds(kvui::kTickMs);
    ui.begin = [&s](const VolumeInfo* slots, int count) {
      std::lock_guard lock(s.mutex);
      s.names.clear();
      for (int i = 0; i < count; ++i) s.names.push_back(slots[i].volumeName);
      s.namesReady = true;
    };
    ui.tick = [&s] { return s.stopAsked.load(); };
    s.outcome = readMFTAll(s.catalogue, s.drives, s.options, ui, s.hooks);
    s.done = true;
  });
}

bool LoadingMFTDlgProc(LoadingDialogState& s, kvui::Dialog& dialog, const kvui::Event& e) {
  kvui::ListView* list = dialog.list(IDDV_LoadingMFT);
  switch (e.kind) {
    case kvui::EventKind::Init:
      ZV_DLOG("wm_initdialog 2 ");
      if (list) {
        list->setCellText([&s](int64_t row, int column, std::string& out) {
          if (row < 0 || size_t(row) >= s.view.rows.size()) return;
          const LoadingRow& r = s.view.rows[size_t(row)];
          switch (column) {
            case 0: out = r.volumeName; break;
            case 1: out = r.status; break;
            case 2: out = r.percent; break;
            case 3: out = std::to_string(r.value); break;
            default: break;
          }
        });
        list->setItemCount(0);
      }
      return true;
    case kvui::EventKind::PostInit: startController(s); return true;
    case kvui::EventKind::Timer:
      if (!list) return true;
      takeNames(s, *list);
      flushProgress(s, *list);
      if (s.done.load() && s.controller.joinable()) {
        s.controller.join();
        takeNames(s, *list);
        flushProgress(s, *list);
        dialog.end(s.outcome.loaded ? 1 : 0);
      }
      return true;
    case kvui::EventKind::Command:
      if (e.id != kvui::kIdOk && e.id != kvui::kIdCancel) return false;
      [[fallthrough]];
    case kvui::EventKind::Close:
      // The controller tells the workers and waits for them; the dialog ends on
      // the tick after it has returned, so it keeps painting meanwhile.
      if (!s.stopAsked.exchange(true)) ZV_DLOG("stop requested ");
      dialog.setEnabled(kvui::kIdOk, false);
      return true;
    case kvui::EventKind::Destroy:
      if (s.controller.joinable()) {
        s.stopAsked = true;
        s.controller.join();
      }
      return true;
    default: return false;
  }
}

}  // namespace

kvui::DialogDesc loadingDialogDesc(LoadingDialogState& state, kv::Rect* rect) {
  kvui::DialogDesc d;
  d.name = kLoadingDialog.name;
  d.title = "MFT読み込み中";
  d.help = "MFT情報を読み込み中です。";
  d.rect = rect;
  // A close of the main window during the load stops it, then ends the program.
  d.flags = kvui::kDlgResizable | kvui::kDlgOwnerClosable;
  // The drive column holds a path (a device or an image), wider than a drive letter.
  d.width = 820;
  d.height = 220;
  kvui::ControlDesc list{ControlKind::ListView, IDDV_LoadingMFT};
  list.columns = {{"ドライブ", 300, kvui::Align::Left},
                  {"状況", 250, kvui::Align::Left},
                  {"%", 50, kvui::Align::Right},
                  {"", 170, kvui::Align::Left, kvui::CellKind::Progress, 0x00007F}};
  list.listFlags = kvui::kListElideMiddle;
  list.headerName = "LoadingMFT";
  d.controls = {list};
  d.bottom = {{ControlKind::Spacer}, {ControlKind::DefaultButton, kvui::kIdOk, "中止"}};
  d.proc = [&state](kvui::Dialog& dialog, const kvui::Event& e) { return LoadingMFTDlgProc(state, dialog, e); };
  return d;
}

LoadOutcome LoadingMFT(kvui::Dialog& owner, const std::vector<std::string>& drives, const LoadOptions& options,
                       kv::Rect* rect, const LoadHooks& hooks) {
  if (drives.empty()) return {};
  LoadingDialogState state;
  state.drives = drives;
  state.options = options;
  state.hooks = hooks;
  owner.runModal(loadingDialogDesc(state, rect));
  // Destroying a joinable std::thread would terminate the process.
  if (state.controller.joinable()) {  // a dialog that ended without its procedure's end
    state.stopAsked = true;
    state.controller.join();
  }
  return state.outcome;
}

}  // namespace zv
