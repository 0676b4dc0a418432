// The program's main window, titled as the file list window: for now the buttons
// that open the options and version dialogs, and the one that closes it.
#pragma once
#include "kvlib/rect.h"
#include "kvlib/ui/descriptor.h"

namespace zv {

inline constexpr const char* kMainWindowTitle = "Zorvik ファイル一覧";

// rect: the setting that keeps the window's rectangle.
kvui::DialogDesc mainWindowDesc(kv::Rect* rect);

bool MFTListDlgProc(kvui::Dialog& dialog, const kvui::Event& event);

}  // namespace zv
