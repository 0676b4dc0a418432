// Saved scans through the binary: every fixture saved and opened again gives the
// same list byte for byte; a file of several volumes opens as one drive or per
// volume; the file is known by its magic, not its name; and damaged, cut or
// later-version files (every section cut and flipped, claims patched with their
// checksums made good again) fail with a clear message, exit 1.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "catalogue/saved_scan.h"
#include "loading/run_support.h"
#include "support/fixtures.h"

namespace {

using zvtest::runZorvik;
using zvtest::shellQuote;

std::string readBytes(const std::string& path) { return zvtest::readWholeFile(path); }

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Every image the round trip covers: the fixtures and a few volumes made by Windows.
std::vector<std::string> roundTripImages() {
  std::vector<std::string> out;
  for (const std::string& n : zvtest::fixtureNames())
    if (std::string p = zvtest::fixtureImage(n); !p.empty()) out.push_back(p);
  for (const char* shared : {"charlie/charlie.dd.bz2", "windows-samples/ntfs-ptrn.raw.gz"})
    if (std::string p = zvtest::sharedImage(shared); !p.empty()) out.push_back(p);
  return out;
}

TEST(SavedScan, EveryImageReopensAsTheSameList) {
  const std::vector<std::string> images = roundTripImages();
  ASSERT_FALSE(images.empty());
  for (const std::string& img : images) {
    for (const char* format : {"tsv", "json"}) {
      const std::string scan = zvtest::testTmp() + "/" + std::filesystem::path(img).filename().string() + ".zvscan";
      const std::string opts = std::string("--list --format ") + format + " ";
      const zvtest::RunResult live = runZorvik(opts + "--save " + shellQuote(scan) + " " + shellQuote(img));
      ASSERT_EQ(live.status, 0) << img << "\n" << live.err;
      const zvtest::RunResult saved = runZorvik(opts + shellQuote(scan));
      EXPECT_EQ(saved.status, 0) << img << "\n" << saved.err;
      EXPECT_GT(live.out.size(), 100u) << img;
      EXPECT_TRUE(saved.out == live.out) << img << " " << format << ": the saved scan lists differently";
    }
  }
}

// All images in one file: it lists as they do together, names each volume as
// "file@N" (which lists as that image alone), and --drives says what it holds.
TEST(SavedScan, SeveralVolumesInOneFile) {
  const std::vector<std::string> images = roundTripImages();
  ASSERT_GE(images.size(), 2u);
  std::string all;
  for (const std::string& i : images) all += " " + shellQuote(i);
  const std::string scan = zvtest::testTmp() + "/all.zvscan";
  const zvtest::RunResult live = runZorvik("--list --sort size --save " + shellQuote(scan) + all);
  ASSERT_EQ(live.status, 0) << live.err;
  const zvtest::RunResult saved = runZorvik("--list --sort size " + shellQuote(scan));
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_TRUE(saved.out == live.out);

  const zvtest::RunResult second = runZorvik("--list " + shellQuote(scan + "@2"));
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(second.out == runZorvik("--list " + shellQuote(images[1])).out);
  EXPECT_EQ(runZorvik("--list " + shellQuote(scan + "@" + std::to_string(images.size() + 1))).status, 1);

  const zvtest::RunResult drives = runZorvik("--drives " + shellQuote(scan));
  EXPECT_EQ(drives.status, 0) << drives.err;
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string name = scan + "@" + std::to_string(i + 1);
    const size_t at = drives.out.find("\t" + name + "\n");
    ASSERT_NE(at, std::string::npos) << name << "\n" << drives.out;
    const std::string row = drives.out.substr(drives.out.rfind('\n', at) + 1, at - drives.out.rfind('\n', at));
    EXPECT_NE(row.find("保存したスキャン 20"), std::string::npos) << row;
    EXPECT_NE(row.find("(" + images[i]), std::string::npos) << row;  // "@1" after a disk image
    EXPECT_NE(row.find("\tNTFS\t"), std::string::npos) << row;
  }
}

// A saved scan is known by its first bytes: one saved under any name opens as a
// scan, and a volume image named like one still opens as a volume.
TEST(SavedScan, KnownByItsMagicNotItsName) {
  const std::string img = zvtest::fixtureImage("basic");
  ASSERT_FALSE(img.empty());
  const std::string scan = zvtest::testTmp() + "/basic-copy.img";
  const zvtest::RunResult live = runZorvik("--list --save " + shellQuote(scan) + " " + shellQuote(img));
  ASSERT_EQ(live.status, 0) << live.err;
  EXPECT_TRUE(zv::isSavedScanFile(scan));
  EXPECT_TRUE(runZorvik("--list " + shellQuote(scan)).out == live.out);
  const std::string disguised = zvtest::testTmp() + "/volume.zvscan";
  std::filesystem::copy_file(img, disguised);
  EXPECT_FALSE(zv::isSavedScanFile(disguised));
  EXPECT_TRUE(runZorvik("--list " + shellQuote(disguised)).out == live.out);
}

