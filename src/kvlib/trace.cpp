#include "kvlib/trace.h"

#include <atomic>

#include "kvlib/outfile.h"

namespace kv {

FILE* traceFile = nullptr;
FILE* resultFile = nullptr;
bool dumpShowAddress = true;

namespace {

// One fwrite per text: stdio holds the stream's lock for the whole call, so texts of
// several threads never tear. The length is explicit, so a text of any size is
// written whole.
void writeWhole(FILE* f, std::string_view text) {
  if (!f || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) noteWriteFailure(f);
}

// Whether the last text written to the result file ended its line.
std::atomic<bool> resultLineEnded{true};

}  // namespace

void traceWrite(std::string_view text) { writeWhole(traceFile, text); }
void resultWrite(std::string_view text) {
  if (!resultFile || text.empty()) return;
  writeWhole(resultFile, text);
  resultLineEnded.store(text.back() == '\n', std::memory_order_relaxed);
}

bool closeResultFile(OsError* error) {
  if (!resultFile) return true;
  if (!resultLineEnded.load(std::memory_order_relaxed) && std::fputc('\n', resultFile) == EOF)
    noteWriteFailure(resultFile);
  const bool ok = closeOutputFile(resultFile, error);
  resultFile = nullptr;
  resultLineEnded.store(true, std::memory_order_relaxed);
  return ok;
}

bool closeTraceFile(OsError* error) {
  if (!traceFile) return true;
  const bool ok = closeOutputFile(traceFile, error);
  traceFile = nullptr;
  return ok;
}

}  // namespace kv
