/*
 * Produces the volume's own metadata as bytes in memory: the boot sector, the attribute and upcase
 * tables, and the MFT records below 27 except the root directory. Positions and sizes come from a
 * VolumeLayout that the caller has filled in. systemName supplies both the $FILE_NAME in a record
 * and the key in its directory's index, so the two carry the same sizes and flags. Nothing here
 * writes to the image; the caller places the buffers. rootSystemKeys may run on an unfinished
 * layout when only key lengths matter, while bootSector and writeSystemRecords need the final one.
 */
#include "genvolume/system_files.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "genvolume/plan.h"
#include "genvolume/upcase.h"
#include "ntfs/ondisk.h"

namespace zv::genvolume {
namespace on = zv::ntfs;

namespace {
struct SystemFile {
  uint32_t record;
  std::u16string_view name;
};
// The root directory, record 5, is absent because rootSystemKeys adds it separately under the name
// ".".
constexpr std::array<SystemFile, 11> kRootFiles = {{{0, u"$MFT"},
                                                    {1, u"$MFTMirr"},
                                                    {2, u"$LogFile"},
                                                    {3, u"$Volume"},
                                                    {4, u"$AttrDef"},
                                                    {6, u"$Bitmap"},
                                                    {7, u"$Boot"},
                                                    {8, u"$BadClus"},
                                                    {9, u"$Secure"},
                                                    {10, u"$UpCase"},
                                                    {11, u"$Extend"}}};
// Listed by name, not by record number, because writeSystemRecords hands these keys to buildIndex
// without sorting them.
constexpr std::array<SystemFile, 3> kExtendFiles = {{{25, u"$ObjId"}, {24, u"$Quota"}, {26, u"$Reparse"}}};

// Collation rules of the view indexes.
constexpr uint32_t kCollateUlong = 0x10;
constexpr uint32_t kCollateSid = 0x11;
constexpr uint32_t kCollateSecurityHash = 0x12;
constexpr uint32_t kCollateUlongs = 0x13;
// These two go into the flags of the record header, next to the in-use flag. They are separate
// from kFaViewIndex, which goes into the $FILE_NAME.
constexpr uint16_t kRecordViewIndex = 0x0008;
constexpr uint16_t kRecordExtendFile = 0x0004;

// Records 1 to 15 use their own number as sequence number; record 0 and those from 16 up use 1. So
// $Extend is 11 with sequence 11, and $Quota is 24 with sequence 1.
uint16_t sequenceOf(uint32_t record) { return record == 0 || record > 15 ? 1 : static_cast<uint16_t>(record); }

// Sizes shown in the directory entry and $FILE_NAME of a system file.
void sizesOf(const VolumeLayout& l, uint32_t record, uint64_t& alloc, uint64_t& data) {
  const auto clusterBytes = [](uint64_t c) { return c * kClusterSize; };
  // Records without a case below keep zero for both sizes, among them $Volume, $BadClus, $Secure
  // and the directories.
  alloc = data = 0;
  switch (record) {
    case 0: {
      // The MFT lies in more than one extent, so its allocation is the sum over the runs, while
      // its data size follows from the record count.
      uint64_t c = 0;
      for (const Run& r : l.mftRuns) c += r.length;
      alloc = clusterBytes(c);
      data = l.mftBytes();
      break;
    }
    case 1:
      alloc = clusterBytes(l.mirrClusters);
      data = uint64_t{l.mirrorRecords()} * l.recordSize;
      break;
    case 2: alloc = data = kLogFileBytes; break;
    case 4:
      alloc = kClusterSize;
      data = kAttrDefBytes;
      break;
    case 6:
      alloc = clusterBytes(l.bitmapClusters);
      data = l.bitmapBytes;
      break;
    case 7: alloc = data = kBootClusters * kClusterSize; break;
    case 10: alloc = data = kUpcaseBytes; break;
    default: break;
  }
}

FileNameInfo systemName(const VolumeLayout& l, uint32_t record, std::u16string_view name, uint32_t parent) {
  FileNameInfo fn;
  // The parent's number doubles as its sequence number. That agrees with sequenceOf for the two
  // parents in use, 5 and 11, but would not for a parent above 15.
  fn.parentRef = fileRef(parent, static_cast<uint16_t>(parent));
  fn.times = l.times;
  sizesOf(l, record, fn.allocatedSize, fn.dataSize);
  fn.attributes = kSystemFlags;
  if (record == kRootRecord || record == kExtendRecord) fn.attributes |= kFaDirectoryIndex;
  // The same records, 9 and 24 to 26, get kRecordViewIndex in writeSystemRecords; the two places
  // have to agree.
  if (record == 9 || record >= 24) fn.attributes |= kFaViewIndex;
  fn.nameSpace = kNsWin32AndDos;
  fn.name = name;
  return fn;
}

// The key is a complete $FILE_NAME value plus a reference to the file it names. The parent's
// reference is inside the value.
IndexKey keyOf(const FileNameInfo& fn, uint32_t record) {
  IndexKey k;
  k.fileRef = fileRef(record, sequenceOf(record));
  k.value.resize(fileNameValueSize(fn.name.size()));
  writeFileName(k.value.data(), fn);
  return k;
}

void addStdInfo(RecordWriter& w, const VolumeLayout& l) {
  writeStdInfo(w.resident(on::kAtStandardInformation, {}, kStdInfoSize), l.times, kSystemFlags, 0);
}
void addName(RecordWriter& w, const FileNameInfo& fn) {
  writeFileName(w.resident(on::kAtFileName, {}, fileNameValueSize(fn.name.size()), true), fn);
}
void addBytes(RecordWriter& w, uint32_t type, std::u16string_view name, std::span<const std::byte> v) {
  std::byte* p = w.resident(type, name, static_cast<uint32_t>(v.size()));
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(p, v.data(), v.size());
}
}  // namespace

std::vector<std::byte> bootSector(const VolumeLayout& l) {
  std::vector<std::byte> b(on::boot::kSize, std::byte{0});
  const uint8_t jump[3] = {0xEB, 0x52, 0x90};
  std::memcpy(b.data(), jump, 3);
  std::memcpy(b.data() + on::boot::kOemId, "NTFS    ", 8);
  putLe<uint16_t>(b.data() + on::boot::kBytesPerSector, kSectorSize);
  putLe<uint8_t>(b.data() + on::boot::kSectorsPerCluster, kClusterSize / kSectorSize);
  putLe<uint8_t>(b.data() + 0x15, 0xF8);         // media descriptor: fixed disk
  putLe<uint16_t>(b.data() + 0x18, 63);          // sectors per track
  putLe<uint16_t>(b.data() + 0x1A, 255);         // heads
  putLe<uint32_t>(b.data() + 0x24, 0x00800080);  // as Windows writes it
  // The image is nrClusters + 1 clusters long. With eight sectors to a cluster, 1000 clusters give
  // a total of 8007, and sector 8007, the last of the image's 8008, holds the backup boot sector.
  putLe<uint64_t>(b.data() + on::boot::kTotalSectors, l.nrClusters * (kClusterSize / kSectorSize) + 7);
  // mftRuns must not be empty here, so the layout has to be settled before the boot sector is
  // built.
  putLe<uint64_t>(b.data() + on::boot::kMftLcn, l.mftRuns.front().lcn);
  putLe<uint64_t>(b.data() + on::boot::kMftMirrLcn, l.mirrLcn);
  // Record size: 1024 is encoded as -10 (2^10 bytes), 4096 as one cluster.
  const int8_t perRecord = l.recordSize >= kClusterSize ? static_cast<int8_t>(l.recordSize / kClusterSize)
                                                        : static_cast<int8_t>(-std::countr_zero(l.recordSize));
  putLe<int8_t>(b.data() + on::boot::kClustersPerRecord, perRecord);
  // An index block is one cluster. The volume writer counts on this when it uses block counts as
  // cluster counts.
  putLe<int8_t>(b.data() + on::boot::kClustersPerIndex, 1);
  putLe<uint64_t>(b.data() + on::boot::kSerialNumber, l.serial);
  putLe<uint16_t>(b.data() + on::boot::kSignature, 0xAA55);
  return b;
}

std::vector<std::byte> attrDefTable() {
  struct Def {
    std::u16string_view name;
    uint32_t type, collation, flags;
    int64_t minSize, maxSize;
  };
  // Flags: 0x02 indexable, 0x40 always resident, 0x80 may be non-resident (logged).
  constexpr std::array<Def, 15> defs = {{
      {u"$STANDARD_INFORMATION", 0x10, 0, 0x40, 0x30, 0x48},
      {u"$ATTRIBUTE_LIST", 0x20, 0, 0x80, 0, -1},
      {u"$FILE_NAME", 0x30, 1, 0x42, 0x44, 0x242},
      {u"$OBJECT_ID", 0x40, 0, 0x40, 0, 0x100},
      {u"$SECURITY_DESCRIPTOR", 0x50, 0, 0x80, 0, -1},
      {u"$VOLUME_NAME", 0x60, 0, 0x40, 2, 0x100},
      {u"$VOLUME_INFORMATION", 0x70, 0, 0x40, 0xC, 0xC},
      {u"$DATA", 0x80, 0, 0, 0, -1},
      {u"$INDEX_ROOT", 0x90, 0, 0x40, 0, -1},
      {u"$INDEX_ALLOCATION", 0xA0, 0, 0x80, 0, -1},
      {u"$BITMAP", 0xB0, 0, 0x80, 0, -1},
      {u"$REPARSE_POINT", 0xC0, 0, 0x80, 0, 0x4000},
      {u"$EA_INFORMATION", 0xD0, 0, 0x40, 8, 8},
      {u"$EA", 0xE0, 0, 0, 0, 0x10000},
      {u"$LOGGED_UTILITY_STREAM", 0x100, 0, 0x80, 0, 0x10000},
  }};
  // Fifteen entries of 160 bytes take 2400 of the 2560 bytes, which leaves one all-zero entry at
  // the end. The zero fill also pads each name up to the type at offset 128.
  std::vector<std::byte> t(kAttrDefBytes, std::byte{0});
  for (size_t i = 0; i < defs.size(); ++i) {
    std::byte* e = t.data() + i * 160;
    std::memcpy(e, defs[i].name.data(), 2 * defs[i].name.size());
    putLe<uint32_t>(e + 128, defs[i].type);
    putLe<uint32_t>(e + 132, 0);  // display rule
    putLe<uint32_t>(e + 136, defs[i].collation);
    putLe<uint32_t>(e + 140, defs[i].flags);
    putLe<int64_t>(e + 144, defs[i].minSize);
    putLe<int64_t>(e + 152, defs[i].maxSize);
  }
  return t;
}

std::vector<std::byte> upcaseData() {
  const auto& t = upcaseTable();
  std::vector<std::byte> d(kUpcaseBytes);
  // Two bytes for each of the 65536 entries fill the 131072 bytes of kUpcaseBytes exactly.
  for (size_t c = 0; c < t.size(); ++c) putLe<uint16_t>(d.data() + 2 * c, t[c]);
  return d;
}

// The keys come in table order; dirKeys sorts them together with the user entries. Their lengths
// depend on the names alone, so a layout without positions gives keys of the right size for
// planning the root's index.
std::vector<IndexKey> rootSystemKeys(const VolumeLayout& l) {
  std::vector<IndexKey> keys;
  for (const SystemFile& f : kRootFiles) keys.push_back(keyOf(systemName(l, f.record, f.name, kRootRecord), f.record));
  keys.push_back(keyOf(systemName(l, kRootRecord, u".", kRootRecord), kRootRecord));
  return keys;
}

void writeSystemRecords(const VolumeLayout& l, std::byte* recs) {
  const uint32_t rs = l.recordSize;
  // Each writer works directly on its record's slot in recs. Attributes are then added in
  // ascending order of type, as NTFS expects them within a record, and finish comes last.
  const auto rec = [&](uint32_t r, uint16_t flags) {
    return RecordWriter(recs + size_t{r} * rs, rs, r, sequenceOf(r), flags);
  };
  // Looks the record up in both tables and adds the name under the matching parent. A record found
  // in neither gets no name.
  const auto named = [&](RecordWriter& w, uint32_t r) {
    for (const SystemFile& f : kRootFiles)
      if (f.record == r) addName(w, systemName(l, r, f.name, kRootRecord));
    for (const SystemFile& f : kExtendFiles)
      if (f.record == r) addName(w, systemName(l, r, f.name, kExtendRecord));
  };
  const uint16_t inUse = on::rec::kFlagInUse;
  // Returns the writer unfinished so that a caller can still add attributes, as $MFT does with its
  // bitmap. The argument of finish is the number of names the record has.
  const auto dataFile = [&](uint32_t r, std::vector<Run> runs, uint64_t size) {
    RecordWriter w = rec(r, inUse);
    addStdInfo(w, l);
    named(w, r);
    w.nonResident(on::kAtData, {}, runs, size, size);
    return w;
  };

  {  // $MFT
    RecordWriter w = dataFile(0, l.mftRuns, l.mftBytes());
    const Run bm{l.mftBitmapLcn, l.mftBitmapClusters};
    w.nonResident(on::kAtBitmap, {}, std::span(&bm, 1), l.mftBitmapBytes, l.mftBitmapBytes);
    w.finish(1);
  }
  dataFile(1, {{l.mirrLcn, l.mirrClusters}}, uint64_t{l.mirrorRecords()} * rs).finish(1);
  dataFile(2, {{l.logLcn, l.logClusters}}, kLogFileBytes).finish(1);
  {  // $Volume: label, version 3.1, clean
    RecordWriter w = rec(3, inUse);
    addStdInfo(w, l);
    named(w, 3);
    addBytes(w, on::kAtVolumeName, {}, std::as_bytes(std::span(kVolumeLabel)));
    std::byte* vi = w.resident(on::kAtVolumeInformation, {}, 12);
    // Only the two version bytes are set, so the rest of the value has to start out as zeros.
    putLe<uint8_t>(vi + 8, 3);
    putLe<uint8_t>(vi + 9, 1);
    w.resident(on::kAtData, {}, 0);
    w.finish(1);
  }
  dataFile(4, {{l.attrDefLcn, 1}}, kAttrDefBytes).finish(1);
  dataFile(6, {{l.bitmapLcn, l.bitmapClusters}}, l.bitmapBytes).finish(1);
  dataFile(7, {{0, kBootClusters}}, kBootClusters * kClusterSize).finish(1);
  {  // $BadClus: an empty $DATA and a sparse $Bad over the whole volume
    RecordWriter w = rec(8, inUse);
    addStdInfo(w, l);
    named(w, 8);
    w.resident(on::kAtData, {}, 0);
    // The run covers the nrClusters clusters that $Bitmap describes, not the partial one after
    // them.
    const Run bad{0, l.nrClusters, true};
    w.nonResident(on::kAtData, u"$Bad", std::span(&bad, 1), l.nrClusters * kClusterSize, 0);
    w.finish(1);
  }
  {  // $Secure: no descriptors; files carry security id 0
    RecordWriter w = rec(9, inUse | kRecordViewIndex);
    addStdInfo(w, l);
    named(w, 9);
    w.resident(on::kAtData, u"$SDS", 0);
    addBytes(w, on::kAtIndexRoot, u"$SDH", emptyViewIndexRoot(kCollateSecurityHash));
    addBytes(w, on::kAtIndexRoot, u"$SII", emptyViewIndexRoot(kCollateUlong));
    w.finish(1);
  }
  dataFile(10, {{l.upcaseLcn, kUpcaseBytes / kClusterSize}}, kUpcaseBytes).finish(1);
  {  // $Extend
    RecordWriter w = rec(kExtendRecord, inUse | on::rec::kFlagDirectory);
    addStdInfo(w, l);
    named(w, kExtendRecord);
    std::vector<IndexKey> keys;
    for (const SystemFile& f : kExtendFiles)
      keys.push_back(keyOf(systemName(l, f.record, f.name, kExtendRecord), f.record));
    // Only the root part of the index is stored. Should more names be added to $Extend, they must
    // still fit there, because no index blocks are written for it.
    const BuiltIndex idx = buildIndex(keys, rs, false);
    addBytes(w, on::kAtIndexRoot, u"$I30", idx.root);
    w.finish(1);
  }
  for (uint32_t r = 12; r < 16; ++r) {  // reserved, in use, no name
    RecordWriter w = rec(r, inUse);
    addStdInfo(w, l);
    w.resident(on::kAtData, {}, 0);
    w.finish(0);
  }
  // The writer's $MFT bitmap leaves the bits of these same eight records clear; change both
  // together.
  for (uint32_t r = 16; r < 24; ++r) rec(r, 0).finish(0);  // formatted, free
  {
    RecordWriter w = rec(24, inUse | kRecordViewIndex | kRecordExtendFile);
    addStdInfo(w, l);
    named(w, 24);
    addBytes(w, on::kAtIndexRoot, u"$O", emptyViewIndexRoot(kCollateSid));
    addBytes(w, on::kAtIndexRoot, u"$Q", emptyViewIndexRoot(kCollateUlong));
    w.finish(1);
  }
  // Records 25 and 26 differ only in their names and the name of their index, $O or $R.
  for (uint32_t r : {25u, 26u}) {
    RecordWriter w = rec(r, inUse | kRecordViewIndex | kRecordExtendFile);
    addStdInfo(w, l);
    named(w, r);
    addBytes(w, on::kAtIndexRoot, r == 25 ? u"$O" : u"$R", emptyViewIndexRoot(kCollateUlongs));
    w.finish(1);
  }
}

}  // namespace zv::genvolume
