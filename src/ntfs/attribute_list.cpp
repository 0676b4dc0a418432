/*
 * Walks a packed run of variable-length entries, checking each one's length and name range before
 * appending it. Each entry's length gives the start of the next, until the list ends, a length of
 * zero turns up or damage is found. The results view the list's own bytes, so that memory must
 * outlive them.
 */
#include "ntfs/attribute_list.h"

#include <algorithm>
#include <cstring>

namespace zv::ntfs {

std::u16string AttrListEntry::name() const {
  std::u16string s(nameLength, u'\0');
  if (nameLength) std::memcpy(s.data(), bytes.data() + nameOffset, size_t(nameLength) * 2);
  return s;
}

ListEnd parseAttributeList(Bytes list, std::vector<AttrListEntry>& out, ListDamage* damage) {
  auto damaged = [&](size_t pos, const char* what, unsigned found) {
    if (damage) *damage = ListDamage{pos, what, found};
    return ListEnd::Damaged;
  };
  // Bytes left after the last entry are padding when they are all zero; anything
  // else there is a damaged list.
  auto endAt = [&](size_t pos) {
    // With no bytes left all_of is true, so an empty list ends as Padding, not AtEnd.
    const bool zeros = std::all_of(list.begin() + ptrdiff_t(pos), list.end(),
                                   [](std::byte b) { return b == std::byte{0}; });
    return zeros ? ListEnd::Padding : damaged(pos, "entry of length 0", 0);
  };
  // The entry at pos: is a length field there, and is it 0?
  auto atEnd = [&](size_t pos) {
    // The subtraction cannot wrap, since the loop returns once pos reaches the list's size.
    return list.size() - pos < alist::kLength + 2 || readLe<uint16_t>(list, pos + alist::kLength) == 0;
  };

  size_t pos = 0;
  if (atEnd(pos)) return endAt(pos);
  for (;;) {
    const size_t left = list.size() - pos;
    const uint16_t length = readLe<uint16_t>(list, pos + alist::kLength);
    if (length < alist::kMinSize) return damaged(pos, "entry shorter than its header", length);
    if (length > left) return damaged(pos, "entry past the end of the list", length);
    AttrListEntry e;
    e.offset = pos;
    e.bytes = list.subspan(pos, length);
    e.length = length;
    e.type = readLe<uint32_t>(e.bytes, alist::kType);
    e.nameLength = readLe<uint8_t>(e.bytes, alist::kNameLength);
    e.nameOffset = readLe<uint8_t>(e.bytes, alist::kNameOffset);
    // A name of 4 units at offset 26 ends at 34, so a length of 32 is refused and 40 passes.
    // name() copies without checking and relies on this.
    if (e.nameLength && size_t(e.nameOffset) + 2 * size_t(e.nameLength) > length)
      return damaged(pos, "name outside the entry", e.nameOffset);
    e.lowVcn = readLe<uint64_t>(e.bytes, alist::kLowVcn);
    e.record = fileRefRecord(readLe<uint64_t>(e.bytes, alist::kFileRef));
    out.push_back(e);
    pos += length;
    if (pos >= list.size()) return ListEnd::AtEnd;
    if (atEnd(pos)) return endAt(pos);
  }
}

}  // namespace zv::ntfs
