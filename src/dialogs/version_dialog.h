// The version dialog: the program icon, the product name and version, the memory
// in use, and a button that opens the project's web page.
#pragma once
#include <cstdint>
#include <string>

#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/dialog.h"

namespace zv {

inline constexpr const char* kProductName = "Zorvik";
inline constexpr const char* kVersionText = "α0.1";
// The web page the version dialog names and opens.
inline constexpr const char* kHomePage = "https://zorvik.example.org/";

// The memory line's message (ZV_VersionMemory of the program's message table).
inline constexpr int kMsgVersionMemoryNumber = 305;
inline constexpr const char* kMsgVersionMemoryText = "使用量 %1MB  ピーク時 %2MB";

// Message 305 with the current and peak memory in whole MiB (truncated).
std::string versionMemoryText(uint64_t usedBytes, uint64_t peakBytes);

bool VersionDlgProc(kvui::Dialog& dialog, const kvui::Event& event);
kvui::DialogDesc versionDialogDesc();
int VersionDialog(kvui::Dialog& owner);

}  // namespace zv
