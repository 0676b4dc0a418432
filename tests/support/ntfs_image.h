// Builds small NTFS volume images in memory for volume-access tests: a boot
// sector, $MFT (contiguous or in several extents, optionally continued through an
// attribute list and an extension record), $MFT's $BITMAP, and $Bitmap (record 6)
// with the clusters the image uses.
//
//   zvtest::NtfsImageSpec spec;            // 4096-byte clusters, 1024-byte records
//   spec.mftRuns = {{64, 2}, {200, 6}};    // $MFT in two extents
//   spec.attributeList = zvtest::NtfsImageSpec::List::resident;
//   zvtest::NtfsImage image(spec);
//   image.setRecord(30, zvtest::RecordBuilder(30).flags(1));
//   zvtest::ByteVec bytes = image.build();
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "support/record_builder.h"

namespace zvtest {

struct NtfsImageSpec {
  uint32_t sectorSize = 512;
  uint32_t clusterSize = 4096;
  uint32_t recordSize = 1024;
  uint64_t totalClusters = 1024;
  uint64_t serial = 0x1122334455667788ull;
  uint64_t mirrorLcn = 2;
  // $MFT's extents (first cluster, clusters); $MFT's size is `records` records.
  std::vector<std::pair<uint64_t, uint64_t>> mftRuns = {{16, 16}};
  uint32_t records = 64;
  // Where $MFT's $DATA pieces after the first go: none keeps the whole run list in
  // record 0; otherwise record 0 gets an attribute list (resident or in a cluster
  // of its own) and the later extents go to `extensionRecord`.
  enum class List { none, resident, nonResident };
  List attributeList = List::none;
  uint32_t extensionRecord = 16;
  uint64_t listLcn = 900;  // the cluster of a non-resident attribute list
  uint64_t bitmapLcn = 8;  // $Bitmap's data
};

class NtfsImage {
 public:
  explicit NtfsImage(NtfsImageSpec spec);
  // Puts a record (built with the image's record size) at its number; `inBitmap`
  // sets its bit in $MFT's $BITMAP. Records 0, 6 and the extension record are
  // made by build() unless set here.
  void setRecord(uint32_t n, const RecordBuilder& record, bool inBitmap = true);
  // Raw record bytes as they lie on disk (for damaged records).
  void setRawRecord(uint32_t n, const ByteVec& onDisk, bool inBitmap = true);
  // Marks clusters used in $Bitmap beyond the ones the image itself occupies.
  void markUsed(uint64_t lcn, uint64_t count);
  // Clusters marked used in $Bitmap by the last build().
  uint64_t usedClusters() const { return used_; }
  // Byte offset of record n in the built image (through $MFT's extents);
  // records that straddle extents are not contiguous, and this gives the start.
  uint64_t recordOffset(uint32_t n) const;
  ByteVec build();

  const NtfsImageSpec& spec() const { return spec_; }

 private:
  NtfsImageSpec spec_;
  std::map<uint32_t, ByteVec> records_;
  std::vector<bool> mftBitmap_;
  std::vector<std::pair<uint64_t, uint64_t>> extraUsed_;
  uint64_t used_ = 0;
};

}  // namespace zvtest
