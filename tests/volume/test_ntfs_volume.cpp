// NTFS volume access over images built in memory: geometry, the record fetch
// rules, fragmented $MFT, damaged structures and the raw read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "kvlib/trace.h"
#include "ntfs/ondisk.h"
#include "volume/boot_sector.h"
#include "volume_test_support.h"

namespace {

using namespace zvtest;

// Builds one image per geometry and compares the reported volume data with values worked out from
// the case, so a wrong unit (sector, cluster or record) shows in at least one of them.
TEST(NtfsGeometry, AllFieldsFromTheImage) {
  struct Case {
    const char* name;
    uint32_t sector, cluster, record;
    uint64_t clusters;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    uint32_t clustersPerRecord;
  };
  // The last number is record size divided by cluster size, rounded down: 1024 / 512 = 2 and 65536
  // / 4096 = 16, but 1024 / 4096 = 0 when a cluster holds several records.
  const Case cases[] = {
      {"4 KiB clusters, 1 KiB records", 512, 4096, 1024, 64, {{16, 16}}, 0},
      {"512-byte clusters, records of two", 512, 512, 1024, 512, {{40, 128}}, 2},
      {"4 KiB sectors and records", 4096, 4096, 4096, 128, {{20, 64}}, 1},
      {"2 MiB clusters (negative encoding)", 512, 2u << 20, 1024, 8, {{3, 1}}, 0},
      {"64 KiB records", 512, 4096, 65536, 2048, {{100, 16 * 64}}, 16},
  };
  for (const Case& c : cases) {
    NtfsImageSpec s;
    s.sectorSize = c.sector;
    s.clusterSize = c.cluster;
    s.recordSize = c.record;
    s.totalClusters = c.clusters;
    s.mftRuns = c.runs;
    // The records fill the single run exactly: 16 clusters of 4096 bytes hold 64 records of 1024,
    // and one 2 MiB cluster holds 2048.
    s.records = uint32_t(c.runs[0].second * c.cluster / c.record);
    // Clusters 1 and 2 lie below the start of the run in each case; the 2 MiB case, whose run
    // starts at 3, leaves no more room than that.
    s.bitmapLcn = 1;
    s.mirrorLcn = 2;
    NtfsImage image(s);
    // Takes the volume's last cluster too, so the expected free count depends on the last valid
    // bit of the cluster bitmap.
    image.markUsed(c.clusters - 1, 1);
    auto v = openBytes(image.build());
    zv::NtfsVolumeData d{};
    kv::OsError error;
    ASSERT_TRUE(v->getVolumeData(d, error)) << c.name << ": " << error.text();
    EXPECT_EQ(uint64_t(d.VolumeSerialNumber), s.serial) << c.name;
    EXPECT_EQ(uint64_t(d.NumberSectors), c.clusters * c.cluster / c.sector) << c.name;
    EXPECT_EQ(uint64_t(d.TotalClusters), c.clusters) << c.name;
    EXPECT_EQ(uint64_t(d.FreeClusters), c.clusters - image.usedClusters()) << c.name;
    EXPECT_EQ(d.TotalReserved, 0) << c.name;
    EXPECT_EQ(d.BytesPerSector, c.sector) << c.name;
    EXPECT_EQ(d.BytesPerCluster, c.cluster) << c.name;
    EXPECT_EQ(d.BytesPerFileRecordSegment, c.record) << c.name;
    EXPECT_EQ(d.ClustersPerFileRecordSegment, c.clustersPerRecord) << c.name;
    EXPECT_EQ(uint64_t(d.MftValidDataLength), uint64_t(s.records) * c.record) << c.name;
    EXPECT_EQ(uint64_t(d.MftStartLcn), c.runs[0].first) << c.name;
    EXPECT_EQ(d.Mft2StartLcn, 2) << c.name;
    EXPECT_EQ(d.MftZoneStart, 0) << c.name;
    EXPECT_EQ(d.MftZoneEnd, 0) << c.name;
    EXPECT_TRUE(v->isMounted(error));
    const Fetched f = fetch(*v, 0, c.record);
    ASSERT_TRUE(f.ok) << c.name << ": " << f.error.text();
    EXPECT_EQ(f.number, 0u);
    EXPECT_EQ(f.length, c.record);
  }
}

// Asks for records that are free, damaged or past the end and expects the nearest usable one
// below. A record counts only when its bitmap bit, its in-use flag, its signature and its fix-ups
// all agree.
TEST(NtfsFetch, NotInUseAnswersWithTheNextLowerRecordInUse) {
  NtfsImage image(smallSpec());
  for (uint32_t n : {24u, 25u, 30u, 40u}) image.setRecord(n, fileRecord(n));
  RecordBuilder flagClear = fileRecord(26);
  flagClear.flags(0);
  image.setRecord(26, flagClear);              // in the bitmap, not in use by its flag
  image.setRecord(35, fileRecord(35), false);  // in use by its flag, not in the bitmap
  ByteVec badFixup = fileRecord(27).buildOnDisk();
  // Bytes 1022 and 1023 end the record's second 512-byte sector, where the update sequence number
  // must stand; another value there marks a torn write.
  patchLe(badFixup, 1022, 0x7777, 2);
  image.setRawRecord(27, badFixup);
  ByteVec noSignature = fileRecord(28).buildOnDisk();
  std::memcpy(noSignature.data(), "BAAD", 4);
  image.setRawRecord(28, noSignature);
  auto v = openBytes(image.build());

  LogLines log;
  // Pairs of record asked for and record expected. From 29 the search passes 28 (BAAD), 27
  // (fix-ups) and 26 (flag clear) to reach 25; from 39 it passes 35, which the bitmap calls free,
  // to reach 30. 100000 lies past the 64 records and answers like 63. Records 0 and 6 are in the
  // image without being set here.
  const std::pair<uint32_t, uint64_t> cases[] = {{0, 0},   {5, 0},   {6, 6},   {24, 24},    {29, 25},
                                                 {39, 30}, {40, 40}, {63, 40}, {100000, 40}};
  for (const auto& [asked, got] : cases) {
    const Fetched f = fetch(*v, asked, 1024);
    ASSERT_TRUE(f.ok) << asked << ": " << f.error.text();
    EXPECT_EQ(f.number, got) << asked;
    EXPECT_EQ(f.length, 1024u);
  }
  // The damaged records were passed, each with a line that names it.
  EXPECT_GE(log.count("record 27"), 1u);
  EXPECT_GE(log.count("record 28"), 1u);
  // The record comes back as the walker needs it: fix-ups applied.
  EXPECT_EQ(fetch(*v, 24, 1024).record, fileRecord(24).build());
}

// One fetch has to pass 400 damaged records, and the log must not grow with their number.
TEST(NtfsFetch, ManyDamagedRecordsLogABoundedNumberOfLines) {
  NtfsImageSpec s = smallSpec();
  s.records = 512;
  s.totalClusters = 256;
  // 128 clusters of 4096 bytes hold the 512 records of 1024 bytes.
  s.mftRuns = {{16, 128}};
  NtfsImage image(s);
  ByteVec garbage(1024, std::byte{0x5A});
  for (uint32_t n = 100; n < 500; ++n) image.setRawRecord(n, garbage);
  auto v = openBytes(image.build());
  LogLines log;
  const Fetched f = fetch(*v, 511, 1024);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.number, 6u);
  // A line for each damaged record would make 400, so this bound fails if the limit on such
  // messages is lost.
  EXPECT_LE(log.lines().size(), 110u);
}

