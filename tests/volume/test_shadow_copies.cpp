// Volume shadow copies of the Windows 10 disk in windows-samples/ntfs.tgz (NTFS at
// sector 2048 of a sparse 64 GiB disk, two snapshots):
// - each snapshot's list holds the names that sleuthkit's fls lists of the same
//   snapshot written out by libvshadow itself (zv_vss_store_image, which links
//   the library directly and reads the image through libbfio's own file range;
//   and through vshadowmount too where FUSE works), and its bytes are the ones
//   the library gives that oracle; inside a QCOW2 container it lists the same;
// - the snapshots are numbered oldest first with their creation times, and each is
//   a row of --drives after its volume's;
// - damaged shadow-copy structures (no header, an empty catalog, a damaged or
//   looping catalog, a damaged or looping store list) hide that snapshot, or all
//   of them, with a message, and never the live volume; nothing loops or hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "loading/run_support.h"
#include "support/images.h"
#include "volume/shadow_copies.h"
#include "volume/volume_access.h"

namespace {

namespace fs = std::filesystem;
using zvtest::runCommand;
using zvtest::shellQuote;

constexpr uint64_t kVolumeOffset = 2048 * 512;         // the NTFS partition of ntfs.raw
constexpr uint64_t kVolumeSize = 134211584ull * 512;   // its length (mmls)
constexpr uint64_t kCreated1 = 0x01d6627ec3c6b4ffull;  // 2020-07-25 12:26:04.3989247 UTC
constexpr uint64_t kCreated2 = 0x01d6627ee8190900ull;  // 2020-07-25 12:27:05.336448 UTC
// Where the shadow-copy structures of the sample lie (volume offsets).
constexpr uint64_t kVssHeader = 0x1E00;
constexpr uint64_t kCatalogFirst = 0x2678000, kCatalogLast = 0x2684000;
constexpr uint64_t kBlockList1 = 0x2a67c000, kBlockList2 = 0x6667c000;
constexpr uint64_t kBitmap2 = 0x66694000;  // the newer store's bitmap

std::string sample() { return zvtest::sharedArchiveMember("windows-samples/ntfs.tgz", "ntfs.raw"); }

std::shared_ptr<zv::ByteSource> sampleVolume(const std::string& image) {
  kv::OsError e;
  std::shared_ptr<zv::ByteSource> disk = zv::openFileSource(image, e);
  if (!disk) return nullptr;
  return zv::windowSource(disk, kVolumeOffset, kVolumeSize);
}

// The names fls lists of an image (every allocated name, no streams, not the
// virtual $OrphanFiles), as "\dir\name".
std::set<std::string> flsNames(const std::string& image, uint64_t offsetSectors = 0) {
  std::set<std::string> out;
  for (const zvtest::FlsEntry& f : zvtest::runFls(image, offsetSectors)) {
    if (f.deleted || f.path.find(':') != std::string::npos || f.path.rfind("$OrphanFiles", 0) == 0) continue;
    std::string p = "\\" + f.path;
    for (char& c : p)
      if (c == '/') c = '\\';
    out.insert(p);
  }
  return out;
}

// Rows of the catalogue that fls does not print by design: the root's own "."
// entry, and the management files that have no unnamed $DATA.
const std::set<std::string> kOursOnly = {
    "\\.", "\\$Secure", "\\$Extend\\$ObjId", "\\$Extend\\$Quota", "\\$Extend\\$Reparse", "\\$Extend\\$UsnJrnl"};

// The names of `zorvik --list DRIVE` (no stream rows), as "\dir\name".
std::set<std::string> listNames(const std::string& drive, int& status) {
  const zvtest::RunResult r = zvtest::runZorvik("--list " + shellQuote(drive));
  status = r.status;
  std::set<std::string> out;
  std::istringstream rows(r.out);
  std::string line;
  std::getline(rows, line);  // the header
  while (std::getline(rows, line)) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string c; std::getline(in, c, '\t');) cells.push_back(c);
    if (cells.size() < 5 || cells[4].find(':') != std::string::npos) continue;
    const std::string path = cells[3] == "\\" ? "\\" + cells[4] : cells[3] + "\\" + cells[4];
    if (!kOursOnly.count(path)) out.insert(path);
  }
  return out;
}

