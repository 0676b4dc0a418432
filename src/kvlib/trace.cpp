#include "kvlib/trace.h"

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

}  // namespace

void traceWrite(std::string_view text) { writeWhole(traceFile, text); }
void resultWrite(std::string_view text) { writeWhole(resultFile, text); }

}  // namespace kv
