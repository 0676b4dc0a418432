// Saved scans among the drives: their rows in the drive list and --drives, and
// the saving of the loaded catalogues.
#pragma once
#include <string>
#include <vector>

#include "catalogue/store.h"
#include "drives/enumerate.h"

namespace zv {

// The text a saved scan's drive row and the window title add: "保存したスキャン
// 2027/01/03 20:56:43" with the local time at which the volume was read.
std::string savedScanText(uint64_t scanTime);

// When drive names a saved scan (by its magic) or one volume of it ("file@2"): its
// rows, one per volume, and true. handled is false for any other drive; a damaged
// scan gives handled true, false and error.
bool describeSavedScan(const std::string& drive, std::vector<DriveRow>& rows, std::string& error, bool& handled);

// Saves every loaded slot (in use, with entries) as one scan file at path, each
// with the description of its volume (the drive list's row of it when it can be
// read without asking for access, else what the catalogue holds; the saved
// description again for a catalogue opened from a saved scan). False with error.
bool saveLoadedScan(const std::string& path, const VolumeInfo* slots, std::string& error);

}  // namespace zv
