// Partition tables of a disk or disk image: MBR (primary partitions 1-4, logical
// partitions of extended chains numbered from 5 as Linux does) and GPT (entry
// index + 1).
#pragma once
#include <cstdint>
#include <string>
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
  // What the user should know of how the table was read: a damaged primary GPT
  // header whose backup was used, checksums that do not match. Each is also
  // debug-logged. Empty for a sound table.
  std::vector<std::string> notes;
};

// Reads the table in sector 0 (and the GPT header and entries, and the extended
// chains). `none` when sector 0 is an NTFS boot sector, carries no 0x55AA
// signature, or its entries are not a partition table. Partitions are reported as
// the table says; one that reaches past the disk's end is kept (reading it fails
// later). Damaged chains end where the damage starts.
//
// Sector numbers count the device's logical sector size. An image file says
// none: a GPT header is looked for 512 bytes in, then 4096; an MBR's numbers
// count 4096 bytes when its partitions start as they should only in that unit
// (a boot sector whose bytes-per-sector field says 4096, an extended boot record).
// The GPT header and its entry array are verified by their CRC-32; when the
// primary header or its entries are damaged the backup header is used, and when
// neither verifies the entries are used as they stand (both with a note).
PartitionTable readPartitionTable(const ByteSource& disk);

}  // namespace zv
