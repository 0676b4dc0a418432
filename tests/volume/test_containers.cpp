// Disk image containers made from the fixtures at test time by qemu-img (VHDX,
// VHD dynamic and fixed, VMDK sparse, stream-optimised, split and flat, QCOW2 plain and
// compressed) and ewfacquire (E01 in 1 MiB segments):
// - eight threads reading at once get the raw disk's bytes from every format;
// - cut short anywhere, a container is refused when opened or fails the reads of
//   what it lost: it never serves bytes the disk did not hold;
// - damaged, encrypted, differencing and unreadable kinds are refused with a
//   message saying why.
// The files are named without their usual extension (E01 sets excepted, whose
// segments are found by name), so only their content says what they are.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <zlib.h>

#include "support/containers.h"
#include "support/fixtures.h"
#include "support/test_files.h"
#include "volume/container_source.h"
#include "volume/volume_access.h"

namespace {

namespace fs = std::filesystem;
using zvtest::Format;
using zvtest::kFormats;
using zvtest::makeContainer;
using zvtest::readAll;
using zvtest::requireTools;
using zvtest::runCommand;
using zvtest::shellQuote;
using zvtest::workDir;

// Eight threads reading at once (the analysis workers do) get the raw disk's
// bytes from every format: each read takes a handle of its own.
TEST(Containers, ParallelReadsGiveTheRawBytes) {
  requireTools();
  const std::string raw = zvtest::fixtureImage("attrlist");
  ASSERT_FALSE(raw.empty());
  const std::string rawBytes = zvtest::readWholeFile(raw);
  const fs::path dir = workDir("parallel");
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string image = makeContainer(raw, f, dir);
    ASSERT_FALSE(image.empty());
    kv::OsError e;
    const std::unique_ptr<zv::ByteSource> s = zv::openFileSource(image, e);
    ASSERT_TRUE(s) << e.text();
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        std::mt19937 random{uint32_t(t)};
        std::string piece;
        for (int i = 0; i < 200; ++i) {
          const size_t len = 1 + random() % 65536;
          const size_t at = random() % (rawBytes.size() - len);
          piece.resize(len);
          kv::OsError error;
          if (!s->readAt(at, piece.data(), len, error)) ++failed;
          else if (rawBytes.compare(at, len, piece) != 0) ++wrong;
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
  }
  fs::remove_all(dir);
}

// Cut short at a quarter, half and three quarters, or with one byte of every
// 4 KiB of its first 256 KiB damaged: opened, a container either is refused with a
// message, or each read gives the raw disk's bytes or fails. Damaged bytes of a
// data block may read as other data (these formats keep no checksum of it), so
// those cases only have to open or fail without a fault.
TEST(Containers, TruncatedAndDamagedContainersNeverServeWhatTheyLost) {
  requireTools();
  const std::string raw = zvtest::fixtureImage("basic");
  ASSERT_FALSE(raw.empty());
  const std::string rawBytes = zvtest::readWholeFile(raw);
  std::mt19937 random(23);
  for (const Format& f : kFormats) {
    const fs::path dir = workDir(std::string("damaged-") + f.name);
    const std::string image = makeContainer(raw, f, dir);
    ASSERT_FALSE(image.empty()) << f.name;
    const std::string good = zvtest::readWholeFile(image);
    for (int variant = 0; variant < 4; ++variant) {
      SCOPED_TRACE(std::string(f.name) + " variant " + std::to_string(variant));
      std::string bytes = good;
      if (variant < 3) {
        bytes.resize(good.size() * (variant + 1) / 4);
      } else {
        for (size_t at = 0; at < std::min<size_t>(bytes.size(), 256 << 10); at += 4096)
          bytes[at + random() % 4096 % (bytes.size() - at)] ^= char(1 + random() % 255);
      }
      { std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes; }
      kv::OsError e;
      const std::unique_ptr<zv::ByteSource> s = zv::openFileSource(image, e);
      if (!s) {
        EXPECT_FALSE(e.text().empty());
        continue;
      }
      std::string firstFailure;
      uint64_t failed = 0;
      for (uint64_t at = 0; at < s->size(); at += 65536) {
        const size_t n = size_t(std::min<uint64_t>(65536, s->size() - at));
        std::string piece(n, '\0');
        if (!s->readAt(at, piece.data(), n, e)) {
          ++failed;
          continue;
        }
        if (variant < 3 && at < rawBytes.size()) {
          const size_t m = std::min<size_t>(n, rawBytes.size() - at);
          ASSERT_TRUE(piece.compare(0, m, rawBytes, size_t(at), m) == 0) << "wrong bytes at " << at;
        }
      }
      // A cut at three quarters may only lose blocks of zeros, which a sparse image
      // does not store; a cut at a quarter loses the volume's data.
      // A fixed VHD cut short is no VHD any more (its footer is at the end): a raw
      // image of what is left.
      if (variant == 0) {
        EXPECT_TRUE(failed > 0 || s->size() < rawBytes.size());
      }
    }
    fs::remove_all(dir);
  }
}

struct Refusal {
  const char* name;
  std::string bytes;  // the file's content, or empty when make builds it
  const char* make;   // shell command run in the case's folder, making "image"
  const char* says;   // part of the message
};

TEST(Containers, UnreadableKindsAreRefusedWithWhy) {
  requireTools();
  const std::string raw = zvtest::fixtureImage("basic");
  ASSERT_FALSE(raw.empty());
  const std::string e01(std::string("EVF\x09\x0d\x0a\xff\x00\x01\x01\x00", 11) + std::string(1000, '\0'));
  const Refusal cases[] = {
      {"ex01", std::string("EVF2\x0d\x0a\x81\x00", 8) + std::string(1000, '\0'), nullptr, "Ex01"},
      {"l01", std::string("LVF\x09\x0d\x0a\xff\x00", 8) + std::string(1000, '\0'), nullptr, "holds files"},
      {"lx01", std::string("LEF2\x0d\x0a\x81\x00", 8) + std::string(1000, '\0'), nullptr, "holds files"},
      {"e01-header-only", e01, nullptr, "E01"},
      {"qcow-header-only", std::string("QFI\xfb\0\0\0\x03", 8) + std::string(100, '\0'), nullptr, "QCOW"},
      {"vhdx-signature-only", "vhdxfile" + std::string(100000, '\0'), nullptr, "no region table"},
      {"vmdk-signature-only", "KDMV" + std::string(2000, '\xff'), nullptr, "damaged"},
      {"cowd", "COWD" + std::string(2000, '\0'), nullptr, "COWD"},
      {"qcow1", {}, "qemu-img convert -q -f raw -O qcow RAW image", "version 1"},
      {"qcow2-backing", {}, "qemu-img create -q -f qcow2 -u -b RAW -F raw image 8M", "backing file"},
      {"qcow2-aes",
       {},
       "qemu-img convert -q --object secret,id=s0,data=pw -f raw -O qcow2 -o encrypt.format=aes,encrypt.key-secret=s0 "
       "RAW image",
       "encrypted"},
      {"vmdk-delta",
       {},
       "qemu-img convert -q -f raw -O vmdk RAW base.vmdk && qemu-img create -q -f vmdk -b base.vmdk -F vmdk image",
       "delta"},
      // Grain tables the file cannot hold: libvmdk would take seconds (minutes for a
      // larger claim) to map a directory that names them.
      {"vmdk-grain-tables-past-the-file",
       {},
       "qemu-img create -q -f vmdk full 256G && head -c 1000000 full > image",
       "more than the file holds"},
      {"vmdk-extent-elsewhere",
       {},
       "qemu-img convert -q -f raw -O vmdk -o subformat=monolithicFlat RAW d.vmdk && "
       "sed 's#\"d-flat.vmdk\"#\"../d-flat.vmdk\"#' d.vmdk > image",
       "outside its folder"},
      // A dynamic VHD cut short loses its footer, but its copy at the start says what it was.
      {"vhd-no-footer", {}, "qemu-img convert -q -f raw -O vpc RAW full && head -c 100000 full > image", "footer"},
      // An E01 set without its last segment reads the missing part as zeros: refused.
      {"e01-last-segment-missing",
       {},
       "ewfacquire -u -q -t set -f encase6 -c none -S 1MiB RAW >/dev/null 2>&1 && rm set.E09 && ln -s set.E01 image",
       "E01"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = workDir(std::string("refused-") + c.name);
    const std::string image = (dir / "image").string();
    if (c.make) {
      std::string cmd = c.make;
      for (size_t at; (at = cmd.find("RAW")) != std::string::npos;) cmd.replace(at, 3, shellQuote(raw));
      int status = -1;
      const std::string out = runCommand("cd " + shellQuote(dir.string()) + " && (" + cmd + ") 2>&1", &status);
      ASSERT_EQ(status, 0) << cmd << "\n" << out;
    } else {
      std::ofstream(image, std::ios::binary) << c.bytes;
    }
    kv::OsError e;
    const std::unique_ptr<zv::ByteSource> s = zv::openFileSource(image, e);
    EXPECT_FALSE(s) << "opened, " << (s ? s->size() : 0) << " bytes";
    EXPECT_NE(e.text().find(c.says), std::string::npos) << e.text();
    fs::remove_all(dir);
  }
}

// Sizes that make a library allocate what the header claims: an E01 chunk of
// 2^20 sectors (libewf allocates 512 MiB for each chunk it reads), an E01 chunk
// table that runs backwards (a chunk of 2 GiB), a QCOW2 cluster of 2^30 bytes, a
// QCOW2 cluster named off its boundary and a compressed VMDK grain of 112 MiB
// are refused.
TEST(Containers, ClaimedSizesAreCheckedBeforeTheLibraryAllocates) {
  requireTools();
  const std::string raw = zvtest::fixtureImage("basic");
  ASSERT_FALSE(raw.empty());
  const fs::path dir = workDir("claimed-sizes");
  int status = -1;
  const std::string e01 = (dir / "one.E01").string();
  runCommand(
      "ewfacquire -u -q -t " + shellQuote((dir / "one").string()) + " -c fast " + shellQuote(raw) + " >/dev/null 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  const std::string qcow2 = makeContainer(raw, Format{"qcow2", "-O qcow2"}, dir);
  ASSERT_FALSE(qcow2.empty());
  // The sections of the segment follow each other from byte 13: a type of 16
  // bytes, the next section's offset (u64), then at 76 the data. The "volume" and
  // "data" sections carry the sectors per chunk at offset 8 of their data and an
  // Adler-32 of its first 1048 bytes after them, made to match here.
  const std::string original = zvtest::readWholeFile(e01);
  std::string segment = original, backwards = original;
  int patched = 0;
  for (size_t at = 13, n = 0; n < 64 && at + 76 + 1052 <= segment.size(); ++n) {
    const std::string type(segment.c_str() + at);
    if (type == "volume" || type == "data") {
      char* data = segment.data() + at + 76;
      const uint32_t sectorsPerChunk = 1u << 20;
      std::memcpy(data + 8, &sectorsPerChunk, 4);
      const uint32_t sum = uint32_t(adler32(1, reinterpret_cast<const Bytef*>(data), 1048));
      std::memcpy(data + 1048, &sum, 4);
      ++patched;
    }
    // A chunk table: 24 bytes of header (entries u32 at 0), then the entries.
    // The second entry made to point past the third: libewf would take the
    // distance backwards as a size of 2 GiB.
    if (type == "table") {
      char* entries = backwards.data() + at + 76 + 24;
      uint32_t third = 0;
      std::memcpy(&third, entries + 8, 4);
      third += 0x4000;
      std::memcpy(entries + 4, &third, 4);
    }
    uint64_t next = 0;
    std::memcpy(&next, segment.data() + at + 16, 8);
    if (type == "done" || next <= at) break;
    at = size_t(next);
  }
  ASSERT_EQ(patched, 2);
  { std::ofstream(e01, std::ios::binary | std::ios::trunc) << segment; }
  const std::string e01Backwards = (dir / "two.E01").string();
  { std::ofstream(e01Backwards, std::ios::binary | std::ios::trunc) << backwards; }
  // A QCOW2 whose first data cluster is named 256 bytes off its cluster boundary
  // (bits the format reserves): libqcow would copy from past its buffer.
  std::string q = zvtest::readWholeFile(qcow2);
  auto be64 = [&](size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | uint8_t(q[at + i]);
    return v;
  };
  const uint64_t l2 = be64(size_t(be64(40))) & 0x00FFFFFFFFFFFE00ull;
  ASSERT_GT(l2, 0u);
  size_t entry = size_t(l2);
  while (be64(entry) == 0) entry += 8;
  q[entry + 6] = char(uint8_t(q[entry + 6]) | 1);
  const std::string unaligned = qcow2 + "-unaligned";
  { std::ofstream(unaligned, std::ios::binary) << q; }
  {
    std::fstream f(qcow2, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(20);
    f.write("\0\0\0\x1e", 4);  // cluster bits, big-endian
  }
  // A stream-optimised VMDK whose first compressed grain's marker claims 112 MiB:
  // libvmdk would allocate that for the read. Its grain directory is named by the
  // header, or when that says "at the end" by its copy 1024 bytes before the end.
  const std::string stream = makeContainer(raw, Format{"vmdk-stream", "-O vmdk -o subformat=streamOptimized"}, dir);
  ASSERT_FALSE(stream.empty());
  std::string v = zvtest::readWholeFile(stream);
  auto le = [&](size_t at, int bytes) {
    uint64_t x = 0;
    for (int i = bytes - 1; i >= 0; --i) x = x << 8 | uint8_t(v[at + i]);
    return x;
  };
  const size_t header = le(56, 8) == ~uint64_t(0) ? v.size() - 1024 : 0;
  ASSERT_EQ(v.compare(header, 4, "KDMV"), 0);
  const size_t table = size_t(le(size_t(le(header + 56, 8)) * 512, 4)) * 512;
  size_t grain = 0;
  for (size_t g = 0; !grain && g < 512; ++g) grain = size_t(le(table + g * 4, 4)) * 512;
  ASSERT_GT(grain, 512u);
  std::memcpy(v.data() + grain + 8, "\0\0\0\x07", 4);
  { std::ofstream(stream, std::ios::binary | std::ios::trunc) << v; }
  for (const std::string& image : {e01, e01Backwards, qcow2, unaligned, stream}) {
    SCOPED_TRACE(image);
    kv::OsError e;
    EXPECT_FALSE(zv::openFileSource(image, e));
    EXPECT_FALSE(e.text().empty());
  }
  fs::remove_all(dir);
}

// A renamed sparse VMDK still names its old file in its descriptor: the image
// itself is read, not a file of the old name beside it.
TEST(Containers, RenamedSparseVmdkReadsItself) {
  requireTools();
  const std::string raw = zvtest::fixtureImage("basic");
  const std::string other = zvtest::fixtureImage("rec4k");
  ASSERT_FALSE(raw.empty());
  ASSERT_FALSE(other.empty());
  const fs::path dir = workDir("vmdk-renamed");
  int status = -1;
  runCommand("cd " + shellQuote(dir.string()) + " && qemu-img convert -q -f raw -O vmdk " + shellQuote(raw) +
                 " old.vmdk && mv old.vmdk renamed && qemu-img convert -q -f raw -O vmdk " + shellQuote(other) +
                 " old.vmdk",
             &status);
  ASSERT_EQ(status, 0);
  kv::OsError e;
  const std::unique_ptr<zv::ByteSource> s = zv::openFileSource((dir / "renamed").string(), e);
  ASSERT_TRUE(s) << e.text();
  std::string why;
  EXPECT_TRUE(readAll(*s, why) == zvtest::readWholeFile(raw)) << why;
}

}  // namespace