// Snapshot k written out by the oracle; empty when it failed.
std::string oracleImage(const std::string& image, uint32_t k) {
  const std::string out = zvtest::testTmp() + "/vss-oracle-" + std::to_string(k) + ".raw";
  int status = -1;
  runCommand(shellQuote(ZV_VSS_ORACLE_BIN) + " " + shellQuote(image) + " " + std::to_string(kVolumeOffset) + " " +
                 std::to_string(kVolumeSize) + " " + std::to_string(k) + " " + shellQuote(out) + " 2>&1",
             &status);
  return status == 0 ? out : std::string();
}

// The data extents of a sparse file: what is not a hole.
std::vector<std::pair<uint64_t, uint64_t>> dataExtents(const std::string& path) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  const int fd = ::open(path.c_str(), O_RDONLY);
  const off_t end = ::lseek(fd, 0, SEEK_END);
  for (off_t at = 0; at < end;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    out.emplace_back(uint64_t(data), uint64_t(hole - data));
    at = hole;
  }
  ::close(fd);
  return out;
}

// A digest of a sparse file's extents and their bytes (reading its 64 GiB of holes
// would take minutes).
uint32_t sparseDigest(const std::string& path) {
  uint32_t crc = 0;
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<unsigned char> buffer(1 << 20);
  for (auto [at, length] : dataExtents(path)) {
    crc = uint32_t(::crc32(crc, reinterpret_cast<const unsigned char*>(&at), sizeof at));
    while (length > 0) {
      const ssize_t n = ::pread(fd, buffer.data(), std::min<uint64_t>(length, buffer.size()), off_t(at));
      if (n <= 0) break;
      crc = uint32_t(::crc32(crc, buffer.data(), unsigned(n)));
      at += uint64_t(n);
      length -= uint64_t(n);
    }
  }
  ::close(fd);
  return crc;
}

class ShadowCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = sample();
    if (image_.empty()) GTEST_SKIP() << "windows-samples/ntfs.tgz is missing";
    if (!zvtest::haveSleuthkit()) GTEST_SKIP() << "sleuthkit is missing";
  }
  std::string image_;
};

TEST_F(ShadowCopies, EachSnapshotListsWhatSleuthkitReadsInIt) {
  int status = -1;
  // The live volume first: the same rule holds there.
  EXPECT_EQ(listNames(image_, status), flsNames(image_, 2048));
  EXPECT_EQ(status, 0);
  // vshadowmount, where FUSE works here, as a second view of the same snapshots.
  const fs::path mount = fs::path(zvtest::testTmp()) / "vss-mount";
  fs::create_directories(mount);
  runCommand("fusermount -u " + shellQuote(mount.string()) + " 2>/dev/null");
  int mounted = -1;
  runCommand("vshadowmount -o " + std::to_string(kVolumeOffset) + " " + shellQuote(image_) + " " +
                 shellQuote(mount.string()) + " >/dev/null 2>&1",
             &mounted);
  mounted = mounted == 0 && fs::exists(mount / "vss1") ? 0 : -1;
  if (mounted != 0) std::printf("vshadowmount cannot mount here (no FUSE): the library's own oracle alone\n");
  const std::string drives[] = {image_ + "#vss1", image_ + "@1#vss2"};  // the disk alone names its one volume
  for (uint32_t k = 1; k <= 2; ++k) {
    SCOPED_TRACE("snapshot " + std::to_string(k));
    const std::string oracle = oracleImage(image_, k);
    ASSERT_FALSE(oracle.empty());
    const std::set<std::string> theirs = flsNames(oracle);
    EXPECT_EQ(listNames(drives[k - 1], status), theirs);
    EXPECT_EQ(status, 0);
    // The sample's own artefact: each snapshot holds its shadow_K.txt, the live volume neither.
    EXPECT_TRUE(theirs.count("\\shadow_" + std::to_string(k) + ".txt"));
    if (mounted == 0) {
      EXPECT_EQ(flsNames((mount / ("vss" + std::to_string(k))).string()), theirs);
    }
    fs::remove(oracle);
  }
  if (mounted == 0) runCommand("fusermount -u " + shellQuote(mount.string()));
}