TEST(NtfsFetch, DescendingScanReturnsEveryRecordInUse) {
  // The read-ahead window must not lose or mix records across its refills.
  NtfsImageSpec s = smallSpec();
  s.records = 4096;
  s.totalClusters = 2048;
  // Each run holds 512 * 4 = 2048 records, so the scan crosses from the second extent to the first
  // between records 2048 and 2047.
  s.mftRuns = {{16, 512}, {600, 512}};
  NtfsImage image(s);
  std::vector<uint32_t> inUse;
  // Every third record is in use, which makes the scan mix direct hits with searches downwards:
  // 4095 answers 4093, then 4092 answers 4090.
  for (uint32_t n = 7; n < s.records; n += 3) {
    image.setRecord(n, fileRecord(n));
    inUse.push_back(n);
  }
  auto v = openBytes(image.build());
  std::vector<uint32_t> seen;
  // The answer starts with the record number in 8 bytes, and the record itself begins at byte 12.
  std::vector<std::byte> buffer(zv::recordBufferSize(1024));
  kv::OsError error;
  for (int64_t n = s.records - 1; n > 6;) {
    ASSERT_TRUE(v->fetchFileRecord(uint32_t(n), buffer, error)) << n;
    uint64_t got = 0;
    std::memcpy(&got, buffer.data(), 8);
    uint32_t number = 0;
    // The number stored inside the record must match the one in the answer's header; a window that
    // returned the bytes of a neighbouring record would differ here.
    std::memcpy(&number, buffer.data() + 12 + zv::ntfs::rec::kRecordNumber, 4);
    ASSERT_EQ(number, got);
    // Records up to 6 belong to the image's own metadata and are not in the expected list.
    if (got <= 6) break;
    seen.push_back(uint32_t(got));
    // Continuing just below the answer, not below the number asked for, keeps a record from being
    // returned twice.
    n = int64_t(got) - 1;
  }
  // The scan collected the numbers from high to low, while inUse was filled from low to high.
  std::reverse(seen.begin(), seen.end());
  EXPECT_EQ(seen, inUse);
}

