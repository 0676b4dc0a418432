// Records read in chunks (the pipeline's workers) against the record-by-record
// fetch: the same records, with the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "volume_test_support.h"

namespace {

using namespace zvtest;

struct Got {
  uint32_t number;
  std::vector<std::byte> record;
  bool operator==(const Got&) const = default;
};

std::unique_ptr<zv::Volume> openImage(const std::string& path, zv::NtfsVolumeData& d) {
  kv::OsError error;
  auto v = zv::openVolume(path, error);
  if (!v || !v->getVolumeData(d, error)) return nullptr;
  return v;
}

// Every record fetchFileRecord returns, from the top down.
std::vector<Got> byFetch(const std::string& path) {
  zv::NtfsVolumeData d{};
  auto v = openImage(path, d);
  const uint32_t size = d.BytesPerFileRecordSegment;
  std::vector<Got> out;
  for (int64_t c = d.MftValidDataLength / size - 1; c >= 0;) {
    const Fetched f = fetch(*v, uint32_t(c), size);
    if (!f.ok) break;
    out.push_back({uint32_t(f.number), f.record});
    c = int64_t(f.number) - 1;
  }
  return out;
}

// The same read as the workers read it: chunks of `chunk` records from the top
// (the first one `offset` records short), each read in one piece from its highest
// to its lowest record in the bitmap.
std::vector<Got> byChunks(const std::string& path, uint32_t chunk, uint32_t offset) {
  zv::NtfsVolumeData d{};
  auto v = openImage(path, d);
  const uint32_t size = d.BytesPerFileRecordSegment;
  std::vector<std::byte> room(size_t(chunk) * size);
  std::vector<Got> out;
  int64_t top = d.MftValidDataLength / size - 1;
  for (uint32_t length = chunk - offset; top >= 0; top -= length, length = chunk) {
    const uint32_t bottom = uint32_t(std::max<int64_t>(0, top - length + 1));
    int64_t high = -1, low = -1;
    for (int64_t c = top; c >= bottom; --c)
      if (v->chunkReader()->recordInBitmap(uint32_t(c))) {
        if (high < 0) high = c;
        low = c;
      }
    if (high < 0) continue;
    // In pieces of a few runs, from the top down.
    for (uint32_t next = uint32_t(high), got = 0;; next = got - 1) {
      kv::OsError error;
      EXPECT_TRUE(v->chunkReader()->readRecords(uint32_t(low), next, room, got, error)) << error.text();
      EXPECT_LE(got, next);
      if (got <= low || got > next) break;
    }
    for (int64_t c = high; c >= low; --c) {
      std::byte* r = room.data() + size_t(c - low) * size;
      if (v->chunkReader()->recordInBitmap(uint32_t(c)) && !v->chunkReader()->checkRecord(uint32_t(c), {r, size}))
        out.push_back({uint32_t(c), std::vector<std::byte>(r, r + size)});
    }
  }
  return out;
}

TEST(RecordChunks, GiveTheRecordsAndBytesOfTheFetch) {
  std::vector<std::string> images;
  for (const std::string& name : fixtureNames()) images.push_back(fixtureImage(name));
  images.push_back(sharedImage("charlie/charlie.dd.bz2"));  // in use and free all over
  size_t compared = 0;
  for (const std::string& image : images) {
    if (image.empty()) continue;
    SCOPED_TRACE(image);
    const std::vector<Got> want = byFetch(image);
    ASSERT_GT(want.size(), 16u);
    // fragmented-mft has 512-byte clusters and extents of odd lengths: records
    // straddle extents, and chunks begin and end inside extents and between them.
    for (const auto& [chunk, offset] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {3, 1}, {64, 17}, {256, 0}})
      EXPECT_TRUE(byChunks(image, chunk, offset) == want) << chunk << " " << offset;
    ++compared;
  }
  EXPECT_GE(compared, 4u);
}

TEST(RecordChunks, DamageIsNamedAndLoggedAsTheFetchLogsIt) {
  NtfsImageSpec s = smallSpec();
  NtfsImage image(s);
  for (uint32_t n = 24; n < 64; ++n) image.setRecord(n, fileRecord(n));
  ByteVec bytes = image.build();
  bytes[image.recordOffset(40) + 510] ^= std::byte{0xFF};  // a sector end that does not match
  auto v = openBytes(bytes);
  zv::NtfsVolumeData d{};
  kv::OsError error;
  ASSERT_TRUE(v->getVolumeData(d, error));
  std::vector<std::byte> room(size_t(d.BytesPerFileRecordSegment) * 64);
  uint32_t got = 0;
  ASSERT_TRUE(v->chunkReader()->readRecords(0, 63, room, got, error));
  ASSERT_EQ(got, 0u);
  auto record = [&](uint32_t n) { return std::span<std::byte>(room.data() + size_t(n) * 1024, 1024); };
  EXPECT_EQ(v->chunkReader()->checkRecord(41, record(41)), nullptr);
  const char* why = v->chunkReader()->checkRecord(40, record(40));
  ASSERT_NE(why, nullptr);
  EXPECT_STRNE(why, "");
  LogLines log;
  v->chunkReader()->logDamagedRecord(40, why);
  EXPECT_EQ(log.count(std::string("record 40 skipped: ") + why), 1u);
  // Past $MFT: nothing is read.
  EXPECT_FALSE(v->chunkReader()->readRecords(60, 64, room, got, error));
}

}  // namespace
