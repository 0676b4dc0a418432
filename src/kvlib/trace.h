// The trace and result channels of the single-record run ("-S" and "-R"). Each is a
// stdio stream or null; every write first tests it, so a normal load pays one null
// check per call. A text is written with one fputs, under the stream's lock, so
// texts from several threads never tear.
#pragma once
#include <cstdio>
#include <string_view>

#include "kvlib/msgbox.h"
#include "kvlib/printf.h"

namespace kv {

extern FILE* traceFile;
extern FILE* resultFile;
// Hex dumps start each line with the memory address unless "-DA" was given.
extern bool dumpShowAddress;

void traceWrite(std::string_view text);
void resultWrite(std::string_view text);
// Ends the result file's last line when a text left it open, then closes the file;
// false with error when a write to it, its flush or its close failed.
bool closeResultFile(OsError* error = nullptr);
// Closes the trace file; false with error as for the result file.
bool closeTraceFile(OsError* error = nullptr);

template <class... A>
inline void tracePrintf(const char* format, const A&... args) {
  if (!traceFile) return;
  traceWrite(printfText(format, args...));
}
template <class... A>
inline void resultPrintf(const char* format, const A&... args) {
  if (!resultFile) return;
  resultWrite(printfText(format, args...));
}
// True when either channel is open.
inline bool traceOrResultOpen() { return traceFile || resultFile; }

}  // namespace kv
