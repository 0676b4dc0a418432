// Partition tables: readPartitionTable over the input as a whole disk (MBR with
// extended chains, GPT with its checksums and backup header, either sector size).
#include "fuzz_support.h"
#include "volume/partitions.h"
#include "volume/volume_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::quietOnce();
  const std::unique_ptr<zv::ByteSource> disk = zv::memorySource(zvfuzz::copyOf(data, size));
  const zv::PartitionTable table = zv::readPartitionTable(*disk);
  // Every partition reported must be addressable without overflow.
  for (const zv::Partition& p : table.partitions)
    if (p.offset + p.length < p.offset) __builtin_trap();
  return 0;
}
