// Pure decoders over spans: fix-ups, attribute headers and run lists. No I/O, no
// globals; a test or a fuzzer calls them directly. Every length, offset and count
// is checked, in this order, before anything is read: bytes remaining >= header,
// declared length >= header, declared length <= bytes remaining, then the
// offsets inside.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/ondisk.h"

namespace zv::ntfs {

// What went wrong, and where: the byte offset inside the record or attribute.
struct DecodeError {
  const char* what = "";
  size_t offset = 0;
  uint64_t found = 0;
};

// --- Fix-ups ---
// Checks a multi-sector record (FILE or INDX) of `record.size()` bytes with
// sectors of sectorSize bytes and puts the saved words back. False (record left
// as it was) when the array lies outside the record, its count does not match the
// number of sectors, or a sector's last word differs from the sequence number.
bool applyFixups(MutableBytes record, uint32_t sectorSize, DecodeError* error = nullptr);

// --- Attribute headers ---
struct AttributeView {
  uint32_t type = 0;
  uint32_t length = 0;
  bool nonResident = false;
  uint8_t nameLength = 0;
  uint16_t nameOffset = 0;
  uint16_t flags = 0;
  uint16_t instance = 0;
  Bytes bytes;                       // the whole attribute record (length bytes)
  std::u16string_view name() const;  // empty when unnamed; valid only if checked
  // resident
  uint32_t valueLength = 0;
  uint16_t valueOffset = 0;
  uint8_t residentFlags = 0;
  Bytes value;  // resident value, inside the attribute
  // non-resident
  uint64_t lowVcn = 0, highVcn = 0;
  uint16_t runListOffset = 0;
  uint8_t compressionUnit = 0;
  uint64_t allocatedSize = 0;
  int64_t dataSize = 0;
  uint64_t initializedSize = 0;
  Bytes runList;  // from the run-list offset to the attribute's end (empty if none)
};

// Parses the attribute that starts at `offset` in `record` (the record's bytes in
// use). Returns nullopt with error for: fewer than 16 bytes left, a length below
// the header size or past the end, a name outside the attribute, a resident value
// or a run-list offset outside the attribute. The end marker (type 0xFFFFFFFF)
// parses with length 0 and nothing else set.
std::optional<AttributeView> parseAttribute(Bytes record, size_t offset, DecodeError* error = nullptr);
// The same into out, for a walk over many attributes: false where the above gives
// nullopt (out is then partly filled). Inline: the walker calls it for every
// attribute of every record.
inline bool parseAttribute(Bytes record, size_t offset, AttributeView& out, DecodeError* error = nullptr);

// The name of an attribute as UTF-16 (the bytes are not necessarily aligned, so
// this copies).
std::u16string attributeName(const AttributeView& a);

// The attributes of a file record (fix-ups applied) in stored order, within the
// record's bytes in use and never past the span. next() gives each attribute up to
// the end marker, then false. It also gives false at a damaged attribute, or when
// the record is shorter than its header, with error() saying what and where.
class AttributeIterator {
 public:
  explicit AttributeIterator(Bytes record);
  bool next(AttributeView& a);
  // Offset in the record of the attribute next() gave last.
  size_t offset() const { return current_; }
  const std::optional<DecodeError>& error() const { return error_; }

 private:
  Bytes used_;
  size_t current_ = 0;
  size_t next_ = 0;
  bool done_ = false;
  std::optional<DecodeError> error_;
};

// --- Run lists ---
// One element of a run list: length in clusters, offset relative to the previous
// run's start; sparse when the element has no offset field.
struct RunElement {
  uint64_t length = 0;
  int64_t offset = 0;
  bool sparse = false;
  Bytes raw;  // the element's bytes: header, length and offset fields
};

// Reads run-list elements one by one. Stops at a zero header byte or at the end of
// the span; a header with a field over 8 bytes or one running past the span ends
// the list with an error.
class RunListReader {
 public:
  explicit RunListReader(Bytes runList) : bytes_(runList) {}
  // False at the end of the list (or on error: see error()).
  bool next(RunElement& out);
  const std::optional<DecodeError>& error() const { return error_; }

