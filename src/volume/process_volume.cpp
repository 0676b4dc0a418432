#include "volume/process_volume.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/format.h"
#include "kvlib/msgbox.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"
#include "kvlib/ticks.h"
#include "kvlib/trace.h"
#include "ntfs/decoders.h"
#include "volume/pipeline.h"
#include "volume/record_reader.h"
#include "volume/volume_access.h"

namespace zv {

namespace {

// The format needs exactly two %llu conversions, for the figures of argument 0 and argument 1 in
// that order. The shift by 20 divides by 1048576, so the texts can say MB.
void logMemory(const char* format) {
  ZV_DLOG(format, static_cast<unsigned long long>(kv::getUsedMemorySize64(0) >> 20),
          static_cast<unsigned long long>(kv::getUsedMemorySize64(1) >> 20));
}

void logGeometry(const NtfsVolumeData& d) {
  using ll = long long;
  ZV_DLOG("NTFS info\n");
  ZV_DLOG("VolumeSerialNumber=%llX\n", static_cast<unsigned long long>(d.VolumeSerialNumber));
  ZV_DLOG("NumberSectors=%lld\n", ll(d.NumberSectors));
  ZV_DLOG("TotalClusters=%lld\n", ll(d.TotalClusters));
  ZV_DLOG("FreeClusters=%lld\n", ll(d.FreeClusters));
  ZV_DLOG("TotalReserved=%lld\n", ll(d.TotalReserved));
  ZV_DLOG("BytesPerSector=%d\n", int(d.BytesPerSector));
  ZV_DLOG("BytesPerCluster=%d\n", int(d.BytesPerCluster));
  ZV_DLOG("BytesPerFileRecordSegment=%d\n", int(d.BytesPerFileRecordSegment));
  ZV_DLOG("ClustersPerFileRecordSegment=%d\n", int(d.ClustersPerFileRecordSegment));
  ZV_DLOG("MftValidDataLength=%lld\n", ll(d.MftValidDataLength));
  ZV_DLOG("MftStartLcn=%lld\n", ll(d.MftStartLcn));
  ZV_DLOG("Mft2StartLcn=%lld\n", ll(d.Mft2StartLcn));
  ZV_DLOG("MftZoneStart=%lld\n", ll(d.MftZoneStart));
  ZV_DLOG("MftZoneEnd=%lld\n", ll(d.MftZoneEnd));
}

}  // namespace

bool ProcessVolume(VolumeInfo& slot, const LoadOptions& options) {
  ZV_PROFILE("ProcessVolume");
  slot.maxLcn = 0;
  ZV_DLOG("open volume %s,%s", slot.volumeName, slot.devicePath);

  kv::OsError error;
  std::unique_ptr<Volume> volume = openVolume(slot.devicePath, error);
  if (!volume) {
    // A stop while the open waited (for a polkit password) is no failure to show.
    if (!stopRequested.load()) options.sinks.reportFailure(slot, {LoadFailure::Kind::CannotOpenVolume, error});
    return false;
  }
  return ProcessVolumeOn(slot, std::move(volume), options);
}

namespace {

// The checks and the geometry: the slot's ntfsData, maxLcn and entryCount, and the
// records that cannot be reached (told once, up front). False after a failure
// (reported).
bool readGeometry(VolumeInfo& slot, Volume& volume, const LoadOptions& options) {
  kv::OsError error;
  if (options.parallelLoad) {
    bool ssd = false;
    if (volume.getDeviceIsSSD(ssd) && ssd) slot.unitNumber = -1;
  }
  if (!volume.isMounted(error)) {
    ZV_DLOG("%s is not mounted", slot.volumeName);
    options.sinks.reportFailure(slot, {LoadFailure::Kind::NotMounted, error});
    return false;
  }
  NtfsVolumeData geometry{};
  if (!volume.getVolumeData(geometry, error)) {
    options.sinks.reportFailure(slot, {LoadFailure::Kind::CannotGetGeometry, error});
    return false;
  }
  logGeometry(geometry);
  slot.unreadRecords = 0;
  if (const UnreachableRecords lost = volume.unreachableRecords(); lost.count) {
    // Told once, up front; the load goes on with the records that can be reached.
    slot.unreadRecords = uint32_t(std::min<uint64_t>(lost.count, UINT32_MAX));
    options.sinks.reportFailure(slot, {LoadFailure::Kind::RecordUnreadable, kv::OsError::because(lost.text)});
  }
  slot.ntfsData = geometry;
  if (kv::traceFile) dumpfo(reinterpret_cast<const std::byte*>(&slot.ntfsData), sizeof(slot.ntfsData));
  slot.maxLcn = geometry.TotalClusters;
  ZV_DLOG("maxlcn=%lld", static_cast<long long>(slot.maxLcn));

  if (geometry.TotalClusters > kMaxClusters) {
    options.sinks.reportFailure(slot, {LoadFailure::Kind::TooManyClusters, {}, uint64_t(geometry.TotalClusters)});
    return false;
  }

  const uint64_t validLength = uint64_t(geometry.MftValidDataLength);
  // The volume bounds the length by what its device holds and by 32-bit record
  // numbers; the count is clamped all the same, never cut.
  slot.entryCount = uint32_t(std::min<uint64_t>(validLength / geometry.BytesPerFileRecordSegment, UINT32_MAX));
  kv::tracePrintf("maxMFT=%d 0x%x\n", int32_t(slot.entryCount), slot.entryCount);
  ZV_DLOG("maxmftbyte=%llu / %u\n", static_cast<unsigned long long>(validLength), geometry.BytesPerFileRecordSegment);
  ZV_DLOG("maxmft=%d\n", int32_t(slot.entryCount));
  kv::tracePrintf("------------------------\n");
  return true;
}

// The batch run: record options.singleRecord (or the highest in use below it)
// fetched and dumped. False when it could not be fetched (reported).
bool dumpSingleRecord(VolumeInfo& slot, Volume& volume, const LoadOptions& options) {
  // The record asked for lies past what the volume could reach (the message
  // naming them was shown): a lower one would be no answer.
  if (slot.unreadRecords && uint64_t(options.singleRecord) >= slot.entryCount) return false;
  std::vector<std::byte> buffer(recordBufferSize(slot.ntfsData.BytesPerFileRecordSegment));
  // A record that cannot be fetched fails the run (the message was shown), so
  // a script sees the failure in the exit status.
  LoadFailure failure{};
  const int64_t got = readMFTOnly(volume, uint32_t(options.singleRecord), slot.ntfsData, buffer, failure);
  if (got < 0) {
    options.sinks.reportFailure(slot, failure);
    return false;
  }
  if (uint64_t(got) < slot.entryCount) {
    slot.dumpedRecord = got;
    readMFT(buffer.data(), uint32_t(got), &volume, true, slot);
  }
  return true;
}

// Every record: the entry table, then the pipeline's workers. False when the
// table cannot be allocated (reported).
bool readAllRecords(VolumeInfo& slot, Volume& volume, const LoadOptions& options) {
  ZV_DLOG("mainthread=%x ", logThreadId());
  logMemory("ProcessVol3 memory=%lluMB peak=%lluMB ");
  // With the records not in use, one entry more: the folder of the deleted
  // records whose parent is gone, numbered as the records of $MFT are counted.
  const bool deleted = options.readDeleted && slot.entryCount < UINT32_MAX;
  slot.entries = allocEntries(slot.entryCount + (deleted ? 1 : 0));
  if (!slot.entries) {
    options.sinks.reportFailure(slot, {LoadFailure::Kind::NoMemory, {}, uint64_t(slot.entryCount) * sizeof(MftEntry)});
    return false;
  }
  if (deleted) {
    slot.sequences.reset(new (std::nothrow) uint16_t[size_t(slot.entryCount) + 1]());
    if (!slot.sequences) {
      options.sinks.reportFailure(slot, {LoadFailure::Kind::NoMemory, {}, uint64_t(slot.entryCount) * 2});
      return false;
    }
  }
  ZV_DLOG("mem=%d ", int32_t(uint64_t(slot.entryCount) * sizeof(MftEntry)));
  logMemory("ProcessVol4 memory=%lluMB peak=%lluMB ");
  PipelineState state;
  state.processedCount = 0;
  const uint64_t start = kv::GetTickCount2();
  state.checkThreshold = std::max<uint32_t>(slot.entryCount / 100, 10);
  ZV_DLOG("checkThreshold=%d ", int32_t(state.checkThreshold));
  state.readPosition = slot.entryCount;
  state.processPosition = slot.entryCount;
  state.lastPercent = -1;
  state.workers = analysisWorkers(slot.entryCount);
  state.sinks = options.sinks;
  ZV_DLOG("mainthread=%x ", logThreadId());
  if (slot.entryCount > 0) runPipeline(slot, volume, state, options);
  if (slot.sequences && slot.entryCount > kRootRecord) slot.orphanFolder = slot.entryCount++;
  logMemory("ProcessVol5 memory=%lluMB peak=%lluMB ");
  ZV_DLOG("総処理=%f 秒 ", double(kv::GetTickCount2() - start) / kv::kTicksPerSecond);
  const bool stopped = stopRequested.load();
  ZV_DLOG(" x1 ");
  if (!stopped) ZV_DLOG(" xa ");
  return true;
}

}  // namespace

bool ProcessVolumeOn(VolumeInfo& slot, std::unique_ptr<Volume> volume, const LoadOptions& options) {
  if (!readGeometry(slot, *volume, options)) return false;
  bool fetched = true;
  if (options.singleRecord != -1) {
    fetched = dumpSingleRecord(slot, *volume, options);
  } else if (!readAllRecords(slot, *volume, options)) {
    return false;
  }
  logMemory("ProcessVol6 memory=%lluMB peak=%lluMB ");
  ZV_DLOG(" x5 ");
  volume.reset();
  ZV_DLOG(" end ");
  return fetched && !stopRequested.load();
}

}  // namespace zv
