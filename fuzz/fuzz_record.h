// One MFT record through readMFT and the attribute walker, as a chunk worker
// hands it over. Input: a control byte, the record (with fix-ups applied; zero
// padded to the record size) and, after it, the bytes of a volume that serves the
// walker's raw reads (a non-resident attribute list).
//
// Control byte: bit 0 a 4096-byte record (else 1024), bit 1 512-byte clusters
// (else 4096), bit 2 addresses in the hex dumps, bit 3 trace and result files open
// in catalogue mode too.
#pragma once
#include <algorithm>
#include <memory>

#include "catalogue/store.h"
#include "fuzz_support.h"
#include "kvlib/arena.h"
#include "volume/record_reader.h"
#include "volume/volume_access.h"

namespace zvfuzz {

inline constexpr uint32_t kEntries = 64;

inline int runRecord(const uint8_t* data, size_t size, bool dump) {
  if (size < 1) return 0;
  quietOnce();
  const uint8_t control = data[0];
  ++data, --size;
  const uint32_t recordSize = (control & 1) ? 4096 : 1024;
  const size_t take = std::min<size_t>(size, recordSize);

  std::vector<std::byte> buffer(zv::recordBufferSize(recordSize));
  std::memcpy(buffer.data() + zv::kRecordBufferHeaderSize, data, take);
  uint32_t number = 0;
  if (take >= 0x30) std::memcpy(&number, data + 0x2C, 4);
  number %= 2 * kEntries;  // half of them outside the entry table
  std::memcpy(buffer.data() + zv::kRecordBufferRefOffset, &number, 4);
  std::memcpy(buffer.data() + zv::kRecordBufferLengthOffset, &recordSize, 4);

  kv::OsError error;
  std::unique_ptr<zv::Volume> volume = zv::openVolumeOn(zv::memorySource(copyOf(data + take, size - take)), error);

  zv::VolumeInfo slot;
  slot.volumeName = "F:";
  slot.devicePath = "/fuzz";
  slot.ntfsData.BytesPerSector = 512;
  slot.ntfsData.BytesPerCluster = (control & 2) ? 512 : 4096;
  slot.ntfsData.BytesPerFileRecordSegment = recordSize;
  slot.ntfsData.TotalClusters = 1024;
  slot.ntfsData.MftValidDataLength = int64_t(kEntries) * recordSize;
  slot.maxLcn = 1024;
  // Blocks of 64 KiB, as the value and list targets use: a 2 MiB block is made of a
  // huge page, and where the kernel compacts memory for one on the fault
  // (transparent_hugepage/defrag "madvise") a busy machine stalled single runs past
  // the 2 s timeout. One record's names and runs fit many times over.
  slot.arena = std::make_unique<kv::allocfixeddata>(1 << 16);
  kv::dumpShowAddress = (control & 4) != 0;
  if (!dump) {
    slot.entryCount = kEntries;
    slot.entries = zv::allocEntries(kEntries);
  }
  traceFiles(dump || (control & 8));
  zv::readMFT(buffer.data(), number, volume.get(), dump, slot);
  traceFiles(false);
  zv::freeMFT1(slot);
  return 0;
}

}  // namespace zvfuzz
