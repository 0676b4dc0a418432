// NTFS on-disk structures: field offsets and little-endian reads. Every field is
// read through readLe over a span with the offset checked by the caller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace zv::ntfs {

using Bytes = std::span<const std::byte>;
using MutableBytes = std::span<std::byte>;

// Reads a little-endian T at offset; the caller guarantees offset + sizeof(T) <= size.
template <class T>
inline T readLe(Bytes b, size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof(T));
  return v;  // x86-64 and every target we build for are little-endian
}
// The 48-bit record number of a 64-bit file reference.
inline uint64_t fileRefRecord(uint64_t ref) { return ref & 0x0000FFFFFFFFFFFFull; }

// --- Boot sector ($Boot, sector 0 of the volume) ---
namespace boot {
inline constexpr size_t kOemId = 0x03;              // 8 bytes "NTFS    "
inline constexpr size_t kBytesPerSector = 0x0B;     // u16
inline constexpr size_t kSectorsPerCluster = 0x0D;  // u8; above 0x80: 2^(256-v) (negative encoding)
inline constexpr size_t kTotalSectors = 0x28;       // u64
inline constexpr size_t kMftLcn = 0x30;             // u64
inline constexpr size_t kMftMirrLcn = 0x38;         // u64
inline constexpr size_t kClustersPerRecord = 0x40;  // i8; negative: 2^-v bytes
inline constexpr size_t kClustersPerIndex = 0x44;   // i8
inline constexpr size_t kSerialNumber = 0x48;       // u64
inline constexpr size_t kSignature = 0x1FE;         // u16 0xAA55
inline constexpr size_t kSize = 512;
}  // namespace boot

// --- File record header (FILE) ---
namespace rec {
inline constexpr size_t kSignature = 0x00;       // "FILE"
inline constexpr size_t kUsaOffset = 0x04;       // u16 offset of the update sequence array
inline constexpr size_t kUsaCount = 0x06;        // u16 words in it (1 + sectors)
inline constexpr size_t kLsn = 0x08;             // u64
inline constexpr size_t kSequence = 0x10;        // u16
inline constexpr size_t kLinkCount = 0x12;       // u16
inline constexpr size_t kAttrOffset = 0x14;      // u16 first attribute
inline constexpr size_t kFlags = 0x16;           // u16 0x1 in use, 0x2 directory
inline constexpr size_t kBytesInUse = 0x18;      // u32
inline constexpr size_t kBytesAllocated = 0x1C;  // u32
inline constexpr size_t kBaseRecord = 0x20;      // u64 file reference, 0 for a base record
inline constexpr size_t kNextAttrId = 0x28;      // u16
inline constexpr size_t kPadding = 0x2A;         // u16
inline constexpr size_t kRecordNumber = 0x2C;    // u32 (NTFS 3.1)
inline constexpr size_t kUpdateSeqNum = 0x30;    // u16 first word of the USA in NTFS 3.1
inline constexpr size_t kHeaderSize = 0x30;      // smallest header the walker accepts
inline constexpr uint16_t kFlagInUse = 0x0001;
inline constexpr uint16_t kFlagDirectory = 0x0002;
inline constexpr uint32_t kSignatureFile = 0x454C4946;  // "FILE" little-endian
inline constexpr uint32_t kSignatureBaad = 0x44414142;  // "BAAD": a multi-sector write that failed
}  // namespace rec

