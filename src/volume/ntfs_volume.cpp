// The NTFS part of volume access over any byte source: the boot sector, $MFT's run
// list (through its attribute list when $MFT is fragmented), $MFT's $BITMAP, free
// clusters from $Bitmap, and record fetching with fix-ups and a read-ahead window.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "kvlib/debuglog.h"
#include "kvlib/trace.h"
#include "ntfs/attribute_list.h"
#include "ntfs/decode.h"
#include "ntfs/ondisk.h"
#include "volume/boot_sector.h"
#include "volume/partitions.h"
#include "volume/mft_extract.h"
#include "volume/volume_access.h"

namespace zv {

using ntfs::Bytes;
using ntfs::Extent;
using ntfs::readLe;

namespace {

// Update sequence fix-ups protect every 512 bytes of a record, whatever the
// device's sector size (smaller records are one stride).
constexpr uint32_t kFixupStride = 512;
// At most this many extents are kept for one stream ($MFT, $MFT's $BITMAP,
// $Bitmap): 32 MiB of extents, far beyond the most fragmented $MFT Windows makes,
// so a damaged run list cannot allocate without bound.
constexpr size_t kMaxStreamExtents = size_t(1) << 20;
// Record numbers are 32-bit in the catalogue.
constexpr uint64_t kMaxRecords = 0xFFFFFFFFull;
// Consecutive records are read this many bytes at a time (one pread per window
// while $MFT is contiguous).
constexpr size_t kReadAheadBytes = size_t(1) << 20;
// Records are fetched from the highest number down, which the kernel's read-ahead
// (forwards only) does not follow: the bytes this far below the window being read
// are asked for in advance, so a cold device streams instead of serving one
// window at a time.
constexpr uint64_t kPrefetchBytes = uint64_t(16) << 20;
// A window spans at most this many extents of $MFT: each costs a read, and a
// fragmented $MFT on a slow disk (a seek per extent) must not make one fetch, and
// so a stop that waits for it, take seconds.
constexpr size_t kMaxWindowExtents = 16;
// $Bitmap is counted in chunks of this size, never loaded whole.
constexpr size_t kBitmapChunkBytes = size_t(1) << 20;
// Damaged records are logged one line each up to this count per volume.
constexpr int kMaxDamageLines = 100;
// $MFTMirr, where the boot sector says, holds a copy of $MFT's first records
// (at least these four: $MFT, $MFTMirr, $LogFile, $Volume).
constexpr uint32_t kMirrorRecords = 4;

// A stream of a file: resident bytes, or extents and sizes.
struct Stream {
  bool resident = false;
  std::vector<std::byte> value;
  std::vector<Extent> extents;  // contiguous in VCN from 0
  uint64_t dataSize = 0;
  uint64_t initializedSize = 0;
};

// Reads `number` of $MFT into `record` (fix-ups applied and checked).
using RecordReader = std::function<bool(uint64_t number, std::vector<std::byte>& record, kv::OsError& error)>;

std::string recordText(uint64_t number) { return std::to_string(number); }

// Checks the signature and fix-ups of a record in place; false with a reason. A
// record that is not a FILE record (Windows writes "BAAD" over one whose
// multi-sector write failed) is never decoded.
bool prepareRecord(std::span<std::byte> record, const char*& why) {
  const Bytes r(record.data(), record.size());
  const uint32_t signature = readLe<uint32_t>(r, ntfs::rec::kSignature);
  if (signature != ntfs::rec::kSignatureFile) {
    why = signature == ntfs::rec::kSignatureBaad ? "BAAD signature (a failed multi-sector write)" : "no FILE signature";
    return false;
  }
  ntfs::DecodeError e;
  if (!ntfs::applyFixups(record, std::min<uint32_t>(kFixupStride, uint32_t(record.size())), &e)) {
    why = e.what;
    return false;
  }
  return true;
}

// The attributes of a record, within its bytes in use; stops at the end marker
// or at the first damaged attribute.
template <class F>
void forEachAttribute(Bytes record, F&& visit) {
  ntfs::AttributeIterator it(record);
  ntfs::AttributeView a;
  while (it.next(a))
    if (!visit(a)) return;
}

std::optional<ntfs::AttributeView> findAttribute(Bytes record, uint32_t type, uint64_t lowVcn) {
  std::optional<ntfs::AttributeView> found;
  forEachAttribute(record, [&](const ntfs::AttributeView& a) {
    if (a.type == type && a.nameLength == 0 && (!a.nonResident || a.lowVcn == lowVcn)) {
      found = a;
      return false;
    }
    return true;
  });
  return found;
}

// Where VCN `vcn` lies: the extent holding it, or null.
const Extent* extentOf(const std::vector<Extent>& extents, uint64_t vcn) {
  auto it = std::upper_bound(extents.begin(), extents.end(), vcn,
                             [](uint64_t v, const Extent& e) { return v < e.vcn; });
  if (it == extents.begin()) return nullptr;
  --it;
  return vcn - it->vcn < it->length ? &*it : nullptr;
}

// Reads len bytes at a byte offset of a stream through its extents. Sparse pieces
// read as zeros; a piece that no extent maps fails with `unmapped`.
bool readThroughExtents(const ByteSource& src, const std::vector<Extent>& extents, uint32_t clusterSize,
                        uint64_t offset, std::byte* out, size_t len, kv::OsError& error, const char* unmapped) {
  while (len > 0) {
    const Extent* e = extentOf(extents, offset / clusterSize);
    if (!e) {
      error = kv::OsError::because(unmapped);
      return false;
    }
    const uint64_t extentEnd = (e->vcn + e->length) * clusterSize;  // bounded by the volume: no overflow
    const size_t piece = size_t(std::min<uint64_t>(len, extentEnd - offset));
    if (e->sparse) {
      std::memset(out, 0, piece);
    } else {
      const uint64_t at = e->lcn * clusterSize + (offset - e->vcn * clusterSize);
      if (!src.readAt(at, out, piece, error)) return false;
    }
    out += piece;
    offset += piece;
    len -= piece;
  }
  return true;
}

class NtfsVolume final : public Volume, public MftChunkReader {
 public:
  explicit NtfsVolume(std::shared_ptr<ByteSource> source) : src_(std::move(source)) {}

