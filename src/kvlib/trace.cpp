#include "kvlib/trace.h"

#include <atomic>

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
  std::fwrite(text.data(), 1, text.size(), f);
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

void closeResultFile() {
  if (!resultFile) return;
  if (!resultLineEnded.load(std::memory_order_relaxed)) std::fputc('\n', resultFile);
  std::fclose(resultFile);
  resultFile = nullptr;
  resultLineEnded.store(true, std::memory_order_relaxed);
}

}  // namespace kv
