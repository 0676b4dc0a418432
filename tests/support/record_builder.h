// Builds NTFS FILE records byte by byte for tests: a header, attributes in the
// order they are added, the end marker, and the update sequence array.
//
//   RecordBuilder r(40);
//   r.resident(0x10, standardInformation(t));
//   r.resident(0x30, fileNameValue(5, u"a.txt", 1));
//   const size_t data = r.nonResident(0x80, encodeRuns({{8, 100}}), 8 * 4096);
//   ByteVec rec = r.build();        // as the walker sees it (fix-ups applied)
//   ByteVec disk = r.buildOnDisk(); // as it lies on disk (sector ends protected)
//
// The offsets returned by the add functions let a test patch single fields of the
// built record (see patchLe).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace zvtest {

using ByteVec = std::vector<std::byte>;

// Writes the low `width` bytes of v little-endian at offset (the vector grows when needed).
void putLe(ByteVec& b, size_t offset, uint64_t v, size_t width);
// The same over an existing record; offset + width must lie inside it.
void patchLe(ByteVec& b, size_t offset, uint64_t v, size_t width);
ByteVec bytesOf(std::initializer_list<uint8_t> bytes);
ByteVec concat(std::initializer_list<ByteVec> parts);

// One run-list element: length in clusters and offset from the previous run's
// start; sparse elements have no offset field. encodeRuns uses the smallest field
// widths and appends the terminating 0 byte.
struct Run {
  uint64_t length;
  int64_t offset;
  bool sparse = false;
};
ByteVec encodeRuns(std::initializer_list<Run> runs);

// Attribute values.
ByteVec standardInformation(uint64_t modified, uint32_t fileAttributes = 0x20, size_t size = 72);
// parentRef: a file reference (the sequence number may sit in the upper 16 bits).
ByteVec fileNameValue(uint64_t parentRef, std::u16string_view name, uint8_t nameSpace, uint64_t dataSize = 0,
                      uint32_t fileAttributes = 0x20);
// One $ATTRIBUTE_LIST entry (length rounded up to 8 bytes).
ByteVec attributeListEntry(uint32_t type, uint64_t fileRef, std::u16string_view name = {}, uint64_t lowVcn = 0,
                           uint16_t attributeId = 0);

class RecordBuilder {
 public:
  explicit RecordBuilder(uint32_t recordNumber = 0, uint32_t recordSize = 1024, uint32_t sectorSize = 512);

  RecordBuilder& flags(uint16_t f);         // default 0x0001 (in use); 0x0002 directory
  RecordBuilder& baseRecord(uint64_t ref);  // default 0 (a base record)
  RecordBuilder& linkCount(uint16_t n);     // default 1
  RecordBuilder& sequence(uint16_t n);      // default 1

  // Each returns the attribute's offset in the record.
  size_t resident(uint32_t type, const ByteVec& value, std::u16string_view name = {}, uint16_t attrFlags = 0);
  // allocatedSize 0: dataSize rounded up to 4096.
  size_t nonResident(uint32_t type, const ByteVec& runList, uint64_t dataSize, std::u16string_view name = {},
                     uint64_t allocatedSize = 0, uint64_t highVcn = 0);
  // An attribute given whole (its length field is taken as it is).
  size_t raw(const ByteVec& attribute);

  // Offset of the end marker; BytesInUse is this + 8.
  size_t endOffset() const { return firstAttribute() + body_.size(); }
  // After the header and the update sequence array, 8-byte aligned (0x38 for 1024/512).
  size_t firstAttribute() const;

  ByteVec build() const;
  ByteVec buildOnDisk() const;

 private:
  size_t append(const ByteVec& attribute);

  uint32_t recordNumber_, recordSize_, sectorSize_;
  uint16_t flags_ = 1, links_ = 1, sequence_ = 1, nextId_ = 0;
  uint64_t base_ = 0;
  ByteVec body_;
};

}  // namespace zvtest
