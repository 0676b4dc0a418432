#include "genvolume/ntfs_write.h"

#include <algorithm>

#include "ntfs/ondisk.h"

namespace zv::genvolume {
namespace on = zv::ntfs;

namespace {
// Bytes needed for v as a little-endian signed number.
int signedBytes(int64_t v) {
  // Finds the smallest width whose signed range holds v: 127 takes one byte, but 128 takes two,
  // since its top bit would read as a sign. The loop stops at 8 because the shift for a full
  // 64-bit range would overflow.
  int n = 1;
  while (n < 8) {
    const int64_t lo = -(int64_t{1} << (8 * n - 1));
    const int64_t hi = (int64_t{1} << (8 * n - 1)) - 1;
    if (v >= lo && v <= hi) break;
    ++n;
  }
  return n;
}
}  // namespace

std::vector<std::byte> encodeRunList(std::span<const Run> runs) {
  std::vector<std::byte> out;
  int64_t prevLcn = 0;
  for (const Run& r : runs) {
    const int lenBytes = signedBytes(static_cast<int64_t>(r.length));
    const int64_t delta = static_cast<int64_t>(r.lcn) - prevLcn;
    const int offBytes = r.sparse ? 0 : signedBytes(delta);
    out.push_back(static_cast<std::byte>(lenBytes | (offBytes << 4)));
    for (int i = 0; i < lenBytes; ++i) out.push_back(static_cast<std::byte>(r.length >> (8 * i)));
    for (int i = 0; i < offBytes; ++i) out.push_back(static_cast<std::byte>(static_cast<uint64_t>(delta) >> (8 * i)));
    if (!r.sparse) prevLcn = static_cast<int64_t>(r.lcn);
  }
  out.push_back(std::byte{0});
  return out;
}

// Run this once, after all other writes to the block. A second pass would save the sequence number
// itself over the original bytes.
void applyFixups(std::byte* block, uint32_t size, uint32_t usaOffset, uint16_t usn) {
  putLe<uint16_t>(block + usaOffset, usn);
  for (uint32_t s = 1; s <= size / kSectorSize; ++s) {
    std::byte* tail = block + s * kSectorSize - 2;
    // The original tail must be saved before it is overwritten. For the first sector that is bytes
    // 510 and 511, kept in the word right after the number.
    std::memcpy(block + usaOffset + 2 * s, tail, 2);
    putLe<uint16_t>(tail, usn);
  }
}

// Fields not set here keep what the buffer held, so p should point to zeroed memory, as resident()
// returns.
void writeStdInfo(std::byte* p, const Times& t, uint32_t attributes, uint32_t securityId) {
  putLe<uint64_t>(p + on::stdinfo::kCreation, t.creation);
  putLe<uint64_t>(p + on::stdinfo::kModified, t.modified);
  putLe<uint64_t>(p + on::stdinfo::kMftChanged, t.mftChanged);
  putLe<uint64_t>(p + on::stdinfo::kAccessed, t.accessed);
  putLe<uint32_t>(p + on::stdinfo::kAttributes, attributes);
  putLe<uint32_t>(p + on::stdinfo::kSecurityId, securityId);
}

// p needs fileNameValueSize() bytes. The name length is stored in one byte and counts UTF-16
// units, so names must not pass 255.
void writeFileName(std::byte* p, const FileNameInfo& fn) {
  putLe<uint64_t>(p + on::fname::kParent, fn.parentRef);
  putLe<uint64_t>(p + on::fname::kCreation, fn.times.creation);
  putLe<uint64_t>(p + on::fname::kModified, fn.times.modified);
  putLe<uint64_t>(p + on::fname::kMftChanged, fn.times.mftChanged);
  putLe<uint64_t>(p + on::fname::kAccessed, fn.times.accessed);
  putLe<uint64_t>(p + on::fname::kAllocatedSize, fn.allocatedSize);
  putLe<uint64_t>(p + on::fname::kDataSize, fn.dataSize);
  putLe<uint32_t>(p + on::fname::kAttributes, fn.attributes);
  putLe<uint8_t>(p + on::fname::kNameLength, static_cast<uint8_t>(fn.name.size()));
  putLe<uint8_t>(p + on::fname::kNamespace, fn.nameSpace);
  std::memcpy(p + on::fname::kName, fn.name.data(), 2 * fn.name.size());
}

RecordWriter::RecordWriter(std::byte* record, uint32_t size, uint32_t number, uint16_t sequence, uint16_t flags)
    : rec_(record), size_(size), used_(recordAttrOffset(size)) {
  std::memset(rec_, 0, size_);
  putLe<uint32_t>(rec_ + on::rec::kSignature, on::rec::kSignatureFile);
  putLe<uint16_t>(rec_ + on::rec::kUsaOffset, 0x30);
  putLe<uint16_t>(rec_ + on::rec::kUsaCount, static_cast<uint16_t>(1 + size / kSectorSize));
  putLe<uint16_t>(rec_ + on::rec::kSequence, sequence);
  putLe<uint16_t>(rec_ + on::rec::kAttrOffset, static_cast<uint16_t>(used_));
  putLe<uint16_t>(rec_ + on::rec::kFlags, flags);
  putLe<uint32_t>(rec_ + on::rec::kBytesAllocated, size_);
  putLe<uint32_t>(rec_ + on::rec::kRecordNumber, number);
}

// Checks the room before writing anything, so a nullptr result leaves the record unchanged and
// usable. length comes from the size helpers, already a multiple of 8, which keeps the next
// attribute aligned.
std::byte* RecordWriter::begin(uint32_t type, std::u16string_view name, uint32_t length, bool nonResident,
                               uint32_t& nameOffset) {
  if (length > freeBytes()) return nullptr;
  std::byte* a = rec_ + used_;
  putLe<uint32_t>(a + on::attr::kType, type);
  putLe<uint32_t>(a + on::attr::kLength, length);
  putLe<uint8_t>(a + on::attr::kNonResident, nonResident ? 1 : 0);
  putLe<uint8_t>(a + on::attr::kNameLength, static_cast<uint8_t>(name.size()));
  nameOffset = nonResident ? on::attr::kNonResidentHeaderSize : on::attr::kResidentHeaderSize;
  putLe<uint16_t>(a + on::attr::kNameOffset, static_cast<uint16_t>(name.empty() ? 0 : nameOffset));
  putLe<uint16_t>(a + on::attr::kInstance, nextInstance_++);
  if (!name.empty()) std::memcpy(a + nameOffset, name.data(), 2 * name.size());
  used_ += length;
  return a;
}

std::byte* RecordWriter::resident(uint32_t type, std::u16string_view name, uint32_t valueLength, bool indexed) {
  uint32_t nameOffset = 0;
  std::byte* a = begin(type, name, residentAttrSize(name.size(), valueLength), false, nameOffset);
  if (!a) return nullptr;
  const uint32_t valueOffset = align8(nameOffset + 2 * static_cast<uint32_t>(name.size()));
  putLe<uint32_t>(a + on::attr::kValueLength, valueLength);
  putLe<uint16_t>(a + on::attr::kValueOffset, static_cast<uint16_t>(valueOffset));
  putLe<uint8_t>(a + on::attr::kResidentFlags, indexed ? 1 : 0);
  return a + valueOffset;
}

bool RecordWriter::nonResident(uint32_t type, std::u16string_view name, std::span<const Run> runs, uint64_t dataSize,
                               uint64_t initializedSize) {
  const std::vector<std::byte> mp = encodeRunList(runs);
  uint32_t nameOffset = 0;
  std::byte* a = begin(type, name, nonResidentAttrSize(name.size(), mp.size()), true, nameOffset);
  if (!a) return false;
  uint64_t clusters = 0;
  for (const Run& r : runs) clusters += r.length;
  const uint32_t runsOffset = align8(nameOffset + 2 * static_cast<uint32_t>(name.size()));
  putLe<uint64_t>(a + on::attr::kLowVcn, 0);
  putLe<uint64_t>(a + on::attr::kHighVcn, clusters - 1);
  putLe<uint16_t>(a + on::attr::kRunListOffset, static_cast<uint16_t>(runsOffset));
  putLe<uint64_t>(a + on::attr::kAllocatedSize, clusters * kClusterSize);
  putLe<uint64_t>(a + on::attr::kDataSize, dataSize);
  putLe<uint64_t>(a + on::attr::kInitializedSize, initializedSize);
  std::memcpy(a + runsOffset, mp.data(), mp.size());
  return true;
}

// Call this once, after all attribute values are filled in. The marker fits because freeBytes()
// holds back kEndMarkerSize for it.
void RecordWriter::finish(uint16_t linkCount) {
  putLe<uint32_t>(rec_ + used_, on::attr::kEnd);
  const uint32_t inUse = used_ + kEndMarkerSize;
  putLe<uint16_t>(rec_ + on::rec::kLinkCount, linkCount);
  putLe<uint32_t>(rec_ + on::rec::kBytesInUse, inUse);
  // Instance numbers were handed out from 0, so the counter is now the next unused one.
  putLe<uint16_t>(rec_ + on::rec::kNextAttrId, nextInstance_);
  applyFixups(rec_, size_, 0x30, 1);
}

}  // namespace zv::genvolume
