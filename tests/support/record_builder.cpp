/*
 * Produces the bytes of NTFS records and of the values inside them. The free functions encode run
 * lists and attribute values; resident(), nonResident() and raw() append finished attributes to
 * body_ through append(), in call order. The header is written only by build(), so the setters may
 * be called at any time before it. buildOnDisk() takes build()'s result and puts the update
 * sequence number at each sector end.
 */
#include "record_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zvtest {

namespace {
size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

// Writes UTF-16 units in little-endian order; the name lengths stored elsewhere count units, not
// bytes.
void putName(ByteVec& b, size_t offset, std::u16string_view name) {
  for (size_t i = 0; i < name.size(); ++i) putLe(b, offset + 2 * i, name[i], 2);
}

// Bytes needed for v as an unsigned (lengths) or signed (offsets) field.
size_t unsignedWidth(uint64_t v) {
  // At least one byte, even for 0; 255 needs one and 256 two. Stopping at 8 avoids a shift by the
  // full 64 bits.
  size_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}
// The sign bit counts: 127 fits one byte, but 128 needs two, since a lone 0x80 would read back as
// -128.
size_t signedWidth(int64_t v) {
  for (size_t n = 1; n < 8; ++n) {
    const int64_t lo = -(int64_t(1) << (8 * n - 1)), hi = (int64_t(1) << (8 * n - 1)) - 1;
    if (v >= lo && v <= hi) return n;
  }
  return 8;
}
}  // namespace

void putLe(ByteVec& b, size_t offset, uint64_t v, size_t width) {
  if (b.size() < offset + width) b.resize(offset + width);
  for (size_t i = 0; i < width; ++i) b[offset + i] = std::byte(uint8_t(v >> (8 * i)));
}

void patchLe(ByteVec& b, size_t offset, uint64_t v, size_t width) {
  // Without this check putLe() would grow the record past its fixed size.
  if (offset + width > b.size()) throw std::out_of_range("patchLe outside the record");
  putLe(b, offset, v, width);
}

ByteVec bytesOf(std::initializer_list<uint8_t> bytes) {
  ByteVec b;
  for (uint8_t x : bytes) b.push_back(std::byte(x));
  return b;
}

