// One MFT record through the walker in catalogue mode (an entry table and an arena).
#include "fuzz_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zvfuzz::runRecord(data, size, false);
}