// Spreads $MFT over several extents, with and without an attribute list, and fetches the records
// one by one to prove that each file offset is mapped to the right cluster.
TEST(NtfsFragmentedMft, RunListContinuesThroughTheAttributeList) {
  struct Case {
    const char* name;
    NtfsImageSpec::List list;
    uint32_t cluster;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
  };
  // With 512-byte clusters and odd extents, 1024-byte records straddle extents.
  const Case cases[] = {
      {"resident list", NtfsImageSpec::List::resident, 4096, {{16, 8}, {300, 4}, {100, 4}}},
      {"non-resident list", NtfsImageSpec::List::nonResident, 4096, {{16, 8}, {300, 8}}},
      {"records straddle extents", NtfsImageSpec::List::resident, 512, {{64, 37}, {500, 41}, {200, 50}}},
      {"no list, several runs", NtfsImageSpec::List::none, 512, {{64, 37}, {500, 41}, {200, 50}}},
  };
  for (const Case& c : cases) {
    NtfsImageSpec s;
    s.clusterSize = c.cluster;
    // Both cluster sizes give a volume of 4 MiB, which leaves the fixed positions below inside the
    // volume and clear of the runs.
    s.totalClusters = c.cluster == 4096 ? 1024 : 8192;
    s.listLcn = 900;
    // At 512-byte clusters the bitmap's 8192 bits take 1024 bytes, that is clusters 8 and 9, still
    // below the first run at 64.
    s.bitmapLcn = 8;
    s.attributeList = c.list;
    s.mftRuns = c.runs;
    uint64_t clusters = 0;
    for (const auto& r : c.runs) clusters += r.second;
    s.records = uint32_t(clusters * c.cluster / 1024);
    NtfsImage image(s);
    std::vector<uint32_t> numbers;
    // Starts above record 16, the place of $MFT's extension record in the images with a list.
    for (uint32_t n = 17; n < s.records; ++n) {
      image.setRecord(n, fileRecord(n));
      numbers.push_back(n);
    }
    auto v = openBytes(image.build());
    zv::NtfsVolumeData d{};
    kv::OsError error;
    ASSERT_TRUE(v->getVolumeData(d, error)) << c.name << ": " << error.text();
    EXPECT_EQ(uint64_t(d.MftValidDataLength), uint64_t(s.records) * 1024) << c.name;
    EXPECT_EQ(uint64_t(d.FreeClusters), s.totalClusters - image.usedClusters()) << c.name;
    for (uint32_t n : numbers) {
      const Fetched f = fetch(*v, n, 1024);
      ASSERT_TRUE(f.ok) << c.name << " " << n << ": " << f.error.text();
      EXPECT_EQ(f.number, n) << c.name;
      // Comparing the whole record, not only its number, catches a record whose two halves were
      // joined from the wrong clusters.
      EXPECT_EQ(f.record, fileRecord(n).build()) << c.name << " record " << n;
    }
  }
}

