// Reads that fail or are slow, over the fixture volumes: a bad sector in
// $MFT's $BITMAP leaves the records' own flags to decide, and a fetch over a
// fragmented $MFT costs a bounded number of reads (a stop waits for at most one
// fetch).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "support/fixtures.h"
#include "support/log_capture.h"
#include "volume/volume_access.h"

namespace {

// A file source whose reads are counted, and fail where they cover failAt.
class CountingSource final : public zv::ByteSource {
 public:
  CountingSource(std::unique_ptr<zv::ByteSource> base, uint64_t failAt) : base_(std::move(base)), failAt_(failAt) {}
  bool readAt(uint64_t offset, void* buffer, size_t len, kv::OsError& error) const override {
    reads.fetch_add(1);
    if (failAt_ >= offset && failAt_ - offset < len) {
      error = kv::OsError{EIO, "injected read error"};
      return false;
    }
    return base_->readAt(offset, buffer, len, error);
  }
  uint64_t size() const override { return base_->size(); }
  mutable std::atomic<int> reads{0};

 private:
  std::unique_ptr<zv::ByteSource> base_;
  uint64_t failAt_;
};

std::shared_ptr<CountingSource> sourceOf(const std::string& image, uint64_t failAt = ~uint64_t(0)) {
  kv::OsError error;
  auto file = zv::openFileSource(image, error);
  return file ? std::make_shared<CountingSource>(std::move(file), failAt) : nullptr;
}

// Every record a descending scan returns, and the most reads one fetch took.
std::set<uint64_t> scan(zv::Volume& v, int* maxReads = nullptr, const CountingSource* src = nullptr) {
  std::set<uint64_t> seen;
  zv::NtfsVolumeData d{};
  kv::OsError error;
  if (!v.getVolumeData(d, error)) return seen;
  std::vector<std::byte> buffer(zv::recordBufferSize(d.BytesPerFileRecordSegment));
  for (int64_t n = d.MftValidDataLength / d.BytesPerFileRecordSegment - 1; n >= 0;) {
    const int before = src ? src->reads.load() : 0;
    if (!v.fetchFileRecord(uint32_t(n), buffer, error)) break;
    if (maxReads) *maxReads = std::max(*maxReads, src->reads.load() - before);
    uint64_t got = 0;
    std::memcpy(&got, buffer.data(), 8);
    seen.insert(got);
    n = int64_t(got) - 1;
  }
  return seen;
}

TEST(ReadErrors, BadSectorInTheMftBitmapLeavesTheRecordFlagsToDecide) {
  const std::string image = zvtest::fixtureImage("basic");
  ASSERT_FALSE(image.empty());
  if (!zvtest::haveSleuthkit()) GTEST_SKIP() << "sleuthkit missing";
  const zvtest::IstatInfo mft = zvtest::runIstat(image, 0, 0);
  const zvtest::IstatAttribute* bitmap = mft.find(0xB0, "");
  ASSERT_TRUE(bitmap && !bitmap->resident && !bitmap->runs.empty()) << mft.text;

  kv::OsError error;
  auto whole = zv::openVolumeOn(sourceOf(image), error);
  const std::set<uint64_t> expected = scan(*whole);
  ASSERT_GT(expected.size(), 300u);

  zv::NtfsVolumeData d{};
  ASSERT_TRUE(whole->getVolumeData(d, error));
  auto hurt = zv::openVolumeOn(sourceOf(image, uint64_t(bitmap->runs[0].start) * d.BytesPerCluster + 1), error);
  zv::NtfsVolumeData d2{};
  ASSERT_TRUE(hurt->getVolumeData(d2, error)) << error.text();
  EXPECT_EQ(scan(*hurt), expected);
}

TEST(ReadErrors, FetchOverAFragmentedMftReadsABoundedNumberOfPieces) {
  const std::string image = zvtest::fixtureImage("fragmented-mft");
  ASSERT_FALSE(image.empty());
  auto src = sourceOf(image);
  kv::OsError error;
  auto v = zv::openVolumeOn(src, error);
  int maxReads = 0;
  const std::set<uint64_t> seen = scan(*v, &maxReads, src.get());
  EXPECT_GT(seen.size(), 3000u);
  // 16 extents a window (one read each), and one more when a record straddles.
  EXPECT_LE(maxReads, 17);
}

// Records 0-3 that cannot be read, or are damaged, are read from $MFTMirr (the
// copy the boot sector points at): the volume opens and every record comes back,
// by the fetch and by the chunk reads of the pipeline.
TEST(ReadErrors, RecordsZeroToThreeFallBackToTheMirror) {
  const std::string image = zvtest::fixtureImage("basic");
  ASSERT_FALSE(image.empty());
  std::ifstream in(image, std::ios::binary);
  const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(raw.size(), 8192u);
  auto le = [&](size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t k = 0; k < width; ++k) v |= uint64_t(uint8_t(raw[at + k])) << (8 * k);
    return v;
  };
  const uint64_t cluster = le(0x0B, 2) * le(0x0D, 1), mft = le(0x30, 8) * cluster;
  ASSERT_NE(le(0x38, 8), le(0x30, 8)) << "the mirror must lie elsewhere";
  kv::OsError error;
  const std::set<uint64_t> expected = scan(*zv::openVolumeOn(sourceOf(image), error));
  ASSERT_TRUE(expected.count(0) && expected.count(3));

  struct Case {
    const char* name;
    uint32_t record;
    bool damage;  // a broken fix-up instead of a read error
  };
  for (const Case& c : {Case{"record 0 unreadable", 0, false}, Case{"record 3 unreadable", 3, false},
                        Case{"record 0 damaged", 0, true}}) {
    const uint64_t at = mft + uint64_t(c.record) * 1024;
    std::vector<std::byte> bytes(raw.size());
    std::memcpy(bytes.data(), raw.data(), raw.size());
    if (c.damage) bytes[at + 510] ^= std::byte{0x5A};  // the first sector's end no longer matches
    auto src = std::make_shared<CountingSource>(zv::memorySource(std::move(bytes)), c.damage ? ~uint64_t(0) : at + 100);
    zvtest::LogCapture log;
    auto v = zv::openVolumeOn(src, error);
    zv::NtfsVolumeData d{};
    ASSERT_TRUE(v->getVolumeData(d, error)) << c.name << ": " << error.text();
    EXPECT_EQ(scan(*v), expected) << c.name;
    std::vector<std::byte> record(d.BytesPerFileRecordSegment);
    uint32_t got = 0;
    ASSERT_TRUE(v->chunkReader()->readRecords(c.record, c.record, record, got, error))
        << c.name << ": " << error.text();
    EXPECT_EQ(v->chunkReader()->checkRecord(c.record, record), nullptr) << c.name;
    EXPECT_EQ(log.count("$MFT record " + std::to_string(c.record)), 1u) << c.name;
    EXPECT_EQ(log.count("its copy in $MFTMirr is used"), 1u) << c.name;
  }
}

}  // namespace
