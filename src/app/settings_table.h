// The settings table of GlobalMode and the reading and writing of the profile's
// section "global": the keys, then the column layouts of the three lists.
#pragma once
#include "kvlib/modeinfo.h"
#include "kvlib/profile.h"

namespace zv {

// The rows of GlobalMode in key order, bound to the process's record.
const kv::ModeTable& globalModeinfo();

// The lists whose header managers keep their layouts in the profile, in order.
inline constexpr const char* kListNames[] = {"MFTList", "DriveList", "LoadingMFT"};

// The values before reading, then the profile's keys and layouts; an empty rcMain
// becomes 100,100,800,600.
void readGlobalModeProfile(const kv::Profile& profile);
void writeGlobalModeProfile(kv::Profile& profile);

}  // namespace zv