// A scan that cannot be written, or would be written onto a drive being read, is
// said and is exit 1; the list is still printed and the drive is left as it was.
TEST(SavedScan, RefusedTargetsAreExitOne) {
  const std::string img = zvtest::fixtureImage("basic");
  ASSERT_FALSE(img.empty());
  const std::string copy = zvtest::testTmp() + "/basic.img";
  std::filesystem::copy_file(img, copy);
  const std::string scan = zvtest::testTmp() + "/basic.zvscan";
  ASSERT_EQ(runZorvik("--list --save " + shellQuote(scan) + " " + shellQuote(copy)).status, 0);
  struct Case {
    std::string target, drive;
  };
  for (const Case& c : {Case{"/no/such/dir/x.zvscan", copy}, Case{copy, copy}, Case{scan, scan}}) {
    const std::string before = readBytes(c.drive);
    const zvtest::RunResult r = runZorvik("--list --save " + shellQuote(c.target) + " " + shellQuote(c.drive));
    EXPECT_EQ(r.status, 1) << c.target;
    EXPECT_NE(r.err.find("cannot save the scan to " + c.target + ": "), std::string::npos) << r.err;
    EXPECT_GT(r.out.size(), 100u) << c.target;
    EXPECT_TRUE(readBytes(c.drive) == before) << c.drive << " was changed";
  }
}

// The layout of the file, as the reader's checks see it.
constexpr size_t kHeader = 64, kEntry = 40;

template <class T>
T field(const std::string& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
template <class T>
void setField(std::string& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

struct Section {
  std::string kind;
  uint64_t offset, stored, raw;
  size_t tableAt;
};

std::vector<Section> sections(const std::string& b) {
  std::vector<Section> out;
  const uint32_t n = field<uint32_t>(b, 16);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t t = kHeader + i * kEntry;
    out.push_back(
        {b.substr(t, 3), field<uint64_t>(b, t + 8), field<uint64_t>(b, t + 16), field<uint64_t>(b, t + 24), t});
  }
  return out;
}

void fixChecksums(std::string& b) {
  zv::resealScanFile(std::span<uint8_t>(reinterpret_cast<uint8_t*>(b.data()), b.size()));
}

TEST(SavedScan, DamagedFilesFailClearly) {
  const std::string img = zvtest::fixtureImage("basic");
  ASSERT_FALSE(img.empty());
  const std::string good = zvtest::testTmp() + "/good.zvscan";
  ASSERT_EQ(runZorvik("--list --save " + shellQuote(good) + " " + shellQuote(img)).status, 0);
  const std::string bytes = readBytes(good);
  const std::vector<Section> table = sections(bytes);
  ASSERT_EQ(table.size(), 5u);

  struct Case {
    std::string what;
    std::function<void(std::string&)> damage;
    std::string expected;  // in the message
  };
  std::vector<Case> cases = {
      {"cut in the header", [](std::string& b) { b.resize(40); }, "cut short in its header"},
      {"cut in the table", [](std::string& b) { b.resize(kHeader + 10); }, "cut short ("},
      {"bytes appended", [](std::string& b) { b += "xyz"; }, "3 bytes past its end"},
      {"header flipped", [](std::string& b) { b[20] ^= 1; }, "the header's checksum does not match"},
      {"table flipped", [](std::string& b) { b[kHeader + 9] ^= 0x40; }, "the section table's checksum does not match"},
      {"a later version",
       [](std::string& b) {
         setField<uint32_t>(b, 8, 2);
         fixChecksums(b);
       },
       "saved by a later version of Zorvik (format 2); this version reads format 1"},
      {"no volumes",
       [](std::string& b) {
         setField<uint32_t>(b, 12, 0);
         fixChecksums(b);
       },
       "0 volumes in 5 sections"},
      {"a section claiming more than it may",
       [](std::string& b) {
         setField<uint64_t>(b, kHeader + kEntry + 24, uint64_t(1) << 40);
         fixChecksums(b);
       },
       "section 2 of its table"},
      {"a section past the end",
       [&](std::string& b) {
         setField<uint64_t>(b, kHeader + 8, uint64_t(b.size()) - 4);
         fixChecksums(b);
       },
       "section 1 of its table"},
      {"two sections of one kind",
       [](std::string& b) {
         std::memcpy(b.data() + kHeader + kEntry, "VOL ", 4);
         fixChecksums(b);
       },
       "section 2 of its table"},
  };
  for (const Section& s : table) {
    const size_t mid = size_t(s.offset + s.stored / 2);
    cases.push_back({s.kind + " cut", [mid](std::string& b) { b.resize(mid); }, "cut short (" + std::to_string(mid)});
    cases.push_back({s.kind + " flipped", [mid](std::string& b) { b[mid] ^= 0x10; },
                     "section " + s.kind + " of volume 1 (its checksum does not match)"});
    // Past the checksum: a chunk that claims one byte more than its frame holds,
    // and a frame whose compressed bytes were changed.
    cases.push_back({s.kind + " chunk claim",
                     [s](std::string& b) {
                       setField<uint32_t>(b, size_t(s.offset), field<uint32_t>(b, size_t(s.offset)) + 1);
                       fixChecksums(b);
                     },
                     "damaged saved scan: "});
    cases.push_back({s.kind + " frame changed",
                     [s](std::string& b) {
                       const uint32_t frame = field<uint32_t>(b, size_t(s.offset) + 4);
                       b[size_t(s.offset) + 12 + frame / 2] ^= 0x5A;
                       fixChecksums(b);
                     },
                     "a compressed chunk cannot be read"});
  }
  for (const Case& c : cases) {
    std::string b = bytes;
    c.damage(b);
    const std::string path = zvtest::testTmp() + "/damaged.zvscan";
    writeBytes(path, b);
    const zvtest::RunResult r = runZorvik("--list " + shellQuote(path));
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.what << "\n" << r.err;
  }
}

}  // namespace
