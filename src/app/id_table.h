// The program's control ID table (names for the dialog table file and the help
// texts) and its dialog table (the ID range of each dialog).
#pragma once
#include <vector>

#include "kvlib/ui/dialog_table.h"

namespace zv {

const std::vector<kvui::IdName>& idTable();
const std::vector<kvui::DialogRange>& dialogRanges();

}  // namespace zv
