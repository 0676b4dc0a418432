// Saved scans: the finished catalogues of loaded volumes kept in one file (".zvscan")
// and opened again as drives, without the volume.
//
// The file (all numbers little-endian; docs/saved-scan-format.md has the table):
//   header (64 bytes): magic "ZVSCAN\r\n", format version, volume count, section
//     count, file size, time written, checksum of the section table, checksum of
//     the header before it;
//   section table: per section its kind, volume, offset, stored and raw sizes and
//     the checksum of its stored bytes;
//   sections: per volume a description (VOL), the entry columns (ENT), the
//     sub-entry columns (SUB), the names and directory paths (STR) and the
//     directory totals (TOT), each stored as chunks of zstd frames.
// Run lists are not kept: the list needs only the cluster counts and the totals.
//
// Everything in a scan file is outside input. Every size it claims is checked
// against the file's size before anything is allocated: a section is no longer than
// what holds it, and a chunk claims at most kMaxExpansion bytes per stored byte (the
// writer pads the chunks that compress better than that), so what a file can make
// the reader allocate stays within a fixed multiple of its size.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "catalogue/store.h"

namespace zv {

inline constexpr char kScanMagic[8] = {'Z', 'V', 'S', 'C', 'A', 'N', '\r', '\n'};
inline constexpr uint32_t kScanFormatVersion = 1;
// Raw bytes a chunk may claim per stored byte (its header, frame and padding).
inline constexpr uint64_t kMaxExpansion = 32;
// Raw bytes of one chunk; chunks are decompressed in parallel.
inline constexpr uint32_t kScanChunkBytes = uint32_t(1) << 20;

// One volume of a scan file as its description section gives it.
struct SavedScanVolume {
  SavedScanOrigin origin;
  uint64_t scanTime = 0;  // FILETIME when the volume was read
  uint32_t entryCount = 0;
  uint32_t unreadRecords = 0;
};

struct SavedScanSummary {
  uint32_t version = 0;
  uint64_t writtenTime = 0;  // FILETIME when the file was written
  std::vector<SavedScanVolume> volumes;
};

// True when path is a regular file that begins with the scan magic.
bool isSavedScanFile(const std::string& path);

// The header and every volume's description. False with error (a sentence
// without the file name) when the file is not a whole scan file of a known version.
bool readSavedScanSummary(const std::string& path, SavedScanSummary& out, std::string& error);

// Fills a free slot (its arena made, volumeName set) with catalogue volumeIndex
// (from 0) of the file: entries, sub-entries, names, paths, totals, geometry,
// scan time and savedScan. False with error when the file is damaged, cut short or
// of a later version; the slot then holds no entries.
bool loadSavedScan(const std::string& path, uint32_t volumeIndex, VolumeInfo& slot, std::string& error);

// The same two over the bytes of a scan file in memory (tests and fuzzing).
bool readSavedScanSummary(std::span<const uint8_t> bytes, SavedScanSummary& out, std::string& error);
bool loadSavedScan(std::span<const uint8_t> bytes, uint32_t volumeIndex, VolumeInfo& slot, std::string& error);

// Writes the catalogues of slots (each loaded, with the origin to record for it)
// as one scan file into an open stream; false with error when writing failed.
struct SavedScanInput {
  const VolumeInfo* slot = nullptr;
  SavedScanOrigin origin;
};
bool writeSavedScan(std::FILE* out, const std::vector<SavedScanInput>& volumes, std::string& error);

// The same into a new file at path, created through the protected output opener
// (never onto a device or a volume being read). False with error.
bool saveScanFile(const std::string& path, const std::vector<SavedScanInput>& volumes, std::string& error);

// The checksum the header, the section table and every section carry (of the
// bytes as stored).
uint64_t scanChecksum(const void* data, size_t size);

// Makes the size field and every checksum of a patched scan file good again (as
// far as its table lies inside it), so that what is left to catch a patch is the
// reader's own checks of sizes and structure: for tests and fuzzing.
void resealScanFile(std::span<uint8_t> bytes);

// The current time as a FILETIME.
uint64_t fileTimeNow();

}  // namespace zv