// --- Attribute record header ---
namespace attr {
inline constexpr size_t kType = 0;         // u32, 0xFFFFFFFF ends the list
inline constexpr size_t kLength = 4;       // u32
inline constexpr size_t kNonResident = 8;  // u8
inline constexpr size_t kNameLength = 9;   // u8, UTF-16 units
inline constexpr size_t kNameOffset = 10;  // u16
inline constexpr size_t kFlags = 12;       // u16
inline constexpr size_t kInstance = 14;    // u16
// resident
inline constexpr size_t kValueLength = 16;    // u32
inline constexpr size_t kValueOffset = 20;    // u16
inline constexpr size_t kResidentFlags = 22;  // u8
inline constexpr size_t kResidentHeaderSize = 24;
// non-resident
inline constexpr size_t kLowVcn = 16;           // u64
inline constexpr size_t kHighVcn = 24;          // u64
inline constexpr size_t kRunListOffset = 32;    // u16
inline constexpr size_t kCompressionUnit = 34;  // u8
inline constexpr size_t kAllocatedSize = 40;    // u64
inline constexpr size_t kDataSize = 48;         // i64
inline constexpr size_t kInitializedSize = 56;  // u64
inline constexpr size_t kNonResidentHeaderSize = 64;
inline constexpr uint32_t kEnd = 0xFFFFFFFF;
inline constexpr size_t kMinLength = 16;  // type, length, flags, name fields
}  // namespace attr

// Attribute type codes.
inline constexpr uint32_t kAtStandardInformation = 0x10;
inline constexpr uint32_t kAtAttributeList = 0x20;
inline constexpr uint32_t kAtFileName = 0x30;
inline constexpr uint32_t kAtObjectId = 0x40;
inline constexpr uint32_t kAtSecurityDescriptor = 0x50;
inline constexpr uint32_t kAtVolumeName = 0x60;
inline constexpr uint32_t kAtVolumeInformation = 0x70;
inline constexpr uint32_t kAtData = 0x80;
inline constexpr uint32_t kAtIndexRoot = 0x90;
inline constexpr uint32_t kAtIndexAllocation = 0xA0;
inline constexpr uint32_t kAtBitmap = 0xB0;
inline constexpr uint32_t kAtReparsePoint = 0xC0;
inline constexpr uint32_t kAtLoggedUtilityStream = 0x100;

// --- $ATTRIBUTE_LIST entry ---
namespace alist {
inline constexpr size_t kType = 0;        // u32
inline constexpr size_t kLength = 4;      // u16
inline constexpr size_t kNameLength = 6;  // u8
inline constexpr size_t kNameOffset = 7;  // u8
inline constexpr size_t kLowVcn = 8;      // u64
inline constexpr size_t kFileRef = 16;    // u64 (48-bit record + 16-bit sequence)
inline constexpr size_t kAttrId = 24;     // u16
inline constexpr size_t kMinSize = 26;    // header up to the attribute id
}  // namespace alist

// --- $FILE_NAME value ---
namespace fname {
inline constexpr size_t kParent = 0;    // u64 file reference
inline constexpr size_t kCreation = 8;  // FILETIME
inline constexpr size_t kModified = 16;
inline constexpr size_t kMftChanged = 24;
inline constexpr size_t kAccessed = 32;
inline constexpr size_t kAllocatedSize = 40;  // u64
inline constexpr size_t kDataSize = 48;       // u64
inline constexpr size_t kAttributes = 56;     // u32
inline constexpr size_t kReparseTag = 60;     // u32
inline constexpr size_t kNameLength = 64;     // u8
inline constexpr size_t kNamespace = 65;      // u8
inline constexpr size_t kName = 66;           // UTF-16
}  // namespace fname

// --- $STANDARD_INFORMATION value ---
namespace stdinfo {
inline constexpr size_t kCreation = 0;
inline constexpr size_t kModified = 8;
inline constexpr size_t kMftChanged = 16;
inline constexpr size_t kAccessed = 24;
inline constexpr size_t kAttributes = 32;
inline constexpr size_t kMaxVersions = 36;
inline constexpr size_t kVersion = 40;
inline constexpr size_t kClassId = 44;
inline constexpr size_t kOwnerId = 48;  // NTFS 3.x only
inline constexpr size_t kSecurityId = 52;
inline constexpr size_t kQuotaCharged = 56;
inline constexpr size_t kUsn = 64;
inline constexpr size_t kSizeV1 = 48;  // NTFS 1.x value
inline constexpr size_t kSizeV3 = 72;
}  // namespace stdinfo

}  // namespace zv::ntfs
