// Writers for the NTFS structures the generator emits: file records with their
// attributes, run lists, update-sequence fix-ups, $STANDARD_INFORMATION and
// $FILE_NAME values. Everything writes little-endian through memcpy into a
// caller-owned buffer; nothing here does I/O.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace zv::genvolume {

template <class T>
inline void putLe(std::byte* p, T v) {
  std::memcpy(p, &v, sizeof(T));  // every target is little-endian
}
inline constexpr uint32_t align8(uint32_t v) { return (v + 7) & ~7u; }
inline constexpr uint64_t fileRef(uint64_t record, uint16_t sequence) { return record | (uint64_t{sequence} << 48); }

inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint32_t kClusterSize = 4096;
inline constexpr uint32_t kIndexBlockSize = 4096;

// One extent of a non-resident attribute. A sparse run has no clusters on disk.
struct Run {
  uint64_t lcn = 0;
  uint64_t length = 0;
  bool sparse = false;
};
// The mapping-pairs bytes of runs, ending with the 0 terminator.
std::vector<std::byte> encodeRunList(std::span<const Run> runs);

// Replaces the last two bytes of every 512-byte sector of a multi-sector block
// with the update sequence number, saving the originals in the array at
// usaOffset (which holds the number followed by one word per sector).
void applyFixups(std::byte* block, uint32_t size, uint32_t usaOffset, uint16_t usn);

// File-attribute flags used in $STANDARD_INFORMATION and $FILE_NAME.
inline constexpr uint32_t kFaReadOnly = 0x01;
inline constexpr uint32_t kFaHidden = 0x02;
inline constexpr uint32_t kFaSystem = 0x04;
inline constexpr uint32_t kFaArchive = 0x20;
inline constexpr uint32_t kFaDirectoryIndex = 0x10000000;  // $FILE_NAME of a directory
inline constexpr uint32_t kFaViewIndex = 0x20000000;       // $FILE_NAME of $Secure, $Quota...

inline constexpr uint8_t kNsPosix = 0;
inline constexpr uint8_t kNsWin32 = 1;
inline constexpr uint8_t kNsWin32AndDos = 3;

struct Times {
  uint64_t creation = 0, modified = 0, mftChanged = 0, accessed = 0;  // FILETIME
};

inline constexpr uint32_t kStdInfoSize = 72;
void writeStdInfo(std::byte* p, const Times& t, uint32_t attributes, uint32_t securityId);

struct FileNameInfo {
  uint64_t parentRef = 0;
  Times times;
  uint64_t allocatedSize = 0;
  uint64_t dataSize = 0;
  uint32_t attributes = 0;
  uint8_t nameSpace = kNsWin32;
  std::u16string_view name;
};
inline constexpr uint32_t fileNameValueSize(size_t nameLength) { return 66 + 2 * static_cast<uint32_t>(nameLength); }
void writeFileName(std::byte* p, const FileNameInfo& fn);

// Sizes of whole attribute records (header, name, value or run list), 8-aligned.
inline constexpr uint32_t residentAttrSize(size_t nameLength, uint32_t valueLength) {
  return align8(24 + 2 * static_cast<uint32_t>(nameLength)) + align8(valueLength);
}
inline constexpr uint32_t nonResidentAttrSize(size_t nameLength, size_t runListBytes) {
  return align8(64 + 2 * static_cast<uint32_t>(nameLength)) + align8(static_cast<uint32_t>(runListBytes));
}
// Offset of the first attribute in a record of this size (header + update sequence array).
inline constexpr uint32_t recordAttrOffset(uint32_t recordSize) {
  return align8(0x30 + 2 * (1 + recordSize / kSectorSize));
}
inline constexpr uint32_t kEndMarkerSize = 8;

// Lays out one file record in place. Attributes must be added in type order
// (and name order within a type). The buffer is zeroed by the constructor.
class RecordWriter {
 public:
  RecordWriter(std::byte* record, uint32_t size, uint32_t number, uint16_t sequence, uint16_t flags);

  // Adds a resident attribute and returns where its value goes (already zeroed),
  // or nullptr when it does not fit.
  std::byte* resident(uint32_t type, std::u16string_view name, uint32_t valueLength, bool indexed = false);
  // Adds a non-resident attribute over runs (VCN 0 to the last cluster).
  bool nonResident(uint32_t type, std::u16string_view name, std::span<const Run> runs, uint64_t dataSize,
                   uint64_t initializedSize);
  // Bytes still free for attributes, the end marker already reserved.
  uint32_t freeBytes() const { return size_ - used_ - kEndMarkerSize; }
  // Writes the end marker, header counts and fix-ups.
  void finish(uint16_t linkCount);

 private:
  std::byte* begin(uint32_t type, std::u16string_view name, uint32_t length, bool nonResident, uint32_t& nameOffset);
  std::byte* rec_;
  uint32_t size_;
  uint32_t used_;
  uint16_t nextInstance_ = 0;
};

}  // namespace zv::genvolume
