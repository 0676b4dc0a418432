// The dialog "拡張子別": the files of the list by extension (count, file size,
// allocated size), sortable by each column; a double click on an extension (or
// Enter) ends it with that extension chosen, for the file-name box.
#pragma once
#include <string>
#include <vector>

#include "filelist/ext_usage.h"
#include "kvlib/ui/control_ids.h"
#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/dialog.h"

namespace zv {

#define ZV_EXT_USAGE_IDS(X) X(IDDV_ExtUsage, 4350)

enum ExtUsageIds : int { ZV_EXT_USAGE_IDS(KVUI_ID_ENUM) };
inline constexpr kvui::IdName kExtUsageIdNames[] = {ZV_EXT_USAGE_IDS(KVUI_ID_ROW)};
inline constexpr kvui::DialogIds kExtUsageDialog{"ExtUsage", kExtUsageIdNames};

struct ExtUsageDialog {
  std::vector<ExtUsage> table;
  int sortColumn = 2;  // file size, largest first
  bool descending = true;
  bool chosen = false;  // the dialog ended with an extension
  std::u16string choice;
};

kvui::DialogDesc extUsageDialogDesc(ExtUsageDialog& state);

bool ExtUsageDlgProc(ExtUsageDialog& state, kvui::Dialog& dialog, const kvui::Event& event);

// The word of the file-name box that keeps the files of extension ext: ext:NAME
// (NAME quoted when it holds a blank or a character of the query syntax; "ext:"
// alone for names without an extension).
std::string extensionQuery(const std::u16string& ext);

}  // namespace zv