// The disk inside a QCOW2 container: the volume is a partition of the disk the
// container holds, and each snapshot lists exactly as from the raw disk.
TEST_F(ShadowCopies, ASnapshotInsideAContainerListsAsFromTheRawDisk) {
  if (runCommand("command -v qemu-img 2>/dev/null").empty()) GTEST_SKIP() << "qemu-img is missing";
  const std::string qcow = zvtest::testTmp() + "/vss-sample.qcow2";
  int status = -1;
  runCommand("qemu-img convert -q -f raw -O qcow2 " + shellQuote(image_) + " " + shellQuote(qcow), &status);
  ASSERT_EQ(status, 0);
  for (const char* k : {"1", "2"}) {
    const zvtest::RunResult raw = zvtest::runZorvik("--list " + shellQuote(image_ + "@1#vss" + k));
    const zvtest::RunResult inside = zvtest::runZorvik("--list " + shellQuote(qcow + "@1#vss" + k));
    EXPECT_EQ(inside.status, 0) << inside.err;
    EXPECT_GT(raw.out.size(), 1000u);
    EXPECT_EQ(inside.out, raw.out) << "snapshot " << k;
  }
  fs::remove(qcow);
}

TEST_F(ShadowCopies, SnapshotBytesAreTheLibrarysOwn) {
  const std::shared_ptr<zv::ByteSource> volume = sampleVolume(image_);
  ASSERT_TRUE(volume);
  for (uint32_t k = 1; k <= 2; ++k) {
    SCOPED_TRACE("snapshot " + std::to_string(k));
    const std::string oracle = oracleImage(image_, k);
    ASSERT_FALSE(oracle.empty());
    kv::OsError error;
    std::unique_ptr<zv::ByteSource> snapshot = zv::openShadowCopy(volume, k, error);
    ASSERT_TRUE(snapshot) << error.text();
    kv::OsError e;
    std::unique_ptr<zv::ByteSource> theirs = zv::openFileSource(oracle, e);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(snapshot->size(), theirs->size());
    // Everything that is not a hole in the oracle's copy, and the volume's last block.
    std::vector<std::pair<uint64_t, uint64_t>> extents = dataExtents(oracle);
    extents.emplace_back(snapshot->size() - 4096, 4096);
    std::vector<char> ours(1 << 20), want(1 << 20);
    uint64_t compared = 0;
    for (auto [at, length] : extents)
      while (length > 0) {
        const size_t n = size_t(std::min<uint64_t>(length, ours.size()));
        ASSERT_TRUE(snapshot->readAt(at, ours.data(), n, error)) << at << ": " << error.text();
        ASSERT_TRUE(theirs->readAt(at, want.data(), n, e));
        ASSERT_EQ(std::memcmp(ours.data(), want.data(), n), 0) << "bytes differ at " << at;
        at += n;
        length -= n;
        compared += n;
      }
    EXPECT_GT(compared, uint64_t(50) << 20);
    // Reads that come together go to further library handles: the same bytes.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        std::vector<char> a(65536), b(65536);
        kv::OsError e1, e2;
        for (int i = 0; i < 100; ++i) {
          const auto& [at, length] = extents[size_t(t * 131 + i * 17) % extents.size()];
          const uint64_t offset = at + (uint64_t(t * 7919 + i * 104729) % length) / 512 * 512;
          const size_t n = size_t(std::min<uint64_t>(a.size(), at + length - offset));
          if (!snapshot->readAt(offset, a.data(), n, e1) || !theirs->readAt(offset, b.data(), n, e2) ||
              std::memcmp(a.data(), b.data(), n) != 0)
            ++wrong;
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    char byte = 0;
    EXPECT_FALSE(snapshot->readAt(snapshot->size(), &byte, 1, error));
    fs::remove(oracle);
  }
}

TEST_F(ShadowCopies, NumberedOldestFirstEachARowAfterItsVolume) {
  std::vector<zv::ShadowCopy> copies;
  std::string why;
  ASSERT_TRUE(zv::listShadowCopies(sampleVolume(image_), copies, why)) << why;
  ASSERT_EQ(copies.size(), 2u);
  const uint64_t created[] = {kCreated1, kCreated2};
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(copies[i].number, i + 1);
    EXPECT_EQ(copies[i].creationTime, created[i]);
    EXPECT_EQ(copies[i].volumeSize, 68716331008ull);  // vshadowinfo's "Volume size"
    EXPECT_EQ(copies[i].unreadable, "");
  }
  ::setenv("TZ", "UTC", 1);  // the note shows the local time
  const zvtest::RunResult r = zvtest::runZorvik("--drives " + shellQuote(image_));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  auto cell = [](const std::string& line, int column) {
    std::istringstream s(line);
    std::string c;
    for (int i = 0; i <= column; ++i) std::getline(s, c, '\t');
    return c;
  };
  EXPECT_EQ(cell(lines[1], 8), image_ + "@1");
  EXPECT_EQ(cell(lines[2], 8), image_ + "@1#vss1");
  EXPECT_EQ(cell(lines[3], 8), image_ + "@1#vss2");
  // The snapshot's own label and serial, its creation time (here in UTC) as its note.
  EXPECT_EQ(cell(lines[2], 1), "Test volume");
  EXPECT_EQ(cell(lines[2], 5), cell(lines[1], 5));
  EXPECT_EQ(cell(lines[2], 7), "シャドウコピー 2020/07/25 12:26:04");
  EXPECT_EQ(cell(lines[3], 7), "シャドウコピー 2020/07/25 12:27:05");
  EXPECT_NE(cell(lines[2], 4), cell(lines[1], 4)) << "free space is the snapshot's own";
  // A snapshot named on its own, and one that is not there.
  const zvtest::RunResult one = zvtest::runZorvik("--drives " + shellQuote(image_ + "#vss2"));
  EXPECT_EQ(one.status, 0);
  EXPECT_NE(one.out.find(image_ + "@1#vss2\n"), std::string::npos) << one.out;
  const zvtest::RunResult none = zvtest::runZorvik("--list " + shellQuote(image_ + "#vss3"));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("the volume holds 2 shadow copies, not 3"), std::string::npos) << none.err;
}

