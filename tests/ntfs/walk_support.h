// Shared pieces of the record-analysis tests: a catalogue slot to walk records
// into, a volume that serves clusters from memory, and captures of the debug log
// and of the trace and result files.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/store.h"
#include "kvlib/debuglog.h"
#include "kvlib/text.h"
#include "kvlib/trace.h"
#include "ntfs/ondisk.h"
#include "ntfs/walker.h"
#include "volume/record_reader.h"
#include "support/log_capture.h"
#include "support/record_builder.h"
#include "support/test_files.h"

namespace zvtest {

// A volume whose clusters are held in memory; only readSectors is served.
class MemoryClusters : public zv::Volume {
 public:
  explicit MemoryClusters(size_t bytes) : data(bytes) {}
  bool isMounted(kv::OsError&) override { return true; }
  bool getVolumeData(zv::NtfsVolumeData&, kv::OsError&) override { return false; }
  bool fetchFileRecord(uint32_t, std::span<std::byte>, kv::OsError&) override { return false; }
  bool readSectors(uint64_t offset, void* buffer, uint32_t len) override {
    ++reads;
    bytesRead += len;
    if (offset > data.size() || data.size() - offset < len) return false;
    std::memcpy(buffer, data.data() + offset, len);
    return true;
  }
  bool getDeviceProductID(std::string&) override { return false; }
  bool getDeviceIsSSD(bool& out) override { return out = false; }
  int64_t diskNumber() const override { return -1; }

  ByteVec data;
  int reads = 0;
  uint64_t bytesRead = 0;
};

// One catalogue slot with its entry table and arena, released at the end.
struct TestSlot {
  explicit TestSlot(uint32_t count = 128, uint32_t bytesPerCluster = 4096) {
    slot.volumeName = "test.img";
    slot.entryCount = count;
    slot.entries = zv::allocEntries(count);
    slot.arena = std::make_unique<kv::allocfixeddata>();
    slot.ntfsData.BytesPerCluster = bytesPerCluster;
    slot.ntfsData.BytesPerFileRecordSegment = 1024;
  }
  ~TestSlot() { zv::freeMFT1(slot); }

  // What the record reader does before the walk: the base-record reference and the
  // directory flag come from the header.
  zv::MftEntry& walk(const ByteVec& record, uint32_t number, zv::Volume* volume = nullptr) {
    if (number >= slot.entryCount) throw std::out_of_range("record number outside the test slot");
    zv::MftEntry& e = slot.entries[number];
    const uint32_t base = uint32_t(zv::ntfs::readLe<uint64_t>(record, zv::ntfs::rec::kBaseRecord));
    e.baseRecord = base == 0 ? -1 : int32_t(base);
    const bool dir = zv::ntfs::readLe<uint16_t>(record, zv::ntfs::rec::kFlags) & zv::ntfs::rec::kFlagDirectory;
    zv::AnalyzeMFTAttribute(slot, volume, record, false, number, &e, slot.arena.get(), dir);
    return e;
  }
  zv::MftEntry& operator[](uint32_t n) { return slot.entries[n]; }

  zv::VolumeInfo slot;
};

inline std::string u8(const char16_t* s) { return s ? kv::toUtf8(s) : std::string("(none)"); }

// Runs of a stored list as (lcn, length) pairs, without the end element.
inline std::vector<std::pair<uint32_t, uint32_t>> runsOf(const zv::ClusterRun* r) {
  std::vector<std::pair<uint32_t, uint32_t>> v;
  if (r)
    for (; r->lcn != zv::kRunEnd; ++r) v.emplace_back(r->lcn, r->length);
  return v;
}

// Opens the trace and result files in the test folder while alive.
class TraceCapture {
 public:
  explicit TraceCapture(const std::string& name) {
    tracePath = testTmp() + "/" + name + "-trace.txt";
    resultPath = testTmp() + "/" + name + "-result.txt";
    kv::traceFile = std::fopen(tracePath.c_str(), "w");
    kv::resultFile = std::fopen(resultPath.c_str(), "w");
  }
  ~TraceCapture() { close(); }
  void close() {
    if (kv::traceFile) std::fclose(kv::traceFile);
    if (kv::resultFile) std::fclose(kv::resultFile);
    kv::traceFile = kv::resultFile = nullptr;
  }
  std::string trace() {
    close();
    return readWholeFile(tracePath);
  }
  std::string result() {
    close();
    return readWholeFile(resultPath);
  }
  std::string tracePath, resultPath;
};

}  // namespace zvtest
