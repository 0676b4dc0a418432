// One MFT record through the walker in catalogue mode (an entry table and an arena),
// and through the decoding of its times for the properties window.
#include <algorithm>

#include "filelist/properties_window.h"
#include "fuzz_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1)
    zv::recordTimes(zv::ntfs::Bytes(reinterpret_cast<const std::byte*>(data + 1), std::min<size_t>(size - 1, 4096)));
  return zvfuzz::runRecord(data, size, false);
}