// The sample volume with some bytes changed, in memory.
class PatchedSource final : public zv::ByteSource {
 public:
  explicit PatchedSource(std::shared_ptr<zv::ByteSource> base) : base_(std::move(base)) {}
  void patch(uint64_t offset, const void* bytes, size_t len) {
    const auto* p = static_cast<const char*>(bytes);
    for (size_t i = 0; i < len; ++i) bytes_[offset + i] = p[i];
  }
  void patch64(uint64_t offset, uint64_t v) { patch(offset, &v, 8); }
  // The data of `blocks` blocks of a chain from first set to 0x55 bytes.
  void alternate(uint64_t first, int blocks) {
    for (uint64_t at = first; blocks-- > 0 && at != 0;) {
      const std::string bits(0x4000 - 128, '\x55');
      patch(at + 128, bits.data(), bits.size());
      kv::OsError e;
      base_->readAt(at + 40, &at, 8, e);
    }
  }
  void flip(uint64_t offset) {
    char c = 0;
    kv::OsError e;
    base_->readAt(offset, &c, 1, e);
    c = char(~c);
    patch(offset, &c, 1);
  }
  bool readAt(uint64_t offset, void* buffer, size_t len, kv::OsError& error) const override {
    if (!base_->readAt(offset, buffer, len, error)) return false;
    for (auto it = bytes_.lower_bound(offset); it != bytes_.end() && it->first < offset + len; ++it)
      static_cast<char*>(buffer)[it->first - offset] = it->second;
    return true;
  }
  uint64_t size() const override { return base_->size(); }

