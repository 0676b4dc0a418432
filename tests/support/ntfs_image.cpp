/*
 * Lays out a whole volume as one byte vector. setRecord(), setRawRecord() and markUsed() only
 * collect data; build() writes the boot sector, makes the records the caller did not supply, fills
 * $Bitmap and last copies the records through $MFT's extents. build() keeps the records it makes
 * in records_, so set records and used clusters before the first call. recordOffset() walks the
 * same extents and so tells where build() puts a record.
 */
#include "support/ntfs_image.h"

#include <cstring>
#include <stdexcept>

namespace zvtest {

namespace {
// Rounds up to the next power of two: 4096 gives 12, 1024 gives 10, and 0 or 1 gives 0.
unsigned log2of(uint64_t v) {
  unsigned n = 0;
  while ((uint64_t(1) << n) < v) ++n;
  return n;
}

// Encodes extents first to last - 1 as one run list. prev starts at 0, so the first offset is an
// absolute cluster and each piece decodes on its own: {64, 2}, {200, 6} gives offsets 64 and 136.
ByteVec encodeExtents(const std::vector<std::pair<uint64_t, uint64_t>>& runs, size_t first, size_t last) {
  ByteVec b;
  int64_t prev = 0;
  for (size_t i = first; i < last; ++i) {
    const auto [lcn, count] = runs[i];
    const ByteVec one = encodeRuns({Run{count, int64_t(lcn) - prev}});
    // Drops the terminator encodeRuns() adds to each single run; one is appended after the loop.
    b.insert(b.end(), one.begin(), one.end() - 1);
    prev = int64_t(lcn);
  }
  b.push_back(std::byte{0});
  return b;
}
}  // namespace

// mftBitmap_ must be sized from spec_, as the parameter has been moved from; spec_ is declared
// first and so is ready.
NtfsImage::NtfsImage(NtfsImageSpec spec) : spec_(std::move(spec)), mftBitmap_(spec_.records, false) {}

void NtfsImage::setRecord(uint32_t n, const RecordBuilder& record, bool inBitmap) {
  setRawRecord(n, record.buildOnDisk(), inBitmap);
}

void NtfsImage::setRawRecord(uint32_t n, const ByteVec& onDisk, bool inBitmap) {
  if (n >= spec_.records || onDisk.size() != spec_.recordSize) throw std::out_of_range("record outside $MFT");
  records_[n] = onDisk;
  mftBitmap_[n] = inBitmap;
}

void NtfsImage::markUsed(uint64_t lcn, uint64_t count) { extraUsed_.push_back({lcn, count}); }

// With 4096-byte clusters and extents {64, 2}, {200, 6}, record 9 starts at stream byte 9216; less
// the first extent's 8192 that is 1024 bytes into cluster 200, byte 820224.
uint64_t NtfsImage::recordOffset(uint32_t n) const {
  uint64_t at = uint64_t(n) * spec_.recordSize;
  for (const auto& [lcn, count] : spec_.mftRuns) {
    const uint64_t bytes = count * spec_.clusterSize;
    if (at < bytes) return lcn * spec_.clusterSize + at;
    at -= bytes;
  }
  throw std::out_of_range("record outside $MFT's extents");
}

ByteVec NtfsImage::build() {
  const NtfsImageSpec& s = spec_;
  const uint64_t volumeSectors = s.totalClusters * s.clusterSize / s.sectorSize;
  // One sector more than the boot sector's count: 1024 clusters of 4096 bytes give 8192 sectors
  // and an image of 8193.
  ByteVec image((volumeSectors + 1) * s.sectorSize);
  std::vector<bool> used(s.totalClusters, false);
  auto mark = [&](uint64_t lcn, uint64_t count) {
    // Clusters past the volume are skipped, so a test may describe an extent that runs off its
    // end.
    for (uint64_t c = lcn; c < lcn + count && c < s.totalClusters; ++c) used[c] = true;
  };

  // Boot sector.
  std::memcpy(image.data() + 3, "NTFS    ", 8);
  putLe(image, 0x0B, s.sectorSize, 2);
  const uint32_t spc = s.clusterSize / s.sectorSize;
  // Above 128 the field holds a negative power of two as a byte: 256 sectors per cluster are
  // stored as 248, that is -8.
  putLe(image, 0x0D, spc <= 128 ? spc : 256 - log2of(spc), 1);
  putLe(image, 0x28, volumeSectors, 8);
  putLe(image, 0x30, s.mftRuns.front().first, 8);
  putLe(image, 0x38, s.mirrorLcn, 8);
  // Same scheme for the record size: 1024-byte records in 4096-byte clusters are stored as 246,
  // that is -10.
  putLe(image, 0x40, s.recordSize >= s.clusterSize ? s.recordSize / s.clusterSize : 256 - log2of(s.recordSize), 1);
  putLe(image, 0x44, 1, 1);
  putLe(image, 0x48, s.serial, 8);
  putLe(image, 0x1FE, 0xAA55, 2);
  mark(0, 1);

  uint64_t mftClusters = 0;
  for (const auto& [lcn, count] : s.mftRuns) {
    mark(lcn, count);
    mftClusters += count;
  }
  const uint64_t mftBytes = uint64_t(s.records) * s.recordSize;
  const uint64_t bitmapBytes = (s.totalClusters + 7) / 8;
  const uint64_t bitmapClusters = (bitmapBytes + s.clusterSize - 1) / s.clusterSize;
  mark(s.bitmapLcn, bitmapClusters);
  for (const auto& [lcn, count] : extraUsed_) mark(lcn, count);

  // Record 0: $MFT.
  const bool split = s.attributeList != NtfsImageSpec::List::none && s.mftRuns.size() > 1;
  // Also the first VCN of the extension record's piece.
  const uint64_t firstPieceClusters = split ? s.mftRuns.front().second : mftClusters;
  if (!records_.count(0)) {
    RecordBuilder r0(0, s.recordSize);
    r0.resident(0x10, standardInformation(0x01D0000000000000ull, 0x06));
    if (split) {
      const ByteVec list = concat({attributeListEntry(0x10, 0), attributeListEntry(0x80, 0, {}, 0, 1),
                                   attributeListEntry(0x80, s.extensionRecord, {}, firstPieceClusters, 0),
                                   attributeListEntry(0xB0, 0, {}, 0, 2)});
      if (s.attributeList == NtfsImageSpec::List::resident) {
        r0.resident(0x20, list);
      } else {
        if ((s.listLcn + 1) * s.clusterSize > image.size()) throw std::out_of_range("list cluster outside");
        std::memcpy(image.data() + s.listLcn * s.clusterSize, list.data(), list.size());
        mark(s.listLcn, 1);
        r0.nonResident(0x20, encodeRuns({{1, int64_t(s.listLcn)}}), list.size(), {}, s.clusterSize);
      }
    }
    const ByteVec runs = encodeExtents(s.mftRuns, 0, split ? 1 : s.mftRuns.size());
    // The sizes describe the whole stream even when split, while the highest VCN ends with this
    // piece: 1 for a first extent of two clusters.
    r0.nonResident(0x80, runs, mftBytes, {}, mftClusters * s.clusterSize, firstPieceClusters - 1);
    ByteVec bits((s.records + 7) / 8);
    for (uint32_t n = 0; n < s.records; ++n) {
      const bool inUse = n == 0 || n == 6 || (split && n == s.extensionRecord) || mftBitmap_[n];
      if (inUse) bits[n / 8] |= std::byte(1u << (n % 8));
    }
    r0.resident(0xB0, bits);
    records_[0] = r0.buildOnDisk();
  }
  if (split && !records_.count(s.extensionRecord)) {
    RecordBuilder ext(s.extensionRecord, s.recordSize);
    ext.baseRecord(uint64_t(1) << 48);  // base record 0, sequence 1
    const size_t at = ext.nonResident(0x80, encodeExtents(s.mftRuns, 1, s.mftRuns.size()), 0, {}, 0, mftClusters - 1);
    ByteVec rec = ext.buildOnDisk();
    // Patching the on-disk form works because these fields lie near the record's start, well
    // before the first protected sector end.
    patchLe(rec, at + 16, firstPieceClusters, 8);                     // lowest VCN of this piece
    for (size_t f = 40; f <= 56; f += 8) patchLe(rec, at + f, 0, 8);  // sizes live in the first piece only
    records_[s.extensionRecord] = rec;
  }
  // Record 6: $Bitmap.
  if (!records_.count(6)) {
    RecordBuilder r6(6, s.recordSize);
    r6.resident(0x10, standardInformation(0x01D0000000000000ull, 0x06));
    r6.nonResident(0x80, encodeRuns({{bitmapClusters, int64_t(s.bitmapLcn)}}), bitmapBytes);
    records_[6] = r6.buildOnDisk();
  }
  // Has to follow every mark() call, including the one for the attribute list's cluster.
  used_ = 0;
  for (uint64_t c = 0; c < s.totalClusters; ++c) {
    if (!used[c]) continue;
    ++used_;
    image[s.bitmapLcn * s.clusterSize + c / 8] |= std::byte(1u << (c % 8));
  }
  // Records through $MFT's extents, piece by piece (a record may straddle two).
  for (const auto& [n, bytes] : records_) {
    uint64_t streamAt = uint64_t(n) * s.recordSize;
    // Goes byte by byte because neighbouring bytes of a record may fall into different extents;
    // bytes beyond the last extent are dropped.
    for (size_t i = 0; i < bytes.size(); ++i, ++streamAt) {
      uint64_t rel = streamAt;
      for (const auto& [lcn, count] : s.mftRuns) {
        const uint64_t len = count * s.clusterSize;
        if (rel < len) {
          const uint64_t at = lcn * s.clusterSize + rel;
          if (at < image.size()) image[at] = bytes[i];  // a run past the volume stays unwritten
          break;
        }
        rel -= len;
      }
    }
  }
  return image;
}

}  // namespace zvtest
