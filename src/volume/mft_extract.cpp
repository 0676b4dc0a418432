/*
 * Presents a plain run of $MFT records as a Volume. openMftExtract takes the record size from the
 * first record's header, and the constructor derives the record count and geometry from it once;
 * afterwards only the damage-line counter changes. Record n sits at byte n * record size, so no
 * run list is needed. Callers get records one at a time, already checked, through fetchFileRecord,
 * or in raw batches through readRecords, whose records still need checkRecord to undo their
 * fix-ups.
 */
#include "volume/mft_extract.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/trace.h"
#include "ntfs/decode.h"
#include "ntfs/ondisk.h"

namespace zv {

namespace {

using ntfs::Bytes;
using ntfs::readLe;

constexpr uint32_t kExtractFixupStride = 512;  // fix-ups protect every 512 bytes, whatever the sector size
constexpr uint32_t kExtractAttrList = 0x20;
constexpr uint32_t kExtractAttrData = 0x80;
// Records are read in pieces of at most this many bytes.
constexpr uint64_t kExtractReadBytes = uint64_t(4) << 20;
// More damaged records than this are counted but not logged one by one.
constexpr uint32_t kExtractDamageLines = 100;

// The record size the first record gives, 0 when it is no FILE/BAAD record of
// 1024 or 4096 bytes whose fix-up count fits that size.
uint32_t extractRecordSize(const ByteSource& source) {
  std::byte head[0x30];
  kv::OsError e;
  if (source.size() < 1024 || !source.readAt(0, head, sizeof head, e)) return 0;
  const Bytes h(head, sizeof head);
  const uint32_t signature = readLe<uint32_t>(h, ntfs::rec::kSignature);
  if (signature != ntfs::rec::kSignatureFile && signature != ntfs::rec::kSignatureBaad) return 0;
  const uint32_t size = readLe<uint32_t>(h, ntfs::rec::kBytesAllocated);
  if (size != 1024 && size != 4096) return 0;
  // The count covers one check value plus one saved entry for each 512-byte stride: 3 for a
  // 1024-byte record, 9 for a 4096-byte one.
  if (readLe<uint16_t>(h, ntfs::rec::kUsaCount) != size / kExtractFixupStride + 1) return 0;
  // The first test only ensured 1024 bytes. A 4096-byte record cut short is refused here, so an
  // accepted source holds at least one whole record.
  return source.size() >= size ? size : 0;
}

class MftExtract final : public Volume, public MftChunkReader {
 public:
  // recordSize must be a size extractRecordSize accepted, as it is a divisor here. The source is
  // moved into src_ before count_ asks it for its size, so src_ has to stay declared ahead of
  // count_.
  MftExtract(std::shared_ptr<ByteSource> source, uint32_t recordSize)
      : src_(std::move(source)),
        size_(recordSize),
        count_(uint32_t(std::min<uint64_t>(src_->size() / recordSize, UINT32_MAX))) {
    data_.BytesPerSector = 512;
    data_.BytesPerFileRecordSegment = size_;
    data_.MftValidDataLength = int64_t(uint64_t(count_) * size_);
    // This reads records from the file, so it relies on src_, size_ and count_ being set already.
    data_.BytesPerCluster = clusterSizeFromSystemFiles();
    // Zero means that a cluster is larger than a record: 1024-byte records with 4096-byte clusters
    // give 0, 4096-byte records with 512-byte clusters give 8.
    data_.ClustersPerFileRecordSegment = size_ >= data_.BytesPerCluster ? size_ / data_.BytesPerCluster : 0;
    ZV_DLOG("$MFT extract: %u records of %u bytes, %u bytes per cluster", count_, size_, data_.BytesPerCluster);
  }

  bool isMounted(kv::OsError&) override { return true; }
  bool getVolumeData(NtfsVolumeData& out, kv::OsError&) override {
    out = data_;
    return true;
  }