 private:
  Bytes bytes_;
  size_t pos_ = 0;
  bool done_ = false;
  std::optional<DecodeError> error_;
};

// Signed offset of an element (0 when it has no offset field) and its length; the
// caller guarantees the element's bytes are there (1 + L + O).
int64_t decodeRunOffset(const std::byte* header);
uint64_t decodeRunLength(const std::byte* header);

// An extent of a run list with absolute cluster numbers.
struct Extent {
  uint64_t vcn = 0;     // first virtual cluster
  uint64_t lcn = 0;     // first logical cluster (meaningless when sparse)
  uint64_t length = 0;  // clusters
  bool sparse = false;
};
// Decodes a whole run list into absolute extents starting at startVcn, with
// overflow-checked arithmetic. At most maxExtents are returned; false on a damaged
// list (the extents decoded so far are kept in out).
bool decodeExtents(Bytes runList, uint64_t startVcn, std::vector<Extent>& out, size_t maxExtents,
                   DecodeError* error = nullptr);

// --- Inline definitions ---

namespace detail {
inline void setError(DecodeError* e, const char* what, size_t offset, uint64_t found) {
  if (e) *e = DecodeError{what, offset, found};
}
// The fields of the kind an attribute is not; set field by field, as a blanket
// clear of the whole view costs more than the parse for every attribute walked.
inline void clearResidentFields(AttributeView& a) {
  a.valueLength = 0;
  a.valueOffset = 0;
  a.residentFlags = 0;
  a.value = {};
}
inline void clearNonResidentFields(AttributeView& a) {
  a.lowVcn = a.highVcn = 0;
  a.runListOffset = 0;
  a.compressionUnit = 0;
  a.allocatedSize = 0;
  a.dataSize = 0;
  a.initializedSize = 0;
  a.runList = {};
}
}  // namespace detail

inline bool parseAttribute(Bytes record, size_t offset, AttributeView& a, DecodeError* error) {
  if (offset > record.size() || record.size() - offset < 4) {
    detail::setError(error, "attribute header past the bytes in use", offset, 0);
    return false;
  }
  if (readLe<uint32_t>(record, offset) == attr::kEnd) {
    a.type = attr::kEnd;
    a.length = 0;
    a.nonResident = false;
    a.nameLength = 0;
    a.nameOffset = a.flags = a.instance = 0;
    a.bytes = {};
    detail::clearResidentFields(a);
    detail::clearNonResidentFields(a);
    return true;
  }
  a.type = readLe<uint32_t>(record, offset);
  const size_t left = record.size() - offset;
  if (left < attr::kMinLength) {
    detail::setError(error, "attribute header past the bytes in use", offset, left);
    return false;
  }
  a.length = readLe<uint32_t>(record, offset + attr::kLength);
  a.nonResident = readLe<uint8_t>(record, offset + attr::kNonResident) != 0;
  const size_t headerSize = a.nonResident ? attr::kNonResidentHeaderSize : attr::kResidentHeaderSize;
  if (a.length < headerSize || (a.length & 7) != 0) {
    detail::setError(error, "attribute length below its header or not 8-byte aligned", offset + attr::kLength,
                     a.length);
    return false;
  }
  if (a.length > left) {
    detail::setError(error, "attribute length past the bytes in use", offset + attr::kLength, a.length);
    return false;
  }
  a.bytes = record.subspan(offset, a.length);
  a.nameLength = readLe<uint8_t>(a.bytes, attr::kNameLength);
  a.nameOffset = readLe<uint16_t>(a.bytes, attr::kNameOffset);
  a.flags = readLe<uint16_t>(a.bytes, attr::kFlags);
  a.instance = readLe<uint16_t>(a.bytes, attr::kInstance);
  if (a.nameLength && size_t(a.nameOffset) + 2 * size_t(a.nameLength) > a.length) {
    detail::setError(error, "attribute name outside the attribute", offset + attr::kNameOffset, a.nameOffset);
    return false;
  }
  if (!a.nonResident) {
    a.valueLength = readLe<uint32_t>(a.bytes, attr::kValueLength);
    a.valueOffset = readLe<uint16_t>(a.bytes, attr::kValueOffset);
    a.residentFlags = readLe<uint8_t>(a.bytes, attr::kResidentFlags);
    if (size_t(a.valueOffset) > a.length || a.length - a.valueOffset < a.valueLength) {
      detail::setError(error, "resident value outside the attribute", offset + attr::kValueOffset, a.valueOffset);
      return false;
    }
    a.value = a.bytes.subspan(a.valueOffset, a.valueLength);
    detail::clearNonResidentFields(a);
  } else {
    detail::clearResidentFields(a);
    a.lowVcn = readLe<uint64_t>(a.bytes, attr::kLowVcn);
    a.highVcn = readLe<uint64_t>(a.bytes, attr::kHighVcn);
    a.runListOffset = readLe<uint16_t>(a.bytes, attr::kRunListOffset);
    a.compressionUnit = readLe<uint8_t>(a.bytes, attr::kCompressionUnit);
    a.allocatedSize = readLe<uint64_t>(a.bytes, attr::kAllocatedSize);
    a.dataSize = readLe<int64_t>(a.bytes, attr::kDataSize);
    a.initializedSize = readLe<uint64_t>(a.bytes, attr::kInitializedSize);
    if (a.runListOffset) {
      if (a.runListOffset > a.length) {
        detail::setError(error, "run list outside the attribute", offset + attr::kRunListOffset, a.runListOffset);
        return false;
      }
      a.runList = a.bytes.subspan(a.runListOffset);
    } else {
      a.runList = {};
    }
  }
  return true;
}

}  // namespace zv::ntfs
