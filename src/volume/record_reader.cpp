/*
 * Fetches a single MFT record into a buffer, and turns a record into trace output and, where the
 * slot has an entry table, a catalogue entry. readMFT takes a record behind the fetch buffer's
 * header, readMFTRecord a bare one; both clip it to the volume's record size and meet in
 * analyseRecord, which checks the length, picks the entry and hands over to AnalyzeMFTAttribute
 * for the walk. The slot's geometry must be set before either is called: with a record size of 0
 * the record is clipped to nothing and turned away as too short.
 */
#include "volume/record_reader.h"

#include <algorithm>
#include <optional>
#include <cstring>

#include "kvlib/debuglog.h"
#include "kvlib/msgbox.h"
#include "kvlib/profiler.h"
#include "kvlib/trace.h"
#include "ntfs/decoders.h"
#include "ntfs/ondisk.h"
#include "catalogue/entry_recorder.h"
#include "ntfs/walk_trace.h"
#include "ntfs/walker.h"

namespace zv {

using ntfs::readLe;

int64_t readMFTOnly(Volume& volume, uint32_t number, const NtfsVolumeData& geometry, std::span<std::byte> out,
                    LoadFailure& failure) {
  ZV_PROFILE("readMFTOnly");
  const size_t size = recordBufferSize(geometry.BytesPerFileRecordSegment);
  // Checked first, because both the number stored below and the fetch write into this buffer.
  if (out.size() < size) {
    failure = {LoadFailure::Kind::Unexpected, kv::OsError::because("record buffer too small")};
    return -1;
  }
  std::byte* buffer = out.data();
  kv::OsError error;
  // Set before the fetch: a volume that does not name the record it failed on
  // leaves the asked one.
  const uint64_t asked = number;
  std::memcpy(buffer + kRecordBufferRefOffset, &asked, 8);
  if (!volume.fetchFileRecord(number, {buffer, size}, error)) {
    kv::tracePrintf("error=%d ", error.code);
    kv::tracePrintf("index=%d, %llu\n", int32_t(number), static_cast<unsigned long long>(number));
    // The buffer's header carries the record number in both directions, so after a failure it
    // tells which record the fetch stopped on.
    const uint64_t failedOn = readLe<uint64_t>(ntfs::Bytes(buffer, size), kRecordBufferRefOffset);
    failure = {LoadFailure::Kind::RecordUnreadable, error, failedOn};
    return -1;
  }
  ntfs::Bytes b(buffer, size);
  const uint64_t got = readLe<uint64_t>(b, kRecordBufferRefOffset);
  if (got > number && kv::traceFile) {
    kv::tracePrintf("error: %d -> %d\n", int32_t(number), int32_t(got));
    dumpfo(buffer + kRecordBufferHeaderSize, std::min<size_t>(1024, size - kRecordBufferHeaderSize));
  }
  // Cut to 32 bits and widened again, the number cannot be negative, which leaves -1 free to mean
  // failure: 0xFFFFFFFF comes back as 4294967295.
  return uint32_t(got);
}

namespace {

// Does not check the record's length itself, so it has to run after the check in analyseRecord.
void dumpRecordHeader(ntfs::Bytes rec) {
  using namespace ntfs::rec;
  const uint64_t base = readLe<uint64_t>(rec, kBaseRecord);
  const uint32_t inUse = readLe<uint32_t>(rec, kBytesInUse);
  const uint32_t allocated = readLe<uint32_t>(rec, kBytesAllocated);
  const uint32_t recordNumber = readLe<uint32_t>(rec, kRecordNumber);
  kv::tracePrintf("SequenceNumber      0x%x\n", readLe<uint16_t>(rec, kSequence));
  kv::tracePrintf("LinkCount           0x%x\n", readLe<uint16_t>(rec, kLinkCount));
  kv::tracePrintf("AttributeOffset     0x%x\n", readLe<uint16_t>(rec, kAttrOffset));
  kv::tracePrintf("Flags               0x%x\n", readLe<uint16_t>(rec, kFlags));
  kv::tracePrintf("BytesInUse          0x%x %u\n", inUse, inUse);
  kv::tracePrintf("BytesAllocated      0x%x %u\n", allocated, allocated);
  kv::tracePrintf("BaseFileRecord      0x%llx %llu\n", static_cast<unsigned long long>(base),
                  static_cast<unsigned long long>(ntfs::fileRefRecord(base)));
  kv::tracePrintf("NextAttributeNumber 0x%x\n", readLe<uint16_t>(rec, kNextAttrId));
  kv::tracePrintf("Pading              0x%x\n", readLe<uint16_t>(rec, kPadding));
  kv::tracePrintf("MFTRecordNumber     0x%x %u\n", recordNumber, recordNumber);
  kv::tracePrintf("UpdateSeqNum        0x%x\n", readLe<uint16_t>(rec, kUpdateSeqNum));
}

// Reads the clusters of a non-resident attribute list from the volume.
class VolumeClusterReader final : public ClusterReader {
 public:
  explicit VolumeClusterReader(Volume& volume) : volume_(volume) {}
  bool read(uint64_t offset, void* buffer, uint32_t len) override { return volume_.readSectors(offset, buffer, len); }

