// The entries of an $ATTRIBUTE_LIST value: one parser for the walk of a record and
// for the volume's own $MFT extents.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/ondisk.h"

namespace zv::ntfs {

// NTFS limits an attribute list to 256 KiB; reading more for one list would only
// follow a damaged length.
inline constexpr size_t kMaxAttributeListBytes = 256 * 1024;

struct AttrListEntry {
  size_t offset = 0;  // in the list
  uint32_t type = 0;
  uint16_t length = 0;
  uint8_t nameLength = 0;  // UTF-16 units
  uint8_t nameOffset = 0;  // in the entry
  uint64_t lowVcn = 0;
  uint64_t record = 0;          // record number of the file reference
  Bytes bytes;                  // the whole entry
  std::u16string name() const;  // a copy (the bytes need not be aligned)
};

enum class ListEnd {
  AtEnd,    // the last entry ends where the list ends
  Padding,  // an entry of length 0, with only zero bytes after it
  Damaged,  // an entry shorter than its header, past the end of the list, or with
            // its name outside it; or an entry of length 0 before nonzero bytes
};

struct ListDamage {
  size_t offset = 0;  // of the entry in the list
  const char* what = "";
  unsigned found = 0;
};

// Appends the entries of list, in order, to out; says how the list ended. A
// damaged list keeps the entries before the damage, and damage (when given) says
// where it is.
ListEnd parseAttributeList(Bytes list, std::vector<AttrListEntry>& out, ListDamage* damage = nullptr);

}  // namespace zv::ntfs
