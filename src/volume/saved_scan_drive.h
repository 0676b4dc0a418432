// Saved scan files as drives: a drive string that names a file beginning with the
// scan magic (whatever its name) is a saved scan, "file@N" its N-th volume.
#pragma once
#include <cstdint>
#include <string>

namespace zv {

// True when drive names a saved scan file or "file@N" of one: path is the file and
// index the volume (from 0; 0 for the file alone).
bool savedScanDrive(const std::string& drive, std::string& path, uint32_t& index);

}  // namespace zv
