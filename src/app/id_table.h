// The program's control ID table (names for the dialog table file and the help
// texts) and its dialog table (the ID range of each dialog), both built from the
// IDs each dialog declares beside its code.
#pragma once
#include <span>
#include <vector>

#include "kvlib/ui/dialog_table.h"

namespace zv {

// The help window's font height, bound to iHelpFontHeight.
#define ZV_BASE_IDS(X) X(IDDP_HelpFontHeight, 4001)
// There is no NTFS information window: the ID of its list stays because the help
// texts, and the template that -DI writes from them, name it.
#define ZV_NTFS_INFO_IDS(X) X(IDDV_NTFSInfo, 4200)

enum BaseIds : int { ZV_BASE_IDS(KVUI_ID_ENUM) ZV_NTFS_INFO_IDS(KVUI_ID_ENUM) };

// Every dialog with its own IDs, in the order of the ID table.
std::span<const kvui::DialogIds> programDialogs();
const std::vector<kvui::IdName>& idTable();
const std::vector<kvui::DialogRange>& dialogRanges();

}  // namespace zv