 private:
  std::shared_ptr<zv::ByteSource> base_;
  std::map<uint64_t, char> bytes_;
};

TEST_F(ShadowCopies, DamageHidesTheSnapshotNeverTheVolume) {
  struct Case {
    const char* name;
    std::function<void(PatchedSource&)> damage;
    bool listed;                // listShadowCopies succeeds
    size_t count;               // snapshots listed
    std::string unreadable[2];  // what each one's unreadable text holds ("" = readable)
    const char* why;            // what the failure says
    bool liveReads = true;      // the live volume itself is still sound
  };
  const Case cases[] = {
      {"no header", [](PatchedSource& p) { p.flip(kVssHeader); }, true, 0, {}, ""},
      // libvshadow divides by the boot sector's cluster size.
      {"boot sector without sectors per cluster",
       [](PatchedSource& p) { p.patch(13, "", 1); },
       false,
       0,
       {},
       "boot sector",
       false},
      {"empty catalog", [](PatchedSource& p) { p.patch64(kVssHeader + 48, 0); }, true, 0, {}, ""},
      {"catalog damaged", [](PatchedSource& p) { p.flip(kCatalogFirst); }, false, 0, {}, "catalog"},
      {"catalog outside the volume",
       [](PatchedSource& p) { p.patch64(kVssHeader + 48, kVolumeSize); },
       false,
       0,
       {},
       "outside the volume"},
      {"catalog loops",
       [](PatchedSource& p) { p.patch64(kCatalogLast + 40, kCatalogFirst); },
       false,
       0,
       {},
       "already passed"},
      // The library would give that store's lists to the snapshot before it, past
      // the walk of this one (a bitmap it then reads for ever).
      {"store of no snapshot",
       [](PatchedSource& p) { p.flip(kCatalogFirst + 0x200 + 22); },
       false,
       0,
       {},
       "store of no snapshot"},
      // An older snapshot reads on through the newer ones: damage to the newer
      // hides both, damage to the older hides it alone.
      {"newer block list loops",
       [](PatchedSource& p) { p.patch64(kBlockList2 + 40, kBlockList2); },
       true,
       2,
       {"snapshot 2: its store block list runs into", "snapshot 2: its store block list runs into"},
       ""},
      {"older block list damaged",
       [](PatchedSource& p) { p.flip(kBlockList1); },
       true,
       2,
       {"snapshot 1: its store block list", ""},
       ""},
      // libvshadow takes time that grows with the square of a store's block
      // descriptors: a bitmap of alternating bits in three blocks (195 000 runs).
      {"bitmap of alternating bits",
       [](PatchedSource& p) { p.alternate(kBitmap2, 3); },
       true,
       2,
       {"more than the 131072", "more than the 131072"},
       ""},
  };
  const std::shared_ptr<zv::ByteSource> volume = sampleVolume(image_);
  ASSERT_TRUE(volume);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto patched = std::make_shared<PatchedSource>(volume);
    c.damage(*patched);
    std::vector<zv::ShadowCopy> copies;
    std::string why;
    EXPECT_EQ(zv::listShadowCopies(patched, copies, why), c.listed) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    ASSERT_EQ(copies.size(), c.count);
    for (size_t i = 0; i < copies.size(); ++i) {
      if (c.unreadable[i].empty()) {
        EXPECT_EQ(copies[i].unreadable, "");
        kv::OsError error;
        std::shared_ptr<zv::ByteSource> snapshot = zv::openShadowCopy(patched, uint32_t(i + 1), error);
        ASSERT_TRUE(snapshot) << error.text();
        std::unique_ptr<zv::Volume> v = zv::openVolumeOn(snapshot, error);
        zv::NtfsVolumeData g{};
        EXPECT_TRUE(v && v->getVolumeData(g, error)) << error.text();
      } else {
        EXPECT_NE(copies[i].unreadable.find(c.unreadable[i]), std::string::npos) << copies[i].unreadable;
        kv::OsError error;
        EXPECT_FALSE(zv::openShadowCopy(patched, uint32_t(i + 1), error));
        EXPECT_NE(error.text().find("cannot be read"), std::string::npos) << error.text();
      }
    }
    if (c.count == 0) {
      kv::OsError error;
      EXPECT_FALSE(zv::openShadowCopy(patched, 1, error));
      EXPECT_NE(error.text(), "");
    }
    // The live volume reads as before.
    kv::OsError error;
    std::unique_ptr<zv::Volume> live = zv::openVolumeOn(patched, error);
    zv::NtfsVolumeData g{};
    EXPECT_EQ(live && live->getVolumeData(g, error), c.liveReads) << error.text();
  }
}

