#include "filelist/main_window.h"

#include "dialogs/options_dialog.h"
#include "dialogs/version_dialog.h"
#include "filelist/filelist_ids.h"
#include "kvlib/debuglog.h"
#include "kvlib/ui/dialog.h"

namespace zv {

using kvui::ControlKind;

bool MFTListDlgProc(kvui::Dialog& dialog, const kvui::Event& event) {
  if (event.kind != kvui::EventKind::Command) return false;
  switch (event.id) {
    case IDDB_OPTION:
      if (Option(dialog)) ZV_DLOG("options confirmed ");
      return true;
    case IDDB_VERSION: VersionDialog(dialog); return true;
    case kvui::kIdOk: dialog.end(0); return true;
    default: return false;
  }
}

kvui::DialogDesc mainWindowDesc(kv::Rect* rect) {
  kvui::DialogDesc d;
  d.name = "MFTList";
  d.title = kMainWindowTitle;
  d.help = "指定ドライブのファイル一覧が表示されます。";
  d.proc = MFTListDlgProc;
  d.rect = rect;
  d.flags = kvui::kDlgMainWindow | kvui::kDlgResizable | kvui::kDlgMinMax;
  d.width = 480;
  d.height = 160;
  d.controls = {{ControlKind::Spacer}};
  d.bottom = {
      {ControlKind::Spacer},
      {ControlKind::Button, IDDB_OPTION, "オプション"},
      {ControlKind::Button, IDDB_VERSION, "Ver"},
      {ControlKind::Button, kvui::kIdOk, "閉じる"},
  };
  return d;
}

}  // namespace zv