  void load() {
    kv::OsError error;
    ok_ = loadNtfs(error);
    if (!ok_) {
      openError_ = error.isError() ? error : kv::OsError::because("not an NTFS volume");
      ZV_DLOG("not a readable NTFS volume: %s", openError_.text());
    }
  }

  bool isMounted(kv::OsError&) override { return true; }

  bool getVolumeData(NtfsVolumeData& out, kv::OsError& error) override {
    if (!ok_) {
      error = openError_;
      return false;
    }
    out = data_;
    return true;
  }

  bool fetchFileRecord(uint32_t number, std::span<std::byte> buffer, kv::OsError& error) override;
  MftChunkReader* chunkReader() override { return this; }
  bool readRecords(uint32_t low, uint32_t high, std::span<std::byte> out, uint32_t& lowRead,
                   kv::OsError& error) override;
  bool recordInBitmap(uint32_t n) override { return n < recordCount_ && (inUse_[n / 64] >> (n % 64) & 1); }
  const char* checkRecord(uint32_t n, std::span<std::byte> record) override;
  void logDamagedRecord(uint32_t n, const char* why) override { logDamage(n, why); }
  void prefetchRecords(uint32_t low, uint32_t high) override;

  bool readSectors(uint64_t offset, void* buffer, uint32_t len) override {
    kv::tracePrintf("offset=%llx ", static_cast<unsigned long long>(offset));
    kv::tracePrintf("len=%d ", int(len));
    kv::OsError error;
    const bool ok = src_->readAt(offset, buffer, len, error);
    const int code = ok ? 0 : (error.code ? error.code : EIO);
    kv::tracePrintf("Status=%d \n", ok ? 0 : -code);
    if (!ok) ZV_DLOG("NtReadFile error %x ", code);
    return ok;
  }

  bool getDeviceProductID(std::string& out) override {
    kv::OsError error;
    if (!src_->productId(out, error)) {
      out.clear();
      ZV_DLOG("IOCTL_STORAGE_QUERY_PROPERTY1 err=%d ", error.code);
      return false;
    }
    return true;
  }

  bool getDeviceIsSSD(bool& out) override {
    kv::OsError error;
    if (!src_->isSolidState(out, error)) {
      out = false;
      ZV_DLOG("IOCTL_STORAGE_QUERY_PROPERTY2 err=%d ", error.code);
      return false;
    }
    return true;
  }

  int64_t diskNumber() const override { return src_->diskNumber(); }

  UnreachableRecords unreachableRecords() const override { return unreachable_; }

 private:
  bool loadNtfs(kv::OsError& error);
  bool readBootSector(kv::OsError& error);
  bool readRecord0(std::vector<std::byte>& record0, kv::OsError& error);
  void fillVolumeData(uint64_t validLength);
  uint64_t recordsHeld(uint64_t validLength, std::string& cutReason) const;
  bool collectStream(Bytes base, uint64_t baseNumber, uint32_t type, const RecordReader& read, Stream& out,
                     kv::OsError& error, std::vector<std::string>* skipped = nullptr);
  // A piece of a stream: the record that holds it and its first VCN.
  struct StreamPiece {
    uint64_t lowVcn;
    uint64_t record;
  };
  bool listedPieces(Bytes base, const std::string& where, uint32_t type, std::vector<StreamPiece>& pieces,
                    kv::OsError& error) const;
  std::string decodePiece(const ntfs::AttributeView& a, const std::string& where, size_t room,
                          std::vector<Extent>& extents) const;
  void noteUnreachable(uint64_t claimedRecords, const std::vector<std::string>& skipped, const std::string& cutReason);
  // Bytes of $MFT from its start up to the end of the last piece that lies on the
  // device (records past it cannot be read whatever the boot sector says).
  uint64_t heldMftBytes() const;
  bool readMftRecord(const std::vector<Extent>& extents, uint64_t number, std::vector<std::byte>& record,
                     kv::OsError& error);
  bool extentsInsideVolume(const std::vector<Extent>& extents) const;
  bool readStreamBytes(const Stream& s, uint64_t offset, std::byte* out, size_t len, kv::OsError& error) const;
  bool loadMftBitmap(const Stream& bitmap, kv::OsError& error);
  void countFreeClusters(const RecordReader& read);
  int64_t highestInUseAtOrBelow(int64_t n) const;
  // The raw bytes of record n through the read-ahead window; null on a read error.
  bool fillWindow(uint64_t start, uint64_t end, kv::OsError& error) {
    return readMft(start, end, window_.data(), error);
  }
  // Reads [start, end) of $MFT's data into out.
  bool readMft(uint64_t start, uint64_t end, std::byte* out, kv::OsError& error) const;
  // Going down from the window that starts at byte `start`: keeps kPrefetchBytes
  // below it asked for.
  void prefetchBelow(uint64_t start);