  // Finds the highest usable record at or below number, stepping down past unused and damaged
  // ones; a number past the end starts at the last record. The reference field of the buffer tells
  // the outcome: the record found, the record whose read failed, or kNoRecordBelow when the walk
  // runs out.
  bool fetchFileRecord(uint32_t number, std::span<std::byte> buffer, kv::OsError& error) override {
    if (buffer.size() < kRecordBufferHeaderSize + size_) {
      error = kv::OsError::of(EINVAL);
      return false;
    }
    std::span<std::byte> record = buffer.subspan(kRecordBufferHeaderSize, size_);
    // n is signed so that the walk can step below record 0 and end.
    for (int64_t n = std::min<int64_t>(number, int64_t(count_) - 1); n >= 0; --n) {
      if (!src_->readAt(uint64_t(n) * size_, record.data(), size_, error)) {
        const uint64_t ref = uint64_t(n);
        std::memcpy(buffer.data() + kRecordBufferRefOffset, &ref, 8);
        return false;
      }
      // Null accepts the record, an empty text skips it silently, and any other text is logged
      // before skipping.
      const char* why = checkRecord(uint32_t(n), record);
      if (why && *why) logDamagedRecord(uint32_t(n), why);
      if (!why) {
        const uint64_t ref = uint64_t(n);
        std::memcpy(buffer.data() + kRecordBufferRefOffset, &ref, 8);
        std::memcpy(buffer.data() + kRecordBufferLengthOffset, &size_, 4);
        return true;
      }
    }
    const uint64_t none = kNoRecordBelow;
    std::memcpy(buffer.data() + kRecordBufferRefOffset, &none, 8);
    error = kv::OsError::because("no record in use at or below record " + std::to_string(number));
    return false;
  }

  MftChunkReader* chunkReader() override { return this; }
  bool readRecords(uint32_t low, uint32_t high, std::span<std::byte> out, uint32_t& lowRead,
                   kv::OsError& error) override {
    // The count is formed in 64 bits, so a range over all 32-bit numbers cannot wrap to 0, and
    // dividing the buffer size avoids an overflowing product.
    if (low > high || high >= count_ || out.size() / size_ < uint64_t(high - low) + 1) {
      error = kv::OsError::of(EINVAL);
      return false;
    }
    // From the top down, at most kExtractReadBytes in one read (a stop is then never
    // kept waiting long).
    const uint64_t perRead = std::max<uint64_t>(1, kExtractReadBytes / size_);
    // With 1024-byte records perRead is 4096, so a request for 0 to 9999 reads 5904 to 9999 and
    // reports 5904 in lowRead; the records below it are left for another call.
    const uint32_t from = uint32_t(
        std::max<uint64_t>(low, uint64_t(high) + 1 > perRead ? uint64_t(high) + 1 - perRead : 0));
    // The buffer is laid out from record low even when the read starts higher, so each record
    // lands at its final place and the front of out stays untouched.
    if (!src_->readAt(uint64_t(from) * size_, out.data() + size_t(from - low) * size_, size_t(high - from + 1) * size_,
                      error))
      return false;
    lowRead = from;
    return true;
  }
  bool recordInBitmap(uint32_t n) override { return n < count_; }
  // Changes the record in place: the fix-ups are applied here, so it must be given raw bytes and
  // not a record that already went through it. The in-use flag is read only once they have
  // succeeded.
  const char* checkRecord(uint32_t n, std::span<std::byte> record) override {
    (void)n;
    const Bytes r(record.data(), record.size());
    const uint32_t signature = readLe<uint32_t>(r, ntfs::rec::kSignature);
    // Without a $Bitmap, a record that was never written (zeros, or anything that
    // is no record) is simply not in use.
    if (signature == ntfs::rec::kSignatureBaad) return "BAAD signature (a failed multi-sector write)";
    if (signature != ntfs::rec::kSignatureFile) return "";
    ntfs::DecodeError e;
    if (!ntfs::applyFixups(record, kExtractFixupStride, &e)) return e.what;
    return readLe<uint16_t>(r, ntfs::rec::kFlags) & ntfs::rec::kFlagInUse ? nullptr : "";
  }
  void logDamagedRecord(uint32_t n, const char* why) override {
    // fetch_add gives concurrent callers different numbers: 0 to 99 log their record, 100 logs the
    // closing notice, and later ones stay silent.
    const uint32_t line = damageLines_.fetch_add(1);
    if (line < kExtractDamageLines) ZV_DLOG("record %u skipped: %s", n, why);
    else if (line == kExtractDamageLines) ZV_DLOG("more damaged records are not logged");
  }
  void prefetchRecords(uint32_t low, uint32_t high) override {
    if (low <= high && high < count_) src_->prefetch(uint64_t(low) * size_, (uint64_t(high) - low + 1) * size_);
  }

