// Fix-ups of a multi-sector record. The first byte picks the sector size; the rest
// is the record. A record whose fix-ups fail must come back unchanged.
#include <cstdlib>

#include "fuzz_support.h"
#include "ntfs/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t kSectors[] = {512, 1024, 2048, 4096, 256, 0, 1, 3};
  const uint32_t sectorSize = kSectors[data[0] & 7];
  std::vector<std::byte> record = zvfuzz::copyOf(data + 1, size - 1);
  const std::vector<std::byte> before = record;
  zv::ntfs::DecodeError error;
  const bool ok = zv::ntfs::applyFixups(zv::ntfs::MutableBytes(record.data(), record.size()), sectorSize, &error);
  if (!ok && record != before) std::abort();  // a failed check must leave the record as it was
  return 0;
}
