// Creating the program's own output files (trace, result, dumps, logs, exports).
// A symbolic link planted at the path is not followed, and only a regular file is
// written: a path that names a device, a FIFO or a directory is refused.
#pragma once
#include <cstdio>
#include <string>

#include "kvlib/msgbox.h"

namespace kv {

// Opens path for writing ("w": truncate, or "a": append) as a stdio stream; null
// with error when it cannot be created safely.
FILE* openOutputFile(const std::string& path, const char* mode, OsError* error = nullptr);

}  // namespace kv
