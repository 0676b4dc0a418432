// The volumes Windows made: geometry as sleuthkit's fsstat and ntfsinfo report
// it (free clusters counted from $Bitmap with icat), and the record fetch rule
// against the allocation sleuthkit's istat shows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "ntfs/ondisk.h"
#include "support/fixtures.h"
#include "support/images.h"
#include "volume_test_support.h"

namespace {

using namespace zvtest;

// Expected figures for one image. unpack() turns archive and member into a file, partition decides
// how the drive is named, and the remaining fields are compared with what getVolumeData and fetch
// give.
struct Sample {
  const char* archive;  // under the shared images folder
  const char* member;   // inside a tar archive, or null
  uint32_t partition;   // 0: the image is the volume
  uint64_t serial;
  // The cluster count is the sector count divided by the sectors per cluster, rounded down: 75775
  // / 8 gives 9471, and the last 7 sectors belong to no cluster.
  int64_t sectors, clusters, freeClusters;
  uint32_t clusterSize;
  // mftValid is in bytes, the two LCNs in clusters. 262144 bytes hold 256 records of 1024, so 255
  // is the highest record a fetch can ask for there; the 2 MiB sample holds 2048.
  int64_t mftValid, mftLcn, mirrLcn;
  // asked -> returned (the highest record in use at or below)
  std::vector<std::pair<uint32_t, uint64_t>> fetches;
};

// The pairs in fetches cover both outcomes: a record in use comes back as itself ({38, 38}), and a
// free one falls to the next in use below it ({20, 15}).
const Sample kSamples[] = {
    {"charlie/charlie.dd.bz2",
     nullptr,
     0,
     0xA4A408C8A4089F44ull,
     75775,
     9471,
     7983,
     4096,
     262144,
     3157,
     2,
     {{0, 0}, {15, 15}, {20, 15}, {38, 38}, {255, 40}}},
    {"windows-samples/ntfs-ptrn.raw.gz",
     nullptr,
     1,
     0x60563C66563C3F5Aull,
     2091007,
     261375,
     258073,
     4096,
     262144,
     87125,
     2,
     {{0, 0}, {23, 15}, {44, 44}, {255, 44}}},
    {"windows-samples/ntfs-lastaccess.raw.gz",
     nullptr,
     1,
     0x0870803570802C0Eull,
     518143,
     64767,
     62048,
     4096,
     262144,
     21589,
     2,
     {{17, 15}, {43, 43}, {200, 43}}},
    // 2 MiB clusters: sleuthkit cannot open it; figures from ntfsinfo -m and -i.
    {"windows-samples/ntfs-2m.raw.gz",
     nullptr,
     1,
     0xCCF05C3DF05C2FC6ull,
     2091007,
     510,
     490,
     2097152,
     2097152,
     170,
     1,
     {{0, 0}, {20, 15}, {2047, 38}}},
    {"windows-samples/ntfs.tgz",
     "ntfs.raw",
     1,
     0xDC2694B5269491DEull,
     134211583,
     16776447,
     16588884,
     4096,
     262144,
     786432,
     2,
     {{0, 0}, {16, 15}, {255, 65}}},
};

std::string unpack(const Sample& s) {
  return s.member ? sharedArchiveMember(s.archive, s.member) : sharedImage(s.archive);
}

TEST(WindowsSamples, GeometryAndRecords) {
  for (const Sample& s : kSamples) {
    const std::string image = unpack(s);
    // A sample that cannot be unpacked fails the test, but the loop goes on so that the others are
    // still checked.
    if (image.empty()) {
      ADD_FAILURE() << "cannot unpack " << s.archive;
      continue;
    }
    std::string path = image;
    if (s.partition) {
      const std::vector<std::string> names = zv::expandDriveString(image);
      // Exactly one name must come back, the image with its partition number. This has to be an
      // ASSERT because names[0] is used next.
      ASSERT_EQ(names, std::vector<std::string>{image + "@" + std::to_string(s.partition)}) << s.archive;
      path = names[0];
    } else {
      EXPECT_EQ(zv::expandDriveString(image), std::vector<std::string>{image});
    }
    kv::OsError error;
    auto v = zv::openVolume(path, error);
    ASSERT_TRUE(v) << s.archive << ": " << error.text();
    zv::NtfsVolumeData d{};
    ASSERT_TRUE(v->getVolumeData(d, error)) << s.archive << ": " << error.text();
    // Compared as unsigned: a serial such as 0xA4A408C8A4089F44 has its top bit set and would be
    // negative as a signed 64-bit value.
    EXPECT_EQ(uint64_t(d.VolumeSerialNumber), s.serial) << s.archive;
    EXPECT_EQ(d.NumberSectors, s.sectors) << s.archive;
    EXPECT_EQ(d.TotalClusters, s.clusters) << s.archive;
    EXPECT_EQ(d.FreeClusters, s.freeClusters) << s.archive;
    EXPECT_EQ(d.BytesPerSector, 512u) << s.archive;
    EXPECT_EQ(d.BytesPerCluster, s.clusterSize) << s.archive;
    EXPECT_EQ(d.BytesPerFileRecordSegment, 1024u) << s.archive;
    // A 1024-byte record is smaller than a cluster in each sample, so the whole-number quotient is
    // 0 (1024 / 4096).
    EXPECT_EQ(d.ClustersPerFileRecordSegment, 0u) << s.archive;
    EXPECT_EQ(d.MftValidDataLength, s.mftValid) << s.archive;
    EXPECT_EQ(d.MftStartLcn, s.mftLcn) << s.archive;
    EXPECT_EQ(d.Mft2StartLcn, s.mirrLcn) << s.archive;
    for (const auto& [asked, got] : s.fetches) {
      const Fetched f = fetch(*v, asked, 1024);
      ASSERT_TRUE(f.ok) << s.archive << " " << asked << ": " << f.error.text();
      EXPECT_EQ(f.number, got) << s.archive << " " << asked;
      const zv::ntfs::Bytes r(f.record);
      // The number stored in the record itself must agree with the one the fetch reported.
      EXPECT_EQ(zv::ntfs::readLe<uint32_t>(r, zv::ntfs::rec::kRecordNumber), got) << s.archive;
      // Fix-ups applied: each 512-byte stride ends with the word the array kept.
      const uint16_t usa = zv::ntfs::readLe<uint16_t>(r, zv::ntfs::rec::kUsaOffset);
      // The array's first word is the update sequence number, followed by one saved word per
      // sector. So usa + 4 is the second sector's word, which belongs at 2 * 512 - 2 = 1022.
      EXPECT_EQ(zv::ntfs::readLe<uint16_t>(r, 1022), zv::ntfs::readLe<uint16_t>(r, usa + 4)) << s.archive;
    }
  }
}

TEST(WindowsSamples, WholeDiskImageIsNotAVolume) {
  const std::string image = sharedImage("windows-samples/ntfs-lastaccess.raw.gz");
  ASSERT_FALSE(image.empty());
  kv::OsError error;
  auto v = zv::openVolume(image, error);
  // Opening the whole disk succeeds; it is the geometry query that fails and names the partition
  // table. A partition number that does not exist already fails at opening.
  ASSERT_TRUE(v) << error.text();
  zv::NtfsVolumeData d{};
  EXPECT_FALSE(v->getVolumeData(d, error));
  EXPECT_NE(error.text().find("partition table"), std::string::npos) << error.text();
  EXPECT_FALSE(zv::openVolume(image + "@2", error));
  EXPECT_NE(error.text().find("no partition 2"), std::string::npos) << error.text();
}

TEST(WindowsSamples, FileSourceKnowsTheDiskHoldingTheImage) {
  const std::string image = sharedImage("charlie/charlie.dd.bz2");
  ASSERT_FALSE(image.empty());
  kv::OsError error;
  auto v = zv::openVolume(image, error);
  ASSERT_TRUE(v);
  std::string product;
  bool ssd = false;
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // sysfs has an entry here only when the file system's device number is a real block device; on
  // tmpfs, for example, there is none. The test therefore picks its expectations by what the
  // machine offers.
  const std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  if (::access(sys.c_str(), F_OK) == 0) {
    EXPECT_GE(v->diskNumber(), 0);
    EXPECT_TRUE(v->getDeviceProductID(product));
  } else {
    EXPECT_EQ(v->diskNumber(), -1);
    EXPECT_FALSE(v->getDeviceProductID(product));
    EXPECT_FALSE(v->getDeviceIsSSD(ssd));
  }
}

}  // namespace
