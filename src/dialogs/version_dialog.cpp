/*
 * Describes the version dialog and answers its events. The two labels start as a single space and
 * get their text on the Init event, so the memory line is a reading from that moment and is not
 * refreshed here. The page string decides both whether the link button exists and whether its
 * command opens anything.
 */
#include "dialogs/version_dialog.h"

#include "dialogs/dialog_ids.h"
#include "kvlib/format.h"
#include "kvlib/messages.h"
#include "kvlib/ticks.h"

namespace zv {

using kvui::ControlKind;

std::string versionMemoryText(uint64_t usedBytes, uint64_t peakBytes) {
  // The shift drops the fraction: 1572864 bytes (1.5 MiB) print as 1, and anything below 1048576
  // prints as 0.
  return kv::xvtsprintfdup(kv::getDMSG(kMsgVersionMemoryNumber, kMsgVersionMemoryText), "ss",
                           {std::to_string(usedBytes >> 20), std::to_string(peakBytes >> 20)});
}

bool VersionDlgProc(kvui::Dialog& dialog, const kvui::Event& event, const std::string& homePage) {
  if (event.kind == kvui::EventKind::Init) {
    dialog.setText(IDDS_VERSION, std::string(kProductName) + " " + kVersionText);
    dialog.setText(IDDS_VERSIONMEMORY, versionMemoryText(kv::getUsedMemorySize64(0), kv::getUsedMemorySize64(1)));
    return true;
  }
  if (event.kind == kvui::EventKind::Command && event.id == kvui::IDDB_BUTTON1 && !homePage.empty()) {
    dialog.openUrl(homePage);
    return true;
  }
  return false;
}

kvui::DialogDesc versionDialogDesc(const std::string& homePage) {
  kvui::DialogDesc d;
  d.name = kVersionDialog.name;
  d.title = "バージョン情報";
  d.help = "バージョン情報ダイアログです。";
  // The page is captured by value, because the parameter may refer to a default argument's
  // temporary that is gone before a stored descriptor runs.
  d.proc = [homePage](kvui::Dialog& dialog, const kvui::Event& e) { return VersionDlgProc(dialog, e, homePage); };
  d.controls = {
      {ControlKind::Icon, IDDS_ICON},
      {ControlKind::Label, IDDS_VERSION, " "},
      {ControlKind::Label, IDDS_VERSIONMEMORY, " "},
  };
  if (!homePage.empty()) d.controls.push_back({ControlKind::Button, kvui::IDDB_BUTTON1, homePage, 0, 0, 260});
  d.bottom = {{ControlKind::DefaultButton, kvui::kIdOk, " 閉じる "}};
  return d;
}

int VersionDialog(kvui::Dialog& owner) { return owner.runModal(versionDialogDesc()); }

}  // namespace zv
