// Partition tables of a disk or disk image: MBR (primary partitions 1-4, logical
// partitions of extended chains numbered from 5 as Linux does) and GPT (entry
// index + 1).
#pragma once
#include <cstdint>
#include <vector>

#include "volume/volume_access.h"

namespace zv {

struct Partition {
  uint32_t number = 0;
  uint64_t offset = 0;  // bytes from the start of the disk
  uint64_t length = 0;  // bytes
};

enum class PartitionScheme { none, mbr, gpt };

struct PartitionTable {
  PartitionScheme scheme = PartitionScheme::none;
  std::vector<Partition> partitions;  // in number order; extended containers left out
};

// Reads the table in sector 0 (and the GPT header and entries, and the extended
// chains). `none` when sector 0 is an NTFS boot sector, carries no 0x55AA
// signature, or its entries are not a partition table. Partitions are reported as
// the table says; one that reaches past the disk's end is kept (reading it fails
// later). Damaged chains end where the damage starts.
PartitionTable readPartitionTable(const ByteSource& disk);

}  // namespace zv
