// One MFT record through the walker in dump mode: no entry, every field printed
// into the trace and result files.
#include "fuzz_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return zvfuzz::runRecord(data, size, true); }