// A healthy image, then one patch, and the reason the volume is refused.
TEST(NtfsRefused, DamagedStructuresGiveAReason) {
  NtfsImageSpec fragmented = smallSpec();
  fragmented.totalClusters = 1024;
  fragmented.attributeList = NtfsImageSpec::List::resident;
  fragmented.mftRuns = {{16, 8}, {300, 8}};
  fragmented.records = 64;

  struct Case {
    const char* name;
    NtfsImageSpec spec;
    std::function<void(NtfsImage&, ByteVec&)> damage;
    const char* reason;
  };
  // Makes a damage function that overwrites one boot sector field; the boot sector starts the
  // image, so offset is also the offset in the file. The inner lambda copies its values because it
  // runs after this call has returned.
  const auto bootPatch = [](size_t offset, uint64_t v, size_t width) {
    return [=](NtfsImage&, ByteVec& b) { patchLe(b, offset, v, width); };
  };
  // In the size bytes at 0x0D and 0x40 a high value is a negative power of two: 0xF3 is -13, so
  // 2^13 sectors of 512 bytes make 4 MiB; 0xEF is -17, 128 KiB; 0xF8 is -8, 256 bytes, less than a
  // sector. 0x80 would mean 2^128, which no integer here can hold. Cluster 2^62 times 4096
  // overflows 64 bits, so the bounds check must come before the multiplication.
  const Case cases[] = {
      {"not NTFS", smallSpec(), [](NtfsImage&, ByteVec& b) { std::memcpy(b.data() + 3, "MSDOS5.0", 8); },
       "no NTFS boot sector"},
      {"zero sector size", smallSpec(), bootPatch(0x0B, 0, 2), "sector size out of range"},
      {"sector size not a power of two", smallSpec(), bootPatch(0x0B, 768, 2), "sector size out of range"},
      {"sector size 8192", smallSpec(), bootPatch(0x0B, 8192, 2), "sector size out of range"},
      {"sectors per cluster 3", smallSpec(), bootPatch(0x0D, 3, 1), "cluster size out of range"},
      {"sectors per cluster 0", smallSpec(), bootPatch(0x0D, 0, 1), "cluster size out of range"},
      {"4 MiB clusters", smallSpec(), bootPatch(0x0D, 0xF3, 1), "cluster size out of range"},
      {"record size zero", smallSpec(), bootPatch(0x40, 0, 1), "record size out of range"},
      {"record size 128 KiB", smallSpec(), bootPatch(0x40, 0xEF, 1), "record size out of range"},
      {"record below the sector", smallSpec(), bootPatch(0x40, 0xF8, 1), "record size out of range"},
      {"record of three clusters", smallSpec(), bootPatch(0x40, 3, 1), "record size out of range"},
      {"record size -128", smallSpec(), bootPatch(0x40, 0x80, 1), "record size out of range"},
      {"$MFT at the volume's end", smallSpec(), bootPatch(0x30, 64, 8), "$MFT outside the volume"},
      {"$MFT far outside", smallSpec(), bootPatch(0x30, uint64_t(1) << 62, 8), "$MFT outside the volume"},
      {"empty volume", smallSpec(), bootPatch(0x28, 0, 8), "volume size out of range"},
      {"record 0 without FILE", smallSpec(),
       [](NtfsImage& i, ByteVec& b) { std::memcpy(b.data() + i.recordOffset(0), "BAAD", 4); }, "$MFT record 0"},
      {"record 0 fix-ups", smallSpec(),
       [](NtfsImage& i, ByteVec& b) { patchLe(b, i.recordOffset(0) + 510, 0x9999, 2); }, "$MFT record 0"},
  };
  for (const Case& c : cases) {
    NtfsImage image(c.spec);
    ByteVec bytes = image.build();
    c.damage(image, bytes);
    // Opening succeeds even over a damaged image; the refusal comes from getVolumeData, and a
    // fetch has to fail as well instead of working with a geometry that was rejected.
    auto v = openBytes(bytes);
    ASSERT_TRUE(v) << c.name;
    zv::NtfsVolumeData d{};
    kv::OsError error;
    EXPECT_FALSE(v->getVolumeData(d, error)) << c.name;
    EXPECT_NE(error.text().find(c.reason), std::string::npos) << c.name << ": " << error.text();
    const Fetched f = fetch(*v, 0, 1024);
    EXPECT_FALSE(f.ok) << c.name;
  }
}

