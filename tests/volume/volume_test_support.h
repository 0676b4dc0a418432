// Shared pieces of the volume-access tests: a debug-log capture, record-buffer
// reading, and a small healthy NTFS image.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvlib/debuglog.h"
#include "support/log_capture.h"
#include "support/ntfs_image.h"
#include "volume/volume_access.h"

namespace zvtest {

using LogLines = LogCapture;

// A fetched record buffer: which record came back, its length and bytes.
struct Fetched {
  bool ok = false;
  uint64_t number = 0;
  uint32_t length = 0;
  std::vector<std::byte> record;
  kv::OsError error;
};

inline Fetched fetch(zv::Volume& v, uint32_t n, uint32_t recordSize) {
  std::vector<std::byte> buffer(zv::recordBufferSize(recordSize));
  Fetched f;
  f.ok = v.fetchFileRecord(n, buffer, f.error);
  if (f.ok) {
    std::memcpy(&f.number, buffer.data() + zv::kRecordBufferRefOffset, 8);
    std::memcpy(&f.length, buffer.data() + zv::kRecordBufferLengthOffset, 4);
    f.record.assign(buffer.begin() + zv::kRecordBufferHeaderSize,
                    buffer.begin() + zv::kRecordBufferHeaderSize + recordSize);
  }
  return f;
}

inline std::unique_ptr<zv::Volume> openBytes(ByteVec bytes) {
  kv::OsError error;
  std::shared_ptr<zv::ByteSource> src = zv::memorySource(std::move(bytes));
  return zv::openVolumeOn(src, error);
}

// A 64-cluster volume with 4096-byte clusters: $MFT of 64 records at cluster 16.
inline NtfsImageSpec smallSpec() {
  NtfsImageSpec s;
  s.totalClusters = 64;
  s.mftRuns = {{16, 16}};
  s.records = 64;
  s.bitmapLcn = 8;
  return s;
}

// A record of the image's size with a name, so records differ from each other.
inline RecordBuilder fileRecord(uint32_t n, uint32_t size = 1024) {
  RecordBuilder r(n, size);
  r.resident(0x10, standardInformation(0x01D0000000000000ull + n));
  r.resident(0x30, fileNameValue(5, u"file" + std::u16string(1, char16_t(u'A' + n % 26)), 1));
  return r;
}

}  // namespace zvtest
