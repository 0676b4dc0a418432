// A run list: element by element, and decoded into absolute extents. Input: 8 bytes of starting VCN, one
// byte of extent limit, then the list.
#include <cstdlib>

#include "fuzz_support.h"
#include "ntfs/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  uint64_t startVcn = 0;
  std::memcpy(&startVcn, data, 8);
  const size_t maxExtents = size_t(data[8]) * 4;
  const std::vector<std::byte> bytes = zvfuzz::copyOf(data + 9, size - 9);
  const zv::ntfs::Bytes list(bytes.data(), bytes.size());

  zv::ntfs::RunListReader reader(list);
  zv::ntfs::RunElement element;
  size_t elements = 0;
  while (reader.next(element)) {
    // Every element's bytes lie inside the list.
    if (element.raw.data() < list.data() || element.raw.data() + element.raw.size() > list.data() + list.size())
      std::abort();
    ++elements;
  }

  std::vector<zv::ntfs::Extent> extents;
  zv::ntfs::DecodeError error;
  (void)zv::ntfs::decodeExtents(list, startVcn, extents, maxExtents, &error);
  if (extents.size() > maxExtents) std::abort();
  uint64_t vcn = startVcn;
  for (const zv::ntfs::Extent& e : extents) {
    if (e.vcn != vcn) std::abort();  // extents follow each other without gaps
    vcn += e.length;
  }
  (void)elements;
  return 0;
}
