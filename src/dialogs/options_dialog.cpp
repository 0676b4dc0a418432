/*
 * Builds the option dialog purely as data, a descriptor that names each check box by its control
 * ID, and runs it modally over the owner.
 */
#include "dialogs/options_dialog.h"

#include "dialogs/dialog_ids.h"

namespace zv {

using kvui::ControlKind;

kvui::DialogDesc optionDialogDesc() {
  kvui::DialogDesc d;
  d.name = kOptionDialog.name;
  d.title = "オプション";
  d.help = "オプション設定画面です。\nファイル一覧からの除外条件などを設定できます。";
  d.flags = kvui::kDlgOkCancel | kvui::kDlgHelpButton;
  d.controls = {
      {ControlKind::GroupBegin, 0, "ファイル一覧からの除外条件"},
      {ControlKind::CheckBox, IDDT_MFTExcludeSys, "管理用ファイル・ディレクトリを除外"},
      {ControlKind::CheckBox, IDDT_MFTExcludeSysStream, "管理用ストリームを除外"},
      {ControlKind::CheckBox, IDDT_MFTExcludeStream, "ストリームを除外"},
      {ControlKind::GroupEnd},
      {ControlKind::Separator},
      {ControlKind::CheckBox, IDDT_MFTISearchNotSort, "自動でソートしない"},
      {ControlKind::CheckBox, IDDT_MFTSizeUnits, "サイズをKB/MB/GBで表示する"},
      {ControlKind::CheckBox, IDDT_MFTShowDeleted, "削除済みのファイルも表示"},
      {ControlKind::Spacer},
  };
  return d;
}

// Every nonzero modal result counts as confirmed and zero as not, so the caller cannot tell one
// nonzero end code from another.
bool Option(kvui::Dialog& owner) { return owner.runModal(optionDialogDesc()) != 0; }

}  // namespace zv