// $MFT continued in extension record 16 (or 40), whose piece of the run list
// cannot be used: the volume opens with the records the rest maps, fetching passes
// the lost ones as not in use, and they are named once with the reason.
TEST(NtfsDamagedMftExtension, MapsWhatCanBeMappedAndNamesTheRest) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    uint32_t extensionRecord;
    std::function<void(NtfsImage&, ByteVec&)> damage;
    const char* reason;
    // The first record number that cannot be mapped, and how many follow from there, itself
    // included.
    uint64_t firstLost, lost;
  };
  const auto none = [](NtfsImage&, ByteVec&) {};
  // With 4 records to a cluster, a first extent of 8 clusters maps records 0-31 and leaves 32-63
  // lost; one of 4 clusters maps 0-15 and leaves 16-47, among them extension record 40. The run at
  // 1020 would reach cluster 1027 of a volume of 1024. Offset 0x20 of a record holds the reference
  // to its base record, here changed from $MFT to record 5.
  const Case cases[] = {
      {"extension record damaged",
       {{16, 8}, {300, 8}},
       16,
       [](NtfsImage& i, ByteVec& b) { std::memcpy(b.data() + i.recordOffset(16), "BAAD", 4); },
       "$MFT record 16 is damaged: BAAD signature",
       32,
       32},
      {"extension record with a zero signature",
       {{16, 8}, {300, 8}},
       16,
       [](NtfsImage& i, ByteVec& b) { std::memset(b.data() + i.recordOffset(16), 0, 4); },
       "$MFT record 16 is damaged: no FILE signature",
       32,
       32},
      {"extension record of another file",
       {{16, 8}, {300, 8}},
       16,
       [](NtfsImage& i, ByteVec& b) { patchLe(b, i.recordOffset(16) + 0x20, 5, 8); },
       "does not belong",
       32,
       32},
      {"second extent past the end", {{16, 8}, {1020, 8}}, 16, none, "outside the volume", 32, 32},
      // The extension record lies in the second extent, which only it can map.
      {"extension record beyond the mapped part", {{16, 4}, {300, 8}}, 40, none, "outside $MFT's runs", 16, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NtfsImageSpec s = smallSpec();
    s.totalClusters = 1024;
    s.attributeList = NtfsImageSpec::List::resident;
    s.mftRuns = c.runs;
    s.records = uint32_t((c.runs[0].second + c.runs[1].second) * s.clusterSize / s.recordSize);
    s.extensionRecord = c.extensionRecord;
    NtfsImage image(s);
    // Record 10 lies in the first extent in each case, so it must stay readable whatever happens
    // to the extension.
    image.setRecord(10, fileRecord(10));
    ByteVec bytes = image.build();
    c.damage(image, bytes);
    LogLines log;
    auto v = openBytes(bytes);
    zv::NtfsVolumeData d{};
    kv::OsError error;
    ASSERT_TRUE(v->getVolumeData(d, error)) << error.text();
    const zv::UnreachableRecords lost = v->unreachableRecords();
    EXPECT_EQ(lost.count, c.lost);
    // Both ends are included: 32 lost records from 32 on give "32-63". The space after it in the
    // search keeps a longer number from matching.
    const std::string range = std::to_string(c.firstLost) + "-" + std::to_string(c.firstLost + c.lost - 1);
    EXPECT_NE(lost.text.find("records " + range + " "), std::string::npos) << lost.text;
    EXPECT_NE(lost.text.find(c.reason), std::string::npos) << lost.text;
    EXPECT_EQ(log.count("could not be reached"), 1u);
    // The mapped records are there; asking for a lost one answers with the
    // highest record below them that is in use.
    const Fetched ten = fetch(*v, 10, 1024);
    ASSERT_TRUE(ten.ok) << ten.error.text();
    EXPECT_EQ(ten.number, 10u);
    // Only the upper bound is checked, since record 16 is intact in some cases and damaged in
    // others.
    const Fetched top = fetch(*v, uint32_t(c.firstLost + c.lost - 1), 1024);
    ASSERT_TRUE(top.ok) << top.error.text();
    EXPECT_LT(top.number, c.firstLost);
  }
}