  // Leaves the buffer untouched, but prints the same trace fields as a read on a real volume, with
  // -EIO as the status.
  bool readSectors(uint64_t offset, void*, uint32_t len) override {
    kv::tracePrintf("offset=%llx ", static_cast<unsigned long long>(offset));
    kv::tracePrintf("len=%d ", int(len));
    kv::tracePrintf("Status=%d \n", -EIO);
    ZV_DLOG("no clusters in a $MFT extract: %u bytes at %llu not read", len, static_cast<unsigned long long>(offset));
    return false;
  }
  bool getDeviceProductID(std::string& out) override {
    kv::OsError e;
    if (src_->productId(out, e)) return true;
    out.clear();
    return false;
  }
  bool getDeviceIsSSD(bool& out) override {
    kv::OsError e;
    return src_->isSolidState(out, e);
  }
  int64_t diskNumber() const override { return src_->diskNumber(); }

 private:
  // Bytes per cluster from the system files (records 0-15: $MFT, $MFTMirr,
  // $LogFile, ...): the allocated size of an unnamed non-resident $DATA over the
  // clusters its run list covers, in the first record that holds the whole
  // attribute (no attribute list, so no extents elsewhere).
  uint32_t clusterSizeFromSystemFiles() const {
    std::vector<std::byte> record(size_);
    kv::OsError e;
    for (uint32_t n = 0; n < std::min<uint32_t>(count_, 16); ++n) {
      if (!src_->readAt(uint64_t(n) * size_, record.data(), size_, e) ||
          readLe<uint32_t>(Bytes(record.data(), size_), ntfs::rec::kSignature) != ntfs::rec::kSignatureFile ||
          !ntfs::applyFixups(record, kExtractFixupStride))
        continue;
      uint64_t allocated = 0, clusters = 0;
      bool hasList = false;
      ntfs::AttributeIterator it{Bytes(record.data(), size_)};
      ntfs::AttributeView a;
      while (it.next(a)) {
        if (a.type == kExtractAttrList) hasList = true;
        if (a.type == kExtractAttrData && a.nameLength == 0 && a.nonResident && a.lowVcn == 0) {
          allocated = a.allocatedSize;
          // highVcn is the last cluster's number, hence the + 1: an allocated size of 65536 with
          // highVcn 15 gives 16 clusters of 4096 bytes.
          clusters = a.highVcn + 1;
        }
      }
      // An uneven division means that the size and the run range do not describe the same
      // clusters, so the next system file is tried.
      if (hasList || clusters == 0 || allocated % clusters != 0) continue;
      const uint64_t bpc = allocated / clusters;
      // Only a power of two from 512 bytes to 2 MiB is accepted as a cluster size; anything else
      // moves on to the next record.
      if (bpc >= 512 && bpc <= (uint64_t(2) << 20) && (bpc & (bpc - 1)) == 0) return uint32_t(bpc);
    }
    ZV_DLOG("$MFT extract: the system files give no cluster size, 4096 assumed");
    return 4096;
  }

  std::shared_ptr<ByteSource> src_;
  uint32_t size_;
  // Whole records only, capped to fit 32-bit numbers: 10000 bytes of 1024-byte records count as 9,
  // and the partial tail is ignored.
  uint32_t count_;
  NtfsVolumeData data_{};
  std::atomic<uint32_t> damageLines_{0};
};

}  // namespace

bool looksLikeMftExtract(const ByteSource& source) { return extractRecordSize(source) != 0; }

std::unique_ptr<Volume> openMftExtract(std::shared_ptr<ByteSource> source, kv::OsError& error) {
  // A null source yields size 0 and so takes the same error path as a file that is no extract.
  const uint32_t size = source ? extractRecordSize(*source) : 0;
  if (!size) {
    error = kv::OsError::because("not a $MFT extract");
    return nullptr;
  }
  return std::make_unique<MftExtract>(std::move(source), size);
}

}  // namespace zv
