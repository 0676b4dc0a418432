/*
 * Joins the ID lists the dialogs declare into one list, from which the name table and the dialog
 * ranges are each built once, on first use.
 */
#include "app/id_table.h"

#include "dialogs/dialog_ids.h"
#include "drives/drive_list_dialog.h"
#include "filelist/ext_usage_dialog.h"
#include "filelist/filelist_ids.h"
#include "filelist/properties_window.h"
#include "loading/loading_dialog.h"

namespace zv {

namespace {
constexpr kvui::IdName kBaseIdNames[] = {ZV_BASE_IDS(KVUI_ID_ROW)};
constexpr kvui::IdName kNtfsInfoIdNames[] = {ZV_NTFS_INFO_IDS(KVUI_ID_ROW)};
}  // namespace

std::span<const kvui::DialogIds> programDialogs() {
  // Static because the returned span points into this array; a dialog left out here is missing
  // from both tables below.
  static constexpr kvui::DialogIds dialogs[] = {
      {"ZorvikBase", kBaseIdNames},
      kFileListDialog,
      kDriveListDialog,
      kOptionDialog,
      {"NTFSInfo", kNtfsInfoIdNames},
      kLoadingDialog,
      kVersionDialog,
      kExtUsageDialog,
      kPropertiesDialog,
  };
  return dialogs;
}

const std::vector<kvui::IdName>& idTable() {
  static const std::vector<kvui::IdName> ids = kvui::buildIdTable(programDialogs());
  return ids;
}

const std::vector<kvui::DialogRange>& dialogRanges() {
  static const std::vector<kvui::DialogRange> ranges = kvui::buildDialogRanges(programDialogs());
  return ranges;
}

}  // namespace zv
