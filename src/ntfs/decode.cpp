/*
 * Restores the sector ends of a record, then steps through its attributes and turns their run
 * lists into absolute extents. Fix-ups come first, because until then the last word of each sector
 * holds the sequence number instead of data. Both readers, for attributes and for runs, return
 * false at a normal end as well as at damage, so callers must look at error() to tell them apart.
 */
#include "ntfs/decode.h"

#include <algorithm>

namespace zv::ntfs {

using detail::setError;

bool applyFixups(MutableBytes record, uint32_t sectorSize, DecodeError* error) {
  Bytes r(record.data(), record.size());
  if (sectorSize < 256 || (sectorSize & (sectorSize - 1)) || record.size() < rec::kHeaderSize ||
      (record.size() & (sectorSize - 1))) {
    setError(error, "record size is not a whole number of sectors", 0, record.size());
    return false;
  }
  const uint16_t usaOffset = readLe<uint16_t>(r, rec::kUsaOffset);
  const uint16_t usaCount = readLe<uint16_t>(r, rec::kUsaCount);
  const size_t sectors = record.size() >> __builtin_ctz(sectorSize);  // a power of two: no division
  // One word holds the sequence number and one more is saved per sector: 1024 bytes in 512-byte
  // sectors need a count of 3.
  if (usaCount != sectors + 1) {
    setError(error, "update sequence count does not match the sectors", rec::kUsaCount, usaCount);
    return false;
  }
  if ((usaOffset & 1) || size_t(usaOffset) + 2 * size_t(usaCount) > sectorSize) {
    setError(error, "update sequence array outside the first sector", rec::kUsaOffset, usaOffset);
    return false;
  }
  const uint16_t usn = readLe<uint16_t>(r, usaOffset);
  // All sectors are checked before any is changed, so a mismatch in the last one still leaves the
  // record untouched. With 512-byte sectors the words compared are at 510 and 1022.
  for (size_t i = 0; i < sectors; ++i) {
    const size_t last = (i + 1) * sectorSize - 2;
    const uint16_t word = readLe<uint16_t>(r, last);
    if (word != usn) {
      setError(error, "sector end does not match the update sequence number", last, word);
      return false;
    }
  }
  for (size_t i = 0; i < sectors; ++i) {
    const size_t last = (i + 1) * sectorSize - 2;
    std::memcpy(record.data() + last, record.data() + usaOffset + 2 * (i + 1), 2);
  }
  return true;
}

std::u16string_view AttributeView::name() const {
  // Names are 2-byte aligned in every record Windows or ntfs-3g writes; a damaged
  // odd offset still gives a readable view through attributeName().
  if (nameLength == 0 || (reinterpret_cast<uintptr_t>(bytes.data() + nameOffset) & 1)) return {};
  return {reinterpret_cast<const char16_t*>(bytes.data() + nameOffset), nameLength};
}

std::u16string attributeName(const AttributeView& a) {
  std::u16string s(a.nameLength, u'\0');
  if (a.nameLength) std::memcpy(s.data(), a.bytes.data() + a.nameOffset, size_t(a.nameLength) * 2);
  return s;
}

std::optional<AttributeView> parseAttribute(Bytes record, size_t offset, DecodeError* error) {
  std::optional<AttributeView> a(std::in_place);
  if (!parseAttribute(record, offset, *a, error)) a.reset();
  return a;
}

// The field is little-endian and signed, so its top byte is read first as int8_t to carry the
// sign. Bytes 21 08 00 FF have L = 1 and O = 2: FF gives -1, then 00 makes it -256.
int64_t decodeRunOffset(const std::byte* h) {
  const unsigned L = unsigned(h[0]) & 0x0F, O = unsigned(h[0]) >> 4;
  if (O == 0) return 0;
  int64_t v = int8_t(h[L + O]);
  for (unsigned i = L + O - 1; i >= L + 1; --i) v = int64_t(uint64_t(v) << 8) + int64_t(uint8_t(h[i]));
  return v;
}

// Bytes are taken from the highest down, so 00 01 gives 256. A length field of 0 bytes gives 0,
// which decodeExtents refuses.
uint64_t decodeRunLength(const std::byte* h) {
  const unsigned L = unsigned(h[0]) & 0x0F;
  uint64_t v = 0;
  for (unsigned i = L; i >= 1; --i) v = (v << 8) + uint8_t(h[i]);
  return v;
}

bool RunListReader::next(RunElement& out) {
  if (done_) return false;
  if (pos_ >= bytes_.size() || bytes_[pos_] == std::byte{0}) {
    done_ = true;
    return false;
  }
  const unsigned L = unsigned(bytes_[pos_]) & 0x0F, O = unsigned(bytes_[pos_]) >> 4;
  if (L > 8 || O > 8) {
    error_ = DecodeError{"run header with a field over 8 bytes", pos_, uint64_t(bytes_[pos_])};
    done_ = true;
    return false;
  }
  // A header of 0x21 needs 4 bytes in all. This check must precede the two decoders, which read
  // without bounds.
  if (bytes_.size() - pos_ < size_t(1) + L + O) {
    error_ = DecodeError{"run element past the end of the attribute", pos_, uint64_t(bytes_[pos_])};
    done_ = true;
    return false;
  }
  const std::byte* h = bytes_.data() + pos_;
  out.length = decodeRunLength(h);
  out.offset = decodeRunOffset(h);
  out.sparse = O == 0;
  out.raw = bytes_.subspan(pos_, 1 + L + O);
  pos_ += 1 + L + O;
  return true;
}

// Offsets add up in lcn, while a sparse run advances only vcn. From VCN 0, runs of 8 at +100, 4
// sparse and 16 at -20 give LCN 100 at VCN 0, a hole at VCN 8 and LCN 80 at VCN 12.
bool decodeExtents(Bytes runList, uint64_t startVcn, std::vector<Extent>& out, size_t maxExtents, DecodeError* error) {
  RunListReader reader(runList);
  RunElement e;
  int64_t lcn = 0;
  uint64_t vcn = startVcn;
  while (reader.next(e)) {
    // Entries already in out count towards the limit. A list that reaches it exactly still
    // succeeds, as the test runs only when another element follows.
    if (out.size() >= maxExtents) {
      setError(error, "too many runs", 0, out.size());
      return false;
    }
    if (!e.sparse && __builtin_add_overflow(lcn, e.offset, &lcn)) {
      setError(error, "run offset overflows", 0, uint64_t(e.offset));
      return false;
    }
    if (!e.sparse && lcn < 0) {
      setError(error, "run starts before the volume", 0, uint64_t(lcn));
      return false;
    }
    uint64_t end;
    if (e.length == 0 || __builtin_add_overflow(vcn, e.length, &end)) {
      setError(error, "run length zero or overflowing", 0, e.length);
      return false;
    }
    out.push_back(Extent{vcn, e.sparse ? 0 : uint64_t(lcn), e.length, e.sparse});
    vcn = end;
  }
  if (reader.error()) {
    if (error) *error = *reader.error();
    return false;
  }
  return true;
}

AttributeIterator::AttributeIterator(Bytes record) {
  if (record.size() < rec::kHeaderSize) {
    error_ = DecodeError{"record shorter than its header", 0, record.size()};
    done_ = true;
    return;
  }
  // Only the bytes in use hold attributes; never trust more than the span.
  used_ = record.first(std::min<size_t>(readLe<uint32_t>(record, rec::kBytesInUse), record.size()));
  // This offset is not checked here; parseAttribute refuses it in next() if it lies past used_.
  next_ = readLe<uint16_t>(record, rec::kAttrOffset);
}

bool AttributeIterator::next(AttributeView& a) {
  if (done_) return false;
  current_ = next_;
  DecodeError e;
  // The parse writes straight into a, so its contents are meaningful only when next() returns
  // true.
  if (!parseAttribute(used_, current_, a, &e)) {
    error_ = e;
    done_ = true;
    return false;
  }
  // The end marker has length 0, so stepping over it would stay on the same spot forever.
  if (a.type == attr::kEnd) {
    done_ = true;
    return false;
  }
  next_ = current_ + a.length;  // parseAttribute guarantees a length of at least a header
  return true;
}

}  // namespace zv::ntfs