ByteVec concat(std::initializer_list<ByteVec> parts) {
  ByteVec b;
  for (const ByteVec& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

ByteVec encodeRuns(std::initializer_list<Run> runs) {
  ByteVec b;
  for (const Run& r : runs) {
    // The header byte holds the length's width in its low half and the offset's in its high half.
    // {8, 100} becomes 11 08 64 in hex; a sparse run has offset width 0 and no offset bytes.
    const size_t L = unsignedWidth(r.length), O = r.sparse ? 0 : signedWidth(r.offset);
    const size_t at = b.size();
    b.push_back(std::byte(uint8_t(L | (O << 4))));
    putLe(b, at + 1, r.length, L);
    if (O) putLe(b, at + 1 + L, uint64_t(r.offset), O);
  }
  b.push_back(std::byte{0});
  return b;
}

// The four times differ, so a reader that picks the wrong field gets a different value. A size
// below 72 cuts the value short (48 drops the security id), and a larger one leaves zeros at the
// end.
ByteVec standardInformation(uint64_t modified, uint32_t fileAttributes, size_t size) {
  ByteVec b(size);
  ByteVec full(72);
  putLe(full, 0, modified - 1000, 8);  // creation
  putLe(full, 8, modified, 8);         // data changed
  putLe(full, 16, modified + 10, 8);   // record changed
  putLe(full, 24, modified + 20, 8);   // accessed
  putLe(full, 32, fileAttributes, 4);
  putLe(full, 52, 0x100, 4);  // security id
  if (size) std::memcpy(b.data(), full.data(), std::min(size, full.size()));
  return b;
}

ByteVec fileNameValue(uint64_t parentRef, std::u16string_view name, uint8_t nameSpace, uint64_t dataSize,
                      uint32_t fileAttributes) {
  ByteVec b(66 + 2 * name.size());
  putLe(b, 0, parentRef, 8);
  for (size_t t = 8; t < 40; t += 8) putLe(b, t, 0x01D0000000000000ull, 8);
  // Allocated size in whole 4096-byte units: 5000 bytes give 8192, and 0 stays 0.
  putLe(b, 40, (dataSize + 4095) & ~uint64_t(4095), 8);
  putLe(b, 48, dataSize, 8);
  putLe(b, 56, fileAttributes, 4);
  putLe(b, 64, name.size(), 1);
  putLe(b, 65, nameSpace, 1);
  putName(b, 66, name);
  return b;
}

ByteVec attributeListEntry(uint32_t type, uint64_t fileRef, std::u16string_view name, uint64_t lowVcn,
                           uint16_t attributeId) {
  // A four-unit name needs 26 + 8 = 34 bytes, so the entry takes 40.
  const size_t length = align8(26 + 2 * name.size());
  ByteVec b(length);
  putLe(b, 0, type, 4);
  putLe(b, 4, length, 2);
  putLe(b, 6, name.size(), 1);
  putLe(b, 7, name.empty() ? 0 : 26, 1);
  putLe(b, 8, lowVcn, 8);
  putLe(b, 16, fileRef, 8);
  putLe(b, 24, attributeId, 2);
  putName(b, 26, name);
  return b;
}

RecordBuilder::RecordBuilder(uint32_t recordNumber, uint32_t recordSize, uint32_t sectorSize)
    : recordNumber_(recordNumber), recordSize_(recordSize), sectorSize_(sectorSize) {}

RecordBuilder& RecordBuilder::flags(uint16_t f) {
  flags_ = f;
  return *this;
}
RecordBuilder& RecordBuilder::baseRecord(uint64_t ref) {
  base_ = ref;
  return *this;
}
RecordBuilder& RecordBuilder::linkCount(uint16_t n) {
  links_ = n;
  return *this;
}
RecordBuilder& RecordBuilder::sequence(uint16_t n) {
  sequence_ = n;
  return *this;
}

// For 1024-byte records and 512-byte sectors the array has three words, so 0x30 + 6 = 54 is
// rounded up to 56.
size_t RecordBuilder::firstAttribute() const { return align8(0x30 + 2 * (recordSize_ / sectorSize_ + 1)); }

// The returned offset stays valid because later attributes only go behind this one. The callers
// put nextId_ into the attribute before this raises it.
size_t RecordBuilder::append(const ByteVec& attribute) {
  const size_t at = endOffset();
  // The 8 bytes keep room for the end marker and its padding. The check comes before any change,
  // so a throw leaves the builder as it was.
  if (at + attribute.size() + 8 > recordSize_) throw std::length_error("attributes do not fit the record");
  body_.insert(body_.end(), attribute.begin(), attribute.end());
  ++nextId_;
  return at;
}

size_t RecordBuilder::resident(uint32_t type, const ByteVec& value, std::u16string_view name, uint16_t attrFlags) {
  const size_t valueOffset = align8(24 + 2 * name.size());
  // The attribute is padded but the value's length field is not: five unnamed bytes start at 24
  // and make a 32-byte attribute with value length 5.
  const size_t length = align8(valueOffset + value.size());
  ByteVec a(length);
  putLe(a, 0, type, 4);
  putLe(a, 4, length, 4);
  putLe(a, 8, 0, 1);
  putLe(a, 9, name.size(), 1);
  putLe(a, 10, name.empty() ? 0 : 24, 2);
  putLe(a, 12, attrFlags, 2);
  putLe(a, 14, nextId_, 2);
  putLe(a, 16, value.size(), 4);
  putLe(a, 20, valueOffset, 2);
  putName(a, 24, name);
  if (!value.empty()) std::memcpy(a.data() + valueOffset, value.data(), value.size());
  return append(a);
}

// highVcn is stored as given and not worked out from runList, so a caller that needs it to match
// the runs must pass it.
size_t RecordBuilder::nonResident(uint32_t type, const ByteVec& runList, uint64_t dataSize, std::u16string_view name,
                                  uint64_t allocatedSize, uint64_t highVcn) {
  const size_t runOffset = align8(64 + 2 * name.size());
  const size_t length = align8(runOffset + runList.size());
  if (allocatedSize == 0) allocatedSize = (dataSize + 4095) & ~uint64_t(4095);
  ByteVec a(length);
  putLe(a, 0, type, 4);
  putLe(a, 4, length, 4);
  putLe(a, 8, 1, 1);
  putLe(a, 9, name.size(), 1);
  putLe(a, 10, name.empty() ? 0 : 64, 2);
  putLe(a, 14, nextId_, 2);
  // The lowest VCN is 0 here; a continuation piece has to patch it at the returned offset + 16.
  putLe(a, 16, 0, 8);
  putLe(a, 24, highVcn, 8);
  putLe(a, 32, runOffset, 2);
  putLe(a, 40, allocatedSize, 8);
  putLe(a, 48, dataSize, 8);
  putLe(a, 56, dataSize, 8);
  putName(a, 64, name);
  if (!runList.empty()) std::memcpy(a.data() + runOffset, runList.data(), runList.size());
  return append(a);
}

size_t RecordBuilder::raw(const ByteVec& attribute) { return append(attribute); }

ByteVec RecordBuilder::build() const {
  ByteVec r(recordSize_);
  const size_t sectors = recordSize_ / sectorSize_;
  const size_t first = firstAttribute();
  std::memcpy(r.data(), "FILE", 4);
  putLe(r, 0x04, 0x30, 2);  // update sequence array
  // One word for the sequence number itself and one for each sector.
  putLe(r, 0x06, sectors + 1, 2);
  putLe(r, 0x10, sequence_, 2);
  putLe(r, 0x12, links_, 2);
  putLe(r, 0x14, first, 2);
  putLe(r, 0x16, flags_, 2);
  putLe(r, 0x18, endOffset() + 8, 4);  // bytes in use
  putLe(r, 0x1C, recordSize_, 4);
  putLe(r, 0x20, base_, 8);
  putLe(r, 0x28, nextId_, 2);
  putLe(r, 0x2C, recordNumber_, 4);
  if (!body_.empty()) std::memcpy(r.data() + first, body_.data(), body_.size());
  putLe(r, endOffset(), 0xFFFFFFFF, 4);
  putLe(r, 0x30, 0x0042, 2);  // update sequence number
  // The array keeps the words that belong at the sector ends.
  for (size_t i = 0; i < sectors; ++i) {
    // Runs after the attributes and the end marker are in place, or it would save stale words.
    // With 1024/512 the words at 510 and 1022 go to 0x32 and 0x34.
    const size_t last = (i + 1) * sectorSize_ - 2;
    r[0x30 + 2 * (i + 1)] = r[last];
    r[0x30 + 2 * (i + 1) + 1] = r[last + 1];
  }
  return r;
}

ByteVec RecordBuilder::buildOnDisk() const {
  ByteVec r = build();
  for (size_t i = 0; i < recordSize_ / sectorSize_; ++i) {
    const size_t last = (i + 1) * sectorSize_ - 2;
    // The words overwritten here are already saved in the array by build(); a reader compares each
    // sector end with the number at 0x30 and then restores them.
    r[last] = r[0x30];
    r[last + 1] = r[0x31];
  }
  return r;
}

}  // namespace zvtest