TEST(NtfsRefused, TruncatedImagesFailCleanly) {
  NtfsImage image(smallSpec());
  const ByteVec whole = image.build();
  // The cuts leave nothing, part of the boot sector, the boot sector alone, and the boot sector
  // with half of record 0.
  for (size_t keep : {size_t(0), size_t(100), size_t(512), size_t(image.recordOffset(0) + 512)}) {
    auto v = openBytes(ByteVec(whole.begin(), whole.begin() + keep));
    zv::NtfsVolumeData d{};
    kv::OsError error;
    EXPECT_FALSE(v->getVolumeData(d, error)) << keep;
    // A failure must also fill in the error, or the caller would have nothing to show.
    EXPECT_TRUE(error.isError()) << keep;
  }
}

TEST(NtfsTruncated, RecordsBeforeTheCutStayReadable) {
  NtfsImage image(smallSpec());
  image.setRecord(20, fileRecord(20));
  const ByteVec whole = image.build();
  // Cut inside record 20: the volume opens with the records the image holds,
  // records below the cut come back, and those from the cut up are told as
  // unreachable (the tables are never sized by the length $MFT claims).
  auto v = openBytes(ByteVec(whole.begin(), whole.begin() + image.recordOffset(20) + 512));
  zv::NtfsVolumeData d{};
  kv::OsError error;
  ASSERT_TRUE(v->getVolumeData(d, error)) << error.text();
  // The valid length is what the image holds in whole records: the 512 bytes left of record 20 do
  // not count.
  EXPECT_EQ(d.MftValidDataLength, 20 * 1024);
  const Fetched below = fetch(*v, 19, 1024);
  EXPECT_TRUE(below.ok);
  EXPECT_EQ(below.number, 6u);  // the highest record in use below 20
  const zv::UnreachableRecords lost = v->unreachableRecords();
  // 64 records less the 20 before the cut.
  EXPECT_EQ(lost.count, 44u);
  EXPECT_NE(lost.text.find("$MFT records 20-63 (44 records) could not be reached: they lie past the end"),
            std::string::npos)
      << lost.text;
}

TEST(NtfsRefused, MissingMftBitmapFallsBackToTheRecordFlags) {
  NtfsImage image(smallSpec());
  image.setRecord(20, fileRecord(20));
  ByteVec bytes = image.build();
  // Turn $MFT's $BITMAP into an attribute type nobody reads.
  const size_t r0 = image.recordOffset(0);
  auto v0 = openBytes(bytes);
  // Attributes start on 8-byte boundaries, the first at 0x38 after the 48-byte header and the
  // padded fix-up array. The search looks for the type number 0xB0 without parsing the attributes.
  for (size_t at = r0 + 0x38; at + 8 < r0 + 1024; at += 8) {
    uint32_t type = 0;
    std::memcpy(&type, bytes.data() + at, 4);
    if (type == 0xB0) {
      patchLe(bytes, at, 0xF0, 4);
      break;
    }
  }
  LogLines log;
  auto v = openBytes(bytes);
  // With no bitmap to rule records out, the search goes down by the in-use flags alone and still
  // finds the record set above.
  EXPECT_EQ(fetch(*v, 63, 1024).number, 20u);
  EXPECT_EQ(log.count("$MFT bitmap unusable"), 1u);
}

TEST(NtfsRawRead, TracesAndLogs) {
  NtfsImage image(smallSpec());
  const ByteVec bytes = image.build();
  auto v = openBytes(bytes);
  std::FILE* trace = std::tmpfile();
  ASSERT_TRUE(trace);
  // The trace file is a global pointer, so it has to be reset before the file is closed; a later
  // read in this process would otherwise write to a closed stream.
  kv::traceFile = trace;
  LogLines log;
  std::vector<std::byte> buf(4096);
  EXPECT_TRUE(v->readSectors(16 * 4096, buf.data(), 4096));
  EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 16 * 4096, 4096), 0);
  // Starts inside the image but has only 512 of its 4096 bytes left: a read that cannot be filled
  // fails as a whole.
  EXPECT_FALSE(v->readSectors(bytes.size() - 512, buf.data(), 4096));
  kv::traceFile = nullptr;
  // Going from writing to reading on one stream needs a reposition in between, which this does
  // while returning to the start.
  std::rewind(trace);
  char text[256] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, trace);
  std::fclose(trace);
  // Offsets are in hexadecimal and lengths in decimal: 16 * 4096 is 10000. The failed read at
  // 40000 shows the error number negated, while the log line gives it as plain 5.
  EXPECT_EQ(std::string(text, n), "offset=10000 len=4096 Status=0 \noffset=40000 len=4096 Status=-5 \n");
  EXPECT_EQ(log.count("NtReadFile error 5 "), 1u);
}