 private:
  // Borrowed, not owned: the volume must outlive the reader.
  Volume& volume_;
};

}  // namespace

void AnalyzeMFTAttribute(VolumeInfo& slot, Volume* volume, std::span<const std::byte> record, bool dump,
                         uint32_t recordNumber, MftEntry* entry, kv::allocfixeddata* arena, bool isDirectory) {
  // Scratch arrays of the walks of this thread: they keep their room, so a load
  // allocates them once.
  static thread_local WalkScratch scratch;
  // One set for each thread, so workers analysing records at the same time do not share them; a
  // nested call on the same thread would get the same arrays.
  static thread_local std::vector<AttrListRef> refs;
  static thread_local std::vector<MftEntry> subs;
  // Declared at function level because in.lists keeps a bare pointer to it for the whole walk;
  // with a null volume it stays empty and the walk gets no reader.
  std::optional<VolumeClusterReader> reader;
  if (volume) reader.emplace(*volume);
  WalkInput in;
  in.record = record;
  in.recordNumber = recordNumber;
  in.isDirectory = isDirectory;
  in.dump = dump;
  in.bytesPerCluster = slot.bytesPerCluster();
  in.lists = reader ? &*reader : nullptr;
  TracePrinter printer(dump);
  std::optional<EntryRecorder> recorder;
  if (entry) recorder.emplace(*entry, recordNumber, arena, refs, subs);
  walkAttributes(in, tracePrinterIfOpen(printer), recorder ? &*recorder : nullptr, scratch);
  // Must follow the walk, which feeds the recorder attribute by attribute.
  if (recorder) recorder->finish();
}

namespace {

void analyseRecord(const std::byte* buffer, ntfs::Bytes rec, uint32_t number, Volume* volume, bool dump,
                   VolumeInfo& slot, kv::allocfixeddata* arena) {
  const uint32_t length = uint32_t(rec.size());
  kv::resultPrintf("■■■ request %d ■■■\n", int32_t(number));
  kv::tracePrintf("■■■ request %d ■■■\n", int32_t(number));
  // Comes before the first field is read. A record turned away here has its request line written,
  // but its entry, baseRecord included, stays as it was.
  if (rec.size() < ntfs::rec::kHeaderSize + 2) {
    ZV_DLOG("%u: record too short for its header (%u bytes)", number, length);
    return;
  }
  if (dump) {
    dumpRecordHeader(rec);
    if (buffer) dumpfo(buffer, kRecordBufferHeaderSize);
    dumpfo(rec.data(), rec.size());
  } else {
    const uint16_t links = readLe<uint16_t>(rec, ntfs::rec::kLinkCount);
    if (links != 1) kv::tracePrintf("LinkCount           0x%x\n", links);
  }
  MftEntry* entry = nullptr;
  // Without an entry table, or with a number past its end, entry stays null and the walk only
  // traces.
  if (slot.entries && number < slot.entryCount) {
    entry = &slot.entries[number];
    // An extension record of $MFT itself names base record 0, so "no base" is a
    // whole reference of 0, not a record number of 0.
    const uint64_t base = readLe<uint64_t>(rec, ntfs::rec::kBaseRecord);
    // The cast keeps the low 32 bits and drops the sequence number in the top 16:
    // 0x0003000000000005 gives 5, and 0x0001000000000000 gives 0, an extension of $MFT, while a
    // reference of 0 gives the mark.
    entry->baseRecord = base == 0 ? kBaseRecordMark : int32_t(uint32_t(base));
  }
  const bool isDirectory = (readLe<uint16_t>(rec, ntfs::rec::kFlags) & ntfs::rec::kFlagDirectory) != 0;
  AnalyzeMFTAttribute(slot, volume, rec, dump, number, entry, arena ? arena : slot.arena.get(), isDirectory);
}

}  // namespace

void readMFT(const std::byte* buffer, uint32_t number, Volume* volume, bool dump, VolumeInfo& slot,
             kv::allocfixeddata* arena) {
  ZV_PROFILE("readMFT");
  if (!buffer) return;
  const uint32_t recordSize = slot.ntfsData.BytesPerFileRecordSegment;
  // The fetch layer writes the record's length; never trust more than the buffer.
  uint32_t length = readLe<uint32_t>(ntfs::Bytes(buffer, kRecordBufferHeaderSize), kRecordBufferLengthOffset);
  if (length > recordSize) length = recordSize;
  analyseRecord(buffer, ntfs::Bytes(buffer + kRecordBufferHeaderSize, length), number, volume, dump, slot, arena);
}

void readMFTRecord(std::span<const std::byte> record, uint32_t number, Volume* volume, bool dump, VolumeInfo& slot,
                   kv::allocfixeddata* arena) {
  ZV_PROFILE("readMFT");
  // The null buffer tells analyseRecord that there is no fetch header to dump. A span longer than
  // one record is cut, so 4096 bytes with 1024-byte records leave the first 1024.
  analyseRecord(nullptr, record.first(std::min<size_t>(record.size(), slot.ntfsData.BytesPerFileRecordSegment)), number,
                volume, dump, slot, arena);
}

}  // namespace zv