// The same on the command line, on a copy of the sample whose catalog is damaged:
// --drives lists the live volume and says why its snapshots are not listed; a
// snapshot named says it cannot be read; nothing was written to the image.
TEST_F(ShadowCopies, DamagedCatalogOnTheCommandLine) {
  const std::string copy = zvtest::testTmp() + "/vss-damaged.raw";
  int status = -1;
  runCommand("cp --sparse=always " + shellQuote(image_) + " " + shellQuote(copy), &status);
  ASSERT_EQ(status, 0);
  {
    const int fd = ::open(copy.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char bad = 0;
    ASSERT_EQ(::pwrite(fd, &bad, 1, off_t(kVolumeOffset + kCatalogFirst)), 1);
    ::close(fd);
  }
  const uint32_t before = sparseDigest(copy);
  const zvtest::RunResult drives = zvtest::runZorvik("--drives " + shellQuote(copy));
  EXPECT_EQ(drives.status, 0) << drives.err;
  EXPECT_NE(drives.out.find(copy + "@1\n"), std::string::npos) << drives.out;
  EXPECT_EQ(drives.out.find("#vss"), std::string::npos) << drives.out;
  EXPECT_NE(drives.err.find(copy + "@1: its shadow copies cannot be read: its shadow-copy catalog"), std::string::npos)
      << drives.err;
  const zvtest::RunResult list = zvtest::runZorvik("--list " + shellQuote(copy + "#vss1"));
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err.find("shadow-copy catalog"), std::string::npos) << list.err;
  EXPECT_EQ(zvtest::runZorvik("--list " + shellQuote(copy)).status, 0);
  EXPECT_EQ(sparseDigest(copy), before);
  fs::remove(copy);
}

TEST(ShadowCopyDrives, SuffixNamesTheSnapshot) {
  struct Case {
    const char* text;
    bool split;
    const char* drive;
    uint32_t number;
  };
  const Case cases[] = {
      {"disk.img@2#vss1", true, "disk.img@2", 1},
      {"/dev/sda1#vss12", true, "/dev/sda1", 12},
      {"disk.img#vss0", false, "", 0},
      {"disk.img#vss01", false, "", 0},
      {"disk.img#vss", false, "", 0},
      {"disk.img#vss1x", false, "", 0},
      {"#vss1", false, "", 0},
      {"disk.img#vss99999999999", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string drive;
    uint32_t number = 0;
    EXPECT_EQ(zv::splitShadowCopySuffix(c.text, drive, number), c.split) << c.text;
    if (!c.split) continue;
    EXPECT_EQ(drive, c.drive);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(zv::shadowCopyDrive(drive, number), c.text);
  }
  EXPECT_EQ(zv::driveFile("/x/disk.img@2#vss1"), "/x/disk.img");
  EXPECT_EQ(zv::driveFile("/x/disk.img#vss3"), "/x/disk.img");
}

}  // namespace