TEST(NtfsDevice, MemorySourceHasNoDiskAndSaysSoInTheLog) {
  NtfsImage image(smallSpec());
  auto v = openBytes(image.build());
  LogLines log;
  // Both outputs start with values the call must clear, so leaving them untouched on failure would
  // be noticed.
  std::string product = "x";
  bool ssd = true;
  EXPECT_FALSE(v->getDeviceProductID(product));
  EXPECT_EQ(product, "");
  EXPECT_FALSE(v->getDeviceIsSSD(ssd));
  EXPECT_FALSE(ssd);
  // 19 is ENODEV on Linux: a source in memory has no device to ask.
  EXPECT_EQ(log.count("IOCTL_STORAGE_QUERY_PROPERTY1 err=19 "), 1u);
  EXPECT_EQ(log.count("IOCTL_STORAGE_QUERY_PROPERTY2 err=19 "), 1u);
  EXPECT_EQ(v->diskNumber(), -1);
}

TEST(NtfsDevice, RecordBufferSizes) {
  // The buffer is 31 bytes larger than the record: 4096 + 31 = 4127 and 1024 + 31 = 1055.
  EXPECT_EQ(zv::recordBufferSize(4096), 4127u);
  EXPECT_EQ(zv::recordBufferSize(1024), 1055u);
}

}  // namespace

namespace {

// Random damage to the metadata the volume code reads must never crash, hang or
// read out of bounds (run under the sanitizers); whatever opens still fetches.
TEST(NtfsRefused, RandomDamageIsSurvived) {
  using namespace zvtest;
  NtfsImageSpec s = smallSpec();
  s.totalClusters = 128;
  s.attributeList = NtfsImageSpec::List::nonResident;
  s.listLcn = 40;
  // The runs map records 0-31 and 32-63, so reaching the upper half depends on the attribute list
  // and the extension record, both of which are damaged below.
  s.mftRuns = {{16, 8}, {48, 8}};
  NtfsImage image(s);
  for (uint32_t n = 20; n < 64; n += 2) image.setRecord(n, fileRecord(n));
  const ByteVec good = image.build();
  // Start and length of the places to damage: the boot sector, records 0, 16 and 6, the attribute
  // list's cluster, and records 40 and 41 in the second extent.
  const std::vector<std::pair<size_t, size_t>> areas = {{0, 512},
                                                        {image.recordOffset(0), 1024},
                                                        {image.recordOffset(16), 1024},
                                                        {image.recordOffset(6), 1024},
                                                        {s.listLcn * 4096, 256},
                                                        {image.recordOffset(40), 2048}};
  // A xorshift generator with a fixed seed, so a failing round repeats exactly. The state must not
  // be zero, which the shifts would never leave.
  uint64_t state = 88172645463325252ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 300; ++round) {
    ByteVec bytes = good;
    const auto& [start, len] = areas[next() % areas.size()];
    for (int k = 0; k < 6; ++k) bytes[start + next() % len] = std::byte(uint8_t(next()));
    auto v = openBytes(bytes);
    zv::NtfsVolumeData d{};
    kv::OsError error;
    // Refusing the volume is a valid outcome; only images that open go on to the scan.
    if (!v->getVolumeData(d, error)) continue;
    // The damage may have changed the record size in the boot sector, so the buffer follows the
    // size reported now.
    std::vector<std::byte> buffer(zv::recordBufferSize(d.BytesPerFileRecordSegment));
    const int64_t count = d.MftValidDataLength / d.BytesPerFileRecordSegment;
    int64_t n = count - 1, steps = 0;
    // Each answer should lower n, so count steps are enough; the limit on steps ends the loop even
    // if that fails.
    while (n >= 0 && steps++ <= count && v->fetchFileRecord(uint32_t(n), buffer, error)) {
      uint64_t got = 0;
      std::memcpy(&got, buffer.data(), 8);
      // A number above the one asked for would send the scan back up.
      ASSERT_LE(got, uint64_t(n));
      n = int64_t(got) - 1;
    }
  }
}

}  // namespace