  // Cuts a window [start, end) that holds the record at byte `at` to the
  // kMaxWindowExtents extents nearest it (above it when reading upwards).
  void limitWindow(uint64_t& start, uint64_t& end, uint64_t at, uint64_t size, bool upward) const;
  // Asks the source to read [start, end) of $MFT's data ahead (through the extents).
  void prefetchMft(uint64_t start, uint64_t end) const;
  const std::byte* windowRecord(uint64_t n, kv::OsError& error);
  // The raw bytes of record n (below kMirrorRecords) from $MFTMirr, when they are
  // readable and form a sound record; `why` says what was wrong with $MFT's own
  // copy (a debug-log line names both once per record).
  bool readMirror(uint64_t n, std::byte* out, const char* why, const kv::OsError& cause);
  void logDamage(uint64_t n, const char* why);

  std::shared_ptr<ByteSource> src_;
  bool ok_ = false;
  kv::OsError openError_;
  BootSector boot_;
  NtfsVolumeData data_{};
  std::vector<Extent> mft_;      // $MFT's $DATA
  uint64_t recordCount_ = 0;     // records inside the valid length
  std::vector<uint64_t> inUse_;  // $MFT's $BITMAP, bit n = record n
  // Read-ahead window over $MFT's data (used only by the fetching thread).
  std::vector<std::byte> window_;
  uint64_t windowStart_ = 0, windowLen_ = 0;
  uint64_t lastMiss_ = ~uint64_t(0);        // the first fetch reads downwards
  uint64_t prefetchedFrom_ = ~uint64_t(0);  // $MFT bytes from here up were asked for ahead
  std::atomic<uint32_t> mirrorLogged_{0};   // bit n: record n's mirror use was logged
  int damageLines_ = 0;
  UnreachableRecords unreachable_;
};

bool NtfsVolume::readMftRecord(const std::vector<Extent>& extents, uint64_t number, std::vector<std::byte>& record,
                               kv::OsError& error) {
  const uint32_t size = boot_.bytesPerRecord;
  record.resize(size);
  if (!readThroughExtents(*src_, extents, boot_.bytesPerCluster, number * size, record.data(), size, error,
                          ("$MFT record " + recordText(number) + " lies outside $MFT's runs").c_str()))
    return false;
  const char* why = "";
  if (!prepareRecord(record, why)) {
    error = kv::OsError::because("$MFT record " + recordText(number) + " is damaged: " + why);
    return false;
  }
  return true;
}

bool NtfsVolume::extentsInsideVolume(const std::vector<Extent>& extents) const {
  for (const Extent& e : extents)
    if (!e.sparse && (e.lcn > boot_.totalClusters || boot_.totalClusters - e.lcn < e.length)) return false;
  return true;
}

// Gathers the unnamed attribute `type` of a file: from its base record, or, when
// the base record has an attribute list, from every record the list names, in
// VCN order (each extension record read through `read`, which for $MFT itself
// maps through the extents gathered so far). With `skipped`, a piece after the
// first that cannot be read or used is left out instead of failing the stream:
// its VCNs stay unmapped and its reason is appended to *skipped.
// The pieces of the unnamed attribute `type` that the attribute list of base
// names, in list order (a damaged tail: the entries before it hold); none when
// base has no attribute list. False when the list is damaged or cannot be read.
bool NtfsVolume::listedPieces(Bytes base, const std::string& where, uint32_t type, std::vector<StreamPiece>& pieces,
                              kv::OsError& error) const {
  auto list = findAttribute(base, ntfs::kAtAttributeList, 0);
  if (!list) return true;
  std::vector<std::byte> bytes;
  if (!list->nonResident) {
    bytes.assign(list->value.begin(), list->value.end());
  } else {
    Stream ls;
    if (list->dataSize < 0 || uint64_t(list->dataSize) > ntfs::kMaxAttributeListBytes ||
        !ntfs::decodeExtents(list->runList, 0, ls.extents, kMaxStreamExtents) || !extentsInsideVolume(ls.extents)) {
      error = kv::OsError::because("damaged attribute list in " + where);
      return false;
    }
    ls.dataSize = uint64_t(list->dataSize);
    ls.initializedSize = std::min(list->initializedSize, ls.dataSize);
    bytes.resize(size_t(ls.dataSize));
    if (!readStreamBytes(ls, 0, bytes.data(), bytes.size(), error)) return false;
  }
  std::vector<ntfs::AttrListEntry> entries;
  (void)ntfs::parseAttributeList(Bytes(bytes), entries);
  for (const ntfs::AttrListEntry& e : entries)
    if (e.type == type && e.nameLength == 0) pieces.push_back(StreamPiece{e.lowVcn, e.record});
  return true;
}

// The extents of one non-resident piece of a stream (at most `room` of them) into
// extents: "" when they can be used, otherwise why not (a damaged run list, one
// too long for 63-bit byte offsets, a run outside the volume).
std::string NtfsVolume::decodePiece(const ntfs::AttributeView& a, const std::string& where, size_t room,
                                    std::vector<Extent>& extents) const {
  extents.clear();
  ntfs::DecodeError de;
  if (!ntfs::decodeExtents(a.runList, a.lowVcn, extents, room, &de))
    return "damaged run list in " + where + ": " + de.what;
  // Byte offsets of the stream must stay far from overflowing (63-bit offsets).
  if (!extents.empty() && extents.back().vcn + extents.back().length > (uint64_t(1) << 62) / boot_.bytesPerCluster)
    return "run list of " + where + " too long";
  if (!extentsInsideVolume(extents)) return "a run of " + where + " lies outside the volume";
  return {};
}

bool NtfsVolume::collectStream(Bytes base, uint64_t baseNumber, uint32_t type, const RecordReader& read, Stream& out,
                               kv::OsError& error, std::vector<std::string>* skipped) {
  const std::string where = "record " + recordText(baseNumber);
  std::vector<StreamPiece> pieces;
  if (!listedPieces(base, where, type, pieces, error)) return false;
  if (pieces.empty()) pieces.push_back(StreamPiece{0, baseNumber});

  // A piece that cannot be used: true when it is left out (the loop goes on),
  // false when the stream fails with `why`.
  auto leaveOut = [&](size_t i, kv::OsError why) {
    if (i == 0 || !skipped) {
      error = std::move(why);
      return false;
    }
    skipped->push_back(why.text());
    return true;
  };
  std::vector<std::byte> extension;
  std::vector<Extent> pieceExtents;
  uint64_t nextVcn = 0;
  bool gapAllowed = false;  // a piece was left out: the next one may start further on
  for (size_t i = 0; i < pieces.size(); ++i) {
    const StreamPiece& p = pieces[i];
    Bytes record = base;
    if (p.record != baseNumber) {
      kv::OsError readError;
      if (!read(p.record, extension, readError)) {
        if (!leaveOut(i, readError)) return false;
        gapAllowed = true;
        continue;
      }
      record = Bytes(extension);
      if (ntfs::fileRefRecord(readLe<uint64_t>(record, ntfs::rec::kBaseRecord)) != baseNumber) {
        if (!leaveOut(i, kv::OsError::because("record " + recordText(p.record) + " does not belong to " + where)))
          return false;
        gapAllowed = true;
        continue;
      }
    }
    auto a = findAttribute(record, type, p.lowVcn);
    if (!a) {
      if (i == 0) {
        error = kv::OsError::because(fmt::format("no attribute 0x{:X} in {}", type, where));
        return false;
      }
      if (!leaveOut(i, kv::OsError::because("attribute list of " + where + " names a missing piece in record " +
                                            recordText(p.record))))
        return false;
      gapAllowed = true;
      continue;
    }
    if (!a->nonResident) {
      if (i != 0) {
        if (!leaveOut(i, kv::OsError::because("damaged attribute list in " + where))) return false;
        gapAllowed = true;
        continue;
      }
      out.resident = true;
      out.value.assign(a->value.begin(), a->value.end());
      out.dataSize = out.initializedSize = a->value.size();
      return true;
    }
    if (a->lowVcn != nextVcn && !(gapAllowed && a->lowVcn > nextVcn)) {
      if (!leaveOut(i, kv::OsError::because("gap in the run list of " + where))) return false;
      gapAllowed = true;
      continue;
    }
    if (i == 0) {
      if (a->dataSize < 0) {
        error = kv::OsError::because("damaged size in " + where);
        return false;
      }
      out.dataSize = uint64_t(a->dataSize);
      out.initializedSize = std::min(a->initializedSize, out.dataSize);
    }
    if (const std::string why = decodePiece(*a, where, kMaxStreamExtents - out.extents.size(), pieceExtents);
        !why.empty()) {
      if (!leaveOut(i, kv::OsError::because(why))) return false;
      gapAllowed = true;
      continue;
    }
    const uint64_t pieceEnd = pieceExtents.empty() ? nextVcn : pieceExtents.back().vcn + pieceExtents.back().length;
    out.extents.insert(out.extents.end(), pieceExtents.begin(), pieceExtents.end());
    nextVcn = pieceEnd;
    gapAllowed = false;
  }
  return true;
}

// Bytes of a stream; past the initialised size they read as zeros.
bool NtfsVolume::readStreamBytes(const Stream& s, uint64_t offset, std::byte* out, size_t len,
                                 kv::OsError& error) const {
  if (s.resident) {
    const size_t have = offset < s.value.size() ? std::min<size_t>(len, s.value.size() - size_t(offset)) : 0;
    // out may be null when len is 0 (an empty vector's data): no call is made then.
    if (have) std::memcpy(out, s.value.data() + offset, have);
    if (len > have) std::memset(out + have, 0, len - have);
    return true;
  }
  const size_t stored = offset < s.initializedSize ? size_t(std::min<uint64_t>(len, s.initializedSize - offset)) : 0;
  if (stored && !readThroughExtents(*src_, s.extents, boot_.bytesPerCluster, offset, out, stored, error,
                                    "a stream is shorter than its size"))
    return false;
  if (len > stored) std::memset(out + stored, 0, len - stored);
  return true;
}

bool NtfsVolume::loadMftBitmap(const Stream& bitmap, kv::OsError& error) {
  const uint64_t wanted = (recordCount_ + 7) / 8;
  const uint64_t have = std::min(wanted, bitmap.dataSize);  // bits past the bitmap: not in use
  inUse_.assign(size_t((recordCount_ + 63) / 64), 0);
  return readStreamBytes(bitmap, 0, reinterpret_cast<std::byte*>(inUse_.data()), size_t(have), error);
}

void NtfsVolume::countFreeClusters(const RecordReader& read) {
  kv::OsError error;
  std::vector<std::byte> record;
  Stream bitmap;
  if (!read(6, record, error) || !collectStream(Bytes(record), 6, ntfs::kAtData, read, bitmap, error)) {
    ZV_DLOG("$Bitmap unreadable, free clusters unknown: %s", error.text());
    return;
  }
  // Clusters the bitmap does not cover count as in use.
  const uint64_t total = boot_.totalClusters;
  const uint64_t bytes = std::min((total + 7) / 8, bitmap.dataSize);
  std::vector<std::byte> chunk(size_t(std::min<uint64_t>(bytes, kBitmapChunkBytes)));
  uint64_t used = 0;
  for (uint64_t at = 0; at < bytes; at += chunk.size()) {
    const size_t n = size_t(std::min<uint64_t>(chunk.size(), bytes - at));
    if (!readStreamBytes(bitmap, at, chunk.data(), n, error)) {
      ZV_DLOG("$Bitmap unreadable, free clusters unknown: %s", error.text());
      return;
    }
    size_t i = 0;
    // Whole words inside the volume first (std::popcount is a library call per
    // word where the compiler may not assume the instruction), the rest by bytes.
    for (; i + 8 <= n && total - (at + i) * 8 >= 64; i += 8) {
      uint64_t w;
      std::memcpy(&w, chunk.data() + i, 8);
      used += unsigned(std::popcount(w));
    }
    for (; i < n; ++i) {
      uint8_t v = uint8_t(chunk[i]);
      const uint64_t bit = (at + i) * 8;
      if (total - bit < 8) v &= uint8_t((1u << (total - bit)) - 1);  // the last byte's bits past the volume
      used += unsigned(std::popcount(v));
    }
  }
  const uint64_t uncovered = total - std::min(total, bytes * 8);
  data_.FreeClusters = int64_t(total - used - uncovered);
}

// The boot sector into boot_. False with why when the source holds none (a
// partition table is named as such).
bool NtfsVolume::readBootSector(kv::OsError& error) {
  std::byte sector[ntfs::boot::kSize];
  if (src_->size() < sizeof sector) {
    error = kv::OsError::because("no NTFS boot sector");
    return false;
  }
  if (!src_->readAt(0, sector, sizeof sector, error)) return false;
  std::string reason;
  if (!parseBootSector(Bytes(sector, sizeof sector), boot_, reason)) {
    if (readPartitionTable(*src_).scheme != PartitionScheme::none)
      reason = "a partition table, not an NTFS volume (name a partition as PATH@N)";
    error = kv::OsError::because(reason);
    return false;
  }
  const uint64_t volumeBytes = boot_.totalSectors * boot_.bytesPerSector;
  if (volumeBytes > src_->size()) {
    // A cut-short image still lists what it holds: reads past its end fail
    // record by record, and loading goes on below them.
    ZV_DLOG("the volume has %llu bytes but its device or image only %llu (truncated?)",
            static_cast<unsigned long long>(volumeBytes), static_cast<unsigned long long>(src_->size()));
  }
  return true;
}

// $MFT's record 0 (fix-ups applied), which lies at the start of its first
// cluster. When it cannot be read or is damaged, its copy in $MFTMirr is used.
bool NtfsVolume::readRecord0(std::vector<std::byte>& record0, kv::OsError& error) {
  const uint32_t recordSize = boot_.bytesPerRecord;
  const uint32_t clusterSize = boot_.bytesPerCluster;
  record0.resize(recordSize);
  const char* why = "";
  bool fromMirror = false;
  if (!src_->readAt(boot_.mftLcn * clusterSize, record0.data(), recordSize, error)) {
    if (!readMirror(0, record0.data(), "cannot be read", error)) return false;
    error = {};
    fromMirror = true;
  } else if (!prepareRecord(record0, why)) {
    const std::string damage = why;
    if (!readMirror(0, record0.data(), why, {})) {
      error = kv::OsError::because("$MFT record 0 is damaged: " + damage);
      return false;
    }
    fromMirror = true;
  }
  // The mirror's copy (raw, checked by readMirror) gets its fix-ups here.
  if (fromMirror && !prepareRecord(record0, why)) {
    error = kv::OsError::because(std::string("$MFT record 0 is damaged: ") + why);
    return false;
  }
  return true;
}

// The geometry the volume reports, from the boot sector and $MFT's valid length.
void NtfsVolume::fillVolumeData(uint64_t validLength) {
  const uint32_t recordSize = boot_.bytesPerRecord;
  const uint32_t clusterSize = boot_.bytesPerCluster;
  data_ = NtfsVolumeData{};
  data_.VolumeSerialNumber = int64_t(boot_.serialNumber);
  data_.NumberSectors = int64_t(boot_.totalSectors);
  data_.TotalClusters = int64_t(boot_.totalClusters);
  data_.BytesPerSector = boot_.bytesPerSector;
  data_.BytesPerCluster = clusterSize;
  data_.BytesPerFileRecordSegment = recordSize;
  data_.ClustersPerFileRecordSegment = recordSize >= clusterSize ? recordSize / clusterSize : 0;
  data_.MftValidDataLength = int64_t(validLength);
  data_.MftStartLcn = int64_t(boot_.mftLcn);
  data_.Mft2StartLcn = int64_t(boot_.mftMirrLcn);
}

// The records of a valid length that a load can read. Every table of the load is
// sized by this count: it is bounded by the records the device really holds (a
// boot sector and record 0 may claim any size), and by what a 32-bit record number
// can name. cutReason says why records were cut off (they are told as unreachable).
uint64_t NtfsVolume::recordsHeld(uint64_t validLength, std::string& cutReason) const {
  const uint32_t recordSize = boot_.bytesPerRecord;
  uint64_t records = validLength / recordSize;
  if (const uint64_t held = heldMftBytes() / recordSize; records > held) {
    records = held;
    cutReason = fmt::format("they lie past the end of the device or image ({} bytes)", src_->size());
  }
  if (records > kMaxRecords) {
    records = kMaxRecords;
    cutReason = fmt::format("record numbers from {} up cannot be listed", kMaxRecords);
  }
  return records;
}

bool NtfsVolume::loadNtfs(kv::OsError& error) {
  if (!readBootSector(error)) return false;
  const uint64_t volumeBytes = boot_.totalSectors * boot_.bytesPerSector;
  const uint32_t recordSize = boot_.bytesPerRecord;
  const uint32_t clusterSize = boot_.bytesPerCluster;
  std::vector<std::byte> record0;
  if (!readRecord0(record0, error)) return false;
  // Extension records of $MFT are mapped through the extents found so far.
  Stream mft;
  const RecordReader throughPartial = [&](uint64_t n, std::vector<std::byte>& rec, kv::OsError& e) {
    return readMftRecord(mft.extents, n, rec, e);
  };
  // A damaged extension record of $MFT loses only the records its part of the run
  // list maps: the rest is mapped and listed, and the lost ones are told.
  std::vector<std::string> skipped;
  if (!collectStream(Bytes(record0), 0, ntfs::kAtData, throughPartial, mft, error, &skipped)) return false;
  if (mft.resident) {
    error = kv::OsError::because("$MFT's data is resident");
    return false;
  }
  for (const std::string& why : skipped) ZV_DLOG("$MFT: %s; the records it maps are left out", why);
  mft_ = std::move(mft.extents);
  const uint64_t mapped = mft_.empty() ? 0 : (mft_.back().vcn + mft_.back().length) * clusterSize;
  uint64_t valid = std::min(mft.initializedSize, mft.dataSize);
  const uint64_t claimedRecords = std::min(valid, volumeBytes) / recordSize;
  if (valid > mapped || valid > volumeBytes) {
    ZV_DLOG("$MFT valid length %llu beyond its runs (%llu bytes)", static_cast<unsigned long long>(valid),
            static_cast<unsigned long long>(mapped));
    valid = std::min(mapped, volumeBytes);
  }
  std::string cutReason;
  recordCount_ = recordsHeld(valid, cutReason);
  valid = std::min(valid, recordCount_ * recordSize);
  if (recordCount_ == 0) {
    error = kv::OsError::because(cutReason.empty() ? "$MFT holds no records"
                                                   : "$MFT holds no records on the device or image: it is cut short");
    return false;
  }

  const RecordReader throughMft = [&](uint64_t n, std::vector<std::byte>& rec, kv::OsError& e) {
    return readMftRecord(mft_, n, rec, e);
  };
  Stream bitmap;
  kv::OsError bitmapError;
  // Without the bitmap (damaged, or on a bad sector) the records' own in-use
  // flags decide.
  if (!collectStream(Bytes(record0), 0, ntfs::kAtBitmap, throughMft, bitmap, bitmapError) ||
      !loadMftBitmap(bitmap, bitmapError)) {
    ZV_DLOG("$MFT bitmap unusable (%s), every record is tested", bitmapError.text());
    inUse_.assign(size_t((recordCount_ + 63) / 64), ~uint64_t(0));
  }
  if (!skipped.empty() || !cutReason.empty()) noteUnreachable(claimedRecords, skipped, cutReason);

  fillVolumeData(valid);
  countFreeClusters(throughMft);
  window_.resize(std::max<size_t>(kReadAheadBytes, recordSize));
  return true;
}

uint64_t NtfsVolume::heldMftBytes() const {
  const uint64_t device = src_->size(), cs = boot_.bytesPerCluster;
  uint64_t held = 0;
  // Extents lie inside the volume (63-bit byte offsets); sparse ones hold nothing.
  for (const Extent& e : mft_)
    if (!e.sparse && e.lcn * cs < device)
      held = std::max(held, e.vcn * cs + std::min(e.length * cs, device - e.lcn * cs));
  return held;
}

// The records of $MFT no extent maps (a gap where a piece of the run list was
// left out, and the part past the last mapped extent up to the length record 0
// gives), and those past the record count (cutReason: past the end of the device,
// or beyond 32-bit numbers), count as not in use, and are named once in
// unreachable_.
void NtfsVolume::noteUnreachable(uint64_t claimedRecords, const std::vector<std::string>& skipped,
                                 const std::string& cutReason) {
  const uint64_t size = boot_.bytesPerRecord, cs = boot_.bytesPerCluster;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // first and last record
  uint64_t mappedTo = 0;                              // byte offset up to which the extents run without a gap
  for (const Extent& e : mft_) {
    if (e.vcn * cs > mappedTo) ranges.push_back({mappedTo / size, (e.vcn * cs + size - 1) / size - 1});
    mappedTo = std::max(mappedTo, (e.vcn + e.length) * cs);
  }
  // Without a piece left out, the records past what the runs map were never
  // claimed by a sound run list: only the cut ones are told.
  const uint64_t end = skipped.empty() ? std::max(std::min(claimedRecords, mappedTo / size), recordCount_)
                                       : std::max(claimedRecords, recordCount_);
  const uint64_t tail = std::min(mappedTo / size, recordCount_);
  if (tail < end) ranges.push_back({tail, end - 1});
  std::string text;
  for (size_t k = 0; k < ranges.size(); ++k) {
    auto& [first, last] = ranges[k];
    last = std::min(last, end - 1);
    if (k + 1 < ranges.size() && last >= tail) last = tail - 1;  // a gap inside the tail: counted once
    if (first > last || last == ~uint64_t(0)) continue;
    unreachable_.count += last - first + 1;
    for (uint64_t n = first; n <= last && n < recordCount_; ++n) inUse_[n / 64] &= ~(uint64_t(1) << (n % 64));
    if (text.size() < 200)
      text += (text.empty() ? "" : ", ") +
              (first == last ? recordText(first) : recordText(first) + "-" + recordText(last));
    else if (!text.ends_with("...")) text += ", ...";
  }
  if (unreachable_.count == 0) return;
  unreachable_.text = fmt::format("$MFT records {} ({} records) could not be reached: {}", text, unreachable_.count,
                                  skipped.empty() ? cutReason : skipped.front());
  ZV_DLOG("%s", unreachable_.text);
}

int64_t NtfsVolume::highestInUseAtOrBelow(int64_t n) const {
  while (n >= 0) {
    const size_t w = size_t(n) / 64;
    const unsigned bit = unsigned(n) % 64;
    const uint64_t word = inUse_[w] & (bit == 63 ? ~uint64_t(0) : (uint64_t(2) << bit) - 1);
    if (word) return int64_t(w) * 64 + 63 - std::countl_zero(word);
    n = int64_t(w) * 64 - 1;
  }
  return -1;
}

const std::byte* NtfsVolume::windowRecord(uint64_t n, kv::OsError& error) {
  const uint64_t size = boot_.bytesPerRecord;
  const uint64_t at = n * size;
  if (at >= windowStart_ && at + size <= windowStart_ + windowLen_) return window_.data() + (at - windowStart_);
  // Records are fetched from the highest number down: the window ends with the
  // wanted record. A caller going upwards gets a window that starts with it.
  const uint64_t limit = recordCount_ * size;
  const uint64_t span = window_.size() / size * size;
  uint64_t start = n >= lastMiss_ ? at : (at + size > span ? at + size - span : 0);
  uint64_t end = std::min(start + span, limit);
  if (end - start < size) start = end - size;
  limitWindow(start, end, at, size, n >= lastMiss_);
  const uint64_t lastMissBefore = lastMiss_;
  lastMiss_ = n;
  windowLen_ = 0;
  if (!fillWindow(start, end, error)) {
    // A window reaching a bad stretch or past the end of a cut-short image: read
    // the wanted record alone, so the records around it stay readable.
    // Records 0-3 have a copy in $MFTMirr.
    const bool alone = end - start == size;
    start = at;
    end = at + size;
    if (alone || !fillWindow(start, end, error)) {
      if (!readMirror(n, window_.data(), "cannot be read", error)) return nullptr;
      error = {};
    }
  }
  windowStart_ = start;
  windowLen_ = end - start;
  if (n < lastMissBefore) prefetchBelow(start);
  return window_.data() + (at - start);
}

void NtfsVolume::prefetchBelow(uint64_t start) {
  const uint64_t from = start > kPrefetchBytes ? start - kPrefetchBytes : 0;
  const uint64_t to = std::min(start, prefetchedFrom_);
  if (from < to) prefetchMft(from, to);
  prefetchedFrom_ = std::min(prefetchedFrom_, from);
}

void NtfsVolume::prefetchMft(uint64_t start, uint64_t end) const {
  const uint64_t cs = boot_.bytesPerCluster;
  for (uint64_t pos = start; pos < end;) {
    const Extent* e = extentOf(mft_, pos / cs);
    if (!e) return;  // a gap in the runs: nothing to read ahead there
    const uint64_t pieceEnd = std::min(end, (e->vcn + e->length) * cs);
    if (!e->sparse) src_->prefetch(e->lcn * cs + (pos - e->vcn * cs), pieceEnd - pos);
    pos = pieceEnd;
  }
}

void NtfsVolume::limitWindow(uint64_t& start, uint64_t& end, uint64_t at, uint64_t size, bool upward) const {
  const uint64_t cs = boot_.bytesPerCluster;
  // The extent holding a byte below the valid length ($MFT's extents run
  // without a gap from VCN 0 up to at least that length).
  auto index = [&](uint64_t pos) {
    auto it = std::upper_bound(mft_.begin(), mft_.end(), pos / cs,
                               [](uint64_t v, const Extent& x) { return v < x.vcn; });
    return it == mft_.begin() ? size_t(0) : size_t(it - mft_.begin()) - 1;
  };
  const size_t first = index(start), last = index(end - 1);
  if (last - first < kMaxWindowExtents) return;
  if (upward) {
    const size_t keep = std::min(last, index(at) + kMaxWindowExtents - 1);
    end = std::min(end, (mft_[keep].vcn + mft_[keep].length) * cs);
  } else {
    const size_t wanted = index(at + size - 1);
    const size_t keep = wanted - first >= kMaxWindowExtents ? wanted - (kMaxWindowExtents - 1) : first;
    start = std::max(start, mft_[keep].vcn * cs);
  }
}

bool NtfsVolume::readMft(uint64_t start, uint64_t end, std::byte* out0, kv::OsError& error) const {
  // Pieces no extent maps read as zeros: their records fail the signature test.
  for (uint64_t pos = start; pos < end;) {
    const Extent* e = extentOf(mft_, pos / boot_.bytesPerCluster);
    uint64_t pieceEnd = end;
    if (e) pieceEnd = std::min(end, (e->vcn + e->length) * boot_.bytesPerCluster);
    else {
      auto next = std::upper_bound(mft_.begin(), mft_.end(), pos / boot_.bytesPerCluster,
                                   [](uint64_t v, const Extent& x) { return v < x.vcn; });
      if (next != mft_.end()) pieceEnd = std::min(end, next->vcn * boot_.bytesPerCluster);
    }
    std::byte* out = out0 + (pos - start);
    const size_t len = size_t(pieceEnd - pos);
    if (!e || e->sparse) {
      std::memset(out, 0, len);
    } else if (!src_->readAt(e->lcn * boot_.bytesPerCluster + (pos - e->vcn * boot_.bytesPerCluster), out, len,
                             error)) {
      return false;
    }
    pos = pieceEnd;
  }
  return true;
}

bool NtfsVolume::readMirror(uint64_t n, std::byte* out, const char* why, const kv::OsError& cause) {
  const uint64_t size = boot_.bytesPerRecord, cs = boot_.bytesPerCluster;
  if (n >= kMirrorRecords || boot_.mftMirrLcn >= boot_.totalClusters ||
      (boot_.totalClusters - boot_.mftMirrLcn) * cs < (n + 1) * size)
    return false;
  // The copy is handed out raw, as $MFT's own bytes would be; a second copy of it
  // is checked.
  std::vector<std::byte> raw(size), checked;
  kv::OsError error;
  const char* damage = "";
  if (!src_->readAt(boot_.mftMirrLcn * cs + n * size, raw.data(), size, error)) return false;
  checked = raw;
  if (!prepareRecord(checked, damage)) return false;
  std::memcpy(out, raw.data(), size);
  if (!(mirrorLogged_.fetch_or(1u << n) & (1u << n)))
    ZV_DLOG("$MFT record %llu %s%s%s; its copy in $MFTMirr is used", static_cast<unsigned long long>(n), why,
            cause.isError() ? ": " : "", cause.isError() ? cause.text() : "");
  return true;
}

void NtfsVolume::logDamage(uint64_t n, const char* why) {
  if (damageLines_ > kMaxDamageLines) return;
  if (damageLines_++ == kMaxDamageLines) ZV_DLOG("more damaged records are not logged");
  else ZV_DLOG("record %llu skipped: %s", static_cast<unsigned long long>(n), why);
}

bool NtfsVolume::fetchFileRecord(uint32_t number, std::span<std::byte> buffer, kv::OsError& error) {
  if (!ok_) {
    error = openError_;
    return false;
  }
  const uint32_t size = boot_.bytesPerRecord;
  if (buffer.size() < kRecordBufferHeaderSize + size) {
    error = kv::OsError::of(EINVAL);
    return false;
  }
  std::span<std::byte> record = buffer.subspan(kRecordBufferHeaderSize, size);
  int64_t n = std::min<int64_t>(number, int64_t(recordCount_) - 1);
  while ((n = highestInUseAtOrBelow(n)) >= 0) {
    const std::byte* raw = windowRecord(uint64_t(n), error);
    if (!raw) {
      const uint64_t ref = uint64_t(n);
      std::memcpy(buffer.data() + kRecordBufferRefOffset, &ref, 8);
      return false;
    }
    std::memcpy(record.data(), raw, size);
    const char* why = checkRecord(uint32_t(n), record);
    if (why && *why) logDamage(uint64_t(n), why);
    if (!why) {
      const uint64_t ref = uint64_t(n);
      const uint32_t length = size;
      std::memcpy(buffer.data() + kRecordBufferRefOffset, &ref, 8);
      std::memcpy(buffer.data() + kRecordBufferLengthOffset, &length, 4);
      return true;
    }
    --n;
  }
  const uint64_t none = kNoRecordBelow;
  std::memcpy(buffer.data() + kRecordBufferRefOffset, &none, 8);
  error = kv::OsError::because("no record in use at or below record " + recordText(number));
  return false;
}

const char* NtfsVolume::checkRecord(uint32_t n, std::span<std::byte> record) {
  const char* why = "";
  if (!prepareRecord(record, why)) {
    // A damaged record 0-3: its copy in $MFTMirr, when sound, stands for it.
    if (record.size() != boot_.bytesPerRecord || !readMirror(n, record.data(), why, {}) || !prepareRecord(record, why))
      return why;
  }
  return readLe<uint16_t>(Bytes(record.data(), record.size()), ntfs::rec::kFlags) & ntfs::rec::kFlagInUse ? nullptr
                                                                                                          : "";
}

bool NtfsVolume::readRecords(uint32_t low, uint32_t high, std::span<std::byte> out, uint32_t& lowRead,
                             kv::OsError& error) {
  const uint64_t size = boot_.bytesPerRecord;
  if (!ok_) {
    error = openError_;
    return false;
  }
  if (low > high || high >= recordCount_ || out.size() / size < uint64_t(high - low) + 1) {
    error = kv::OsError::of(EINVAL);
    return false;
  }
  // As the fetch window: at most kMaxWindowExtents extents, the nearest the top.
  uint64_t start = uint64_t(low) * size, end = (uint64_t(high) + 1) * size;
  limitWindow(start, end, uint64_t(high) * size, size, false);
  // The limit falls on an extent's start, which need not be a record's (records
  // may straddle extents): the read begins at the next whole record.
  start = std::min((start + size - 1) / size * size, uint64_t(high) * size);
  if (!readMft(start, end, out.data() + (start - uint64_t(low) * size), error)) {
    // One of records 0-3 on a bad sector: its copy in $MFTMirr.
    if (low != high || !readMirror(low, out.data(), "cannot be read", error)) return false;
    error = {};
    start = uint64_t(low) * size;
  }
  lowRead = uint32_t(start / size);
  return true;
}

void NtfsVolume::prefetchRecords(uint32_t low, uint32_t high) {
  if (!ok_ || low > high || high >= recordCount_) return;
  prefetchMft(uint64_t(low) * boot_.bytesPerRecord, (uint64_t(high) + 1) * boot_.bytesPerRecord);
}

}  // namespace

std::unique_ptr<Volume> openVolumeOn(std::shared_ptr<ByteSource> source, kv::OsError& error) {
  if (!source) {
    error = kv::OsError::of(EINVAL);
    return nullptr;
  }
  // A file that starts with a FILE record is a copy of $MFT, not a volume.
  if (looksLikeMftExtract(*source)) return openMftExtract(std::move(source), error);
  auto volume = std::make_unique<NtfsVolume>(std::move(source));
  volume->load();
  return volume;
}

}  // namespace zv
