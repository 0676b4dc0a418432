// Creating the program's own output files (trace, result, dumps, logs, exports,
// the profile). A symbolic link planted at the path is not followed, and only a
// regular file is written: a path that names a device, a FIFO or a directory is
// refused. A file is refused as well (and left untouched) when it is one that the
// program reads (a volume image named as a drive), when it starts like a volume or
// a disk image (an NTFS boot sector or the 0x55AA signature), or when it is already
// open as another output of this run: two outputs never share one file, however
// their paths are spelt.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "kvlib/msgbox.h"

namespace kv {

// Remembers the file at path (by device and inode) as one the program reads; an
// output is never opened on it. A path that names nothing, or no regular file, is
// ignored (devices are never outputs anyway).
void protectInputFile(const std::string& path);

// Opens path for writing ("w": truncate, or "a": append) as a stdio stream; null
// with error when it cannot be created safely. refused (when given) is set when the
// file was refused for what it is (read as a volume, holds a boot sector, already
// an output) rather than because the system failed to create it.
FILE* openOutputFile(const std::string& path, const char* mode, OsError* error = nullptr, bool* refused = nullptr);

// Flushes and closes a stream from openOutputFile; false with error when a write,
// the flush or the close failed (the reason of the first failed write when one was
// noted with noteWriteFailure).
bool closeOutputFile(FILE* f, OsError* error = nullptr);

// Notes errno of a failed write to f (an output stream or stdout), for the error
// closeOutputFile or finishOutput gives. Only the first failure is kept.
void noteWriteFailure(FILE* f);

// Flushes a stream the program does not close itself (standard output); false with
// error when a write or the flush failed.
bool finishOutput(FILE* f, OsError* error = nullptr);

// Whether the open descriptor fd (standard output) may be written: false with error
// when it is a file that the program reads as a volume.
bool mayWriteTo(int fd, OsError* error = nullptr);

// Whether an existing file at path may be replaced by an output (false with error
// when it is refused as openOutputFile refuses it). A path that names nothing may.
bool mayReplace(const std::string& path, OsError* error = nullptr);

}  // namespace kv
