// Records read in runs (the pipeline's read section) against the record-by-record
// fetch: the same records, the same bytes, the same failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "volume/record_reader.h"
#include "volume_test_support.h"

namespace {

using namespace zvtest;

struct Got {
  int64_t number;
  std::vector<std::byte> record;
  bool operator==(const Got&) const = default;
};

std::unique_ptr<zv::Volume> openImage(const std::string& path, zv::NtfsVolumeData& d) {
  kv::OsError error;
  auto v = zv::openVolume(path, error);
  if (!v || !v->getVolumeData(d, error)) return nullptr;
  return v;
}

// The records the read section gets from the top down, walked as it walks: the
// next request is one below the record that came back.
template <class Fetch>
std::vector<Got> walk(uint32_t count, Fetch&& fetch) {
  std::vector<Got> out;
  for (int64_t c = int64_t(count) - 1; c >= 0;) {
    Got g = fetch(uint32_t(c));
    out.push_back(g);
    c = (g.number < 0 ? c : g.number) - 1;
  }
  return out;
}

std::vector<Got> byFetch(const std::string& path) {
  zv::NtfsVolumeData d{};
  auto v = openImage(path, d);
  const uint32_t size = d.BytesPerFileRecordSegment;
  return walk(uint32_t(d.MftValidDataLength / size), [&](uint32_t c) {
    const Fetched f = fetch(*v, c, size);
    return f.ok ? Got{int64_t(f.number), f.record} : Got{-1, {}};
  });
}

// Straddling records: runs whose room holds `roomRecords` records at most.
std::vector<Got> byRuns(const std::string& path, uint32_t roomRecords) {
  zv::NtfsVolumeData d{};
  auto v = openImage(path, d);
  const uint32_t size = d.BytesPerFileRecordSegment;
  std::vector<std::byte> room(size_t(roomRecords) * size);
  uint32_t low = 1, high = 0;
  return walk(uint32_t(d.MftValidDataLength / size), [&](uint32_t c) -> Got {
    for (;;) {
      if (c < low || c > high) {
        if (!v->readRecordRun(c, room, low, high)) return {-1, {}};
        EXPECT_LE(high, c);
        EXPECT_LE(uint64_t(high - low + 1) * size, room.size());
        c = high;
      }
      for (;; --c) {
        std::byte* r = room.data() + size_t(c - low) * size;
        if (v->acceptRunRecord(c, {r, size})) return {c, std::vector<std::byte>(r, r + size)};
        if (c == low) break;
      }
      if (c == 0) return {-1, {}};
      --c;
      low = 1, high = 0;
    }
  });
}

// A run read from every record number down: its highest and lowest records are
// the ones fetchFileRecord gives for those numbers (or both reject them). Returns
// the numbers where they differ.
std::vector<uint32_t> runsFromEveryNumber(const std::string& path, uint32_t roomRecords) {
  zv::NtfsVolumeData d{};
  auto v = openImage(path, d);
  auto fetchVolume = openImage(path, d);
  const uint32_t size = d.BytesPerFileRecordSegment;
  std::vector<std::byte> room(size_t(roomRecords) * size);
  std::vector<uint32_t> wrong;
  for (uint32_t c = uint32_t(d.MftValidDataLength / size); c-- > 0;) {
    uint32_t low = 0, high = 0;
    if (!v->readRecordRun(c, room, low, high)) continue;
    // The fix-ups are applied once: a run of one record is looked at once.
    for (uint32_t n : low == high ? std::vector<uint32_t>{high} : std::vector<uint32_t>{high, low}) {
      std::byte* r = room.data() + size_t(n - low) * size;
      const bool accepted = v->acceptRunRecord(n, {r, size});
      const Fetched f = fetch(*fetchVolume, n, size);
      const bool same = f.ok && f.number == n ? accepted && std::memcmp(r, f.record.data(), size) == 0 : !accepted;
      if (!same) wrong.push_back(c);
    }
  }
  return wrong;
}

// The pipeline's fetcher, with every piece of its run room let go at once, or
// never (each fetch past the first pieces then falls back to readMFTOnly).
std::vector<Got> byFetcher(const std::string& path, uint32_t released) {
  zv::NtfsVolumeData d{};
  auto v = openImage(path, d);
  const uint32_t size = d.BytesPerFileRecordSegment;
  const uint32_t count = uint32_t(d.MftValidDataLength / size);
  zv::RecordTable table(count, size);
  EXPECT_GT(table.runSlots(), 0u);
  std::atomic<uint32_t> let{released};
  zv::RunFetcher fetcher(*v, d, table, let);
  return walk(count, [&](uint32_t c) -> Got {
    zv::LoadFailure failure{};
    const int64_t r = fetcher.fetch(c, failure);
    if (r < 0) return {-1, {}};
    std::byte* b = table.take(uint32_t(r));
    Got g{r, {}};
    if (table.inRunRoom(b)) g.record.assign(b, b + size);
    else g.record.assign(b + zv::kRecordBufferHeaderSize, b + zv::kRecordBufferHeaderSize + size);
    table.giveBack(b);
    return g;
  });
}

TEST(RecordRuns, GiveTheRecordsAndBytesOfTheFetch) {
  std::vector<std::string> images;
  for (const std::string& name : fixtureNames()) images.push_back(fixtureImage(name));
  images.push_back(sharedImage("charlie/charlie.dd.bz2"));  // in use and free all over
  size_t compared = 0;
  for (const std::string& image : images) {
    if (image.empty()) continue;
    SCOPED_TRACE(image);
    const std::vector<Got> want = byFetch(image);
    ASSERT_FALSE(want.empty());
    // fragmented-mft has 512-byte clusters and extents of odd lengths: records
    // straddle extents, and runs end at extent boundaries.
    for (uint32_t roomRecords : {1u, 3u, 64u, 256u}) {
      EXPECT_TRUE(byRuns(image, roomRecords) == want) << roomRecords;
      EXPECT_EQ(runsFromEveryNumber(image, roomRecords), std::vector<uint32_t>{}) << roomRecords;
    }
    EXPECT_TRUE(byFetcher(image, 0) == want);
    EXPECT_TRUE(byFetcher(image, UINT32_MAX) == want);
    ++compared;
  }
  EXPECT_GE(compared, 4u);
}

TEST(RecordRuns, DamagedRecordsAreSkippedWithTheirLogLineOnce) {
  NtfsImageSpec s = smallSpec();
  NtfsImage image(s);
  for (uint32_t n = 24; n < 64; ++n) image.setRecord(n, fileRecord(n));
  ByteVec bytes = image.build();
  // Record 40: a sector end that does not match the update sequence number.
  bytes[image.recordOffset(40) + 510] ^= std::byte{0xFF};
  auto v = openBytes(bytes);
  zv::NtfsVolumeData d{};
  kv::OsError error;
  ASSERT_TRUE(v->getVolumeData(d, error));
  std::vector<std::byte> room(size_t(d.BytesPerFileRecordSegment) * 64);
  uint32_t low = 0, high = 0;
  LogLines log;
  ASSERT_TRUE(v->readRecordRun(63, room, low, high));
  EXPECT_EQ(high, 63u);
  std::vector<uint32_t> accepted;
  for (uint32_t n = high + 1; n-- > low;)
    if (v->acceptRunRecord(n, {room.data() + size_t(n - low) * 1024, 1024})) accepted.push_back(n);
  EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 40u), 0);
  EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 41u), 1);
  EXPECT_EQ(log.count("record 40 skipped"), 1u);
}

}  // namespace
