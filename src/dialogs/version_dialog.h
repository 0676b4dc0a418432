// The version dialog: the program icon, the product name and version, the memory
// in use, and a button that opens the project's web page when the build names one.
#pragma once
#include <cstdint>
#include <string>

#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/dialog.h"

namespace zv {

inline constexpr const char* kProductName = "Zorvik";
inline constexpr const char* kVersionText = "α0.1";
// The project's web page (its repository page) that the version dialog names and
// opens, set when the program is configured (ZV_HOMEPAGE); empty: the dialog has no
// web link.
inline constexpr const char* kHomePage = ZV_HOMEPAGE;

// The memory line's message (ZV_VersionMemory of the program's message table).
inline constexpr int kMsgVersionMemoryNumber = 305;
inline constexpr const char* kMsgVersionMemoryText = "使用量 %1MB  ピーク時 %2MB";

// Message 305 with the current and peak memory in whole MiB (truncated).
std::string versionMemoryText(uint64_t usedBytes, uint64_t peakBytes);

// homePage: the page of the link button (empty: no button).
bool VersionDlgProc(kvui::Dialog& dialog, const kvui::Event& event, const std::string& homePage = kHomePage);
kvui::DialogDesc versionDialogDesc(const std::string& homePage = kHomePage);
int VersionDialog(kvui::Dialog& owner);

}  // namespace zv
