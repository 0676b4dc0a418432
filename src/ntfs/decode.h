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
  Bytes bytes;        // the whole attribute record (length bytes)
  std::u16string_view name() const;  // empty when unnamed; valid only if checked
  // resident
  uint32_t valueLength = 0;
  uint16_t valueOffset = 0;
  uint8_t residentFlags = 0;
  Bytes value;        // resident value, inside the attribute
  // non-resident
  uint64_t lowVcn = 0, highVcn = 0;
  uint16_t runListOffset = 0;
  uint8_t compressionUnit = 0;
  uint64_t allocatedSize = 0;
  int64_t dataSize = 0;
  uint64_t initializedSize = 0;
  Bytes runList;      // from the run-list offset to the attribute's end (empty if none)
};

// Parses the attribute that starts at `offset` in `record` (the record's bytes in
// use). Returns nullopt with error for: fewer than 16 bytes left, a length below
// the header size or past the end, a name outside the attribute, a resident value
// or a run-list offset outside the attribute. The end marker (type 0xFFFFFFFF)
// parses with length 0 and nothing else set.
std::optional<AttributeView> parseAttribute(Bytes record, size_t offset, DecodeError* error = nullptr);

// The name of an attribute as UTF-16 (the bytes are not necessarily aligned, so
// this copies).
std::u16string attributeName(const AttributeView& a);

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

}  // namespace zv::ntfs
