// Fix-ups and run-list decoding over byte patterns.
#include <gtest/gtest.h>

#include "ntfs/decode.h"
#include "support/record_builder.h"

namespace {

using zvtest::bytesOf;
using zvtest::ByteVec;
using zvtest::patchLe;

// Runs applyFixups over 1024-byte records and feeds hand-written run lists to RunListReader and
// decodeExtents. The fix-up tests start from the builder's on-disk form, and the refusal tests
// patch or resize it first. RunListReader is tested on single elements, whose offsets are signed
// and relative, while decodeExtents is tested on turning them into absolute positions. Inputs that
// must fail are checked for the error report as well as the false result.
ByteVec onDiskRecord() {
  zvtest::RecordBuilder r(7, 1024);
  r.resident(0x10, zvtest::standardInformation(0x01D0000000000000ull));
  ByteVec disk = r.buildOnDisk();
  return disk;
}

TEST(Fixups, GoodRecordGetsItsSectorEndsBack) {
  zvtest::RecordBuilder r(7, 1024);
  r.resident(0x10, zvtest::standardInformation(0x01D0000000000000ull));
  ByteVec disk = r.buildOnDisk();
  // Make the protected words differ from the sequence number, so the test sees them restored.
  ByteVec expected = r.build();
  // If both forms were equal, an applyFixups that changed nothing would pass the final comparison.
  ASSERT_NE(disk, expected);
  zv::ntfs::DecodeError e;
  ASSERT_TRUE(zv::ntfs::applyFixups(disk, 512, &e)) << e.what;
  EXPECT_EQ(disk, expected);
}

TEST(Fixups, DamagedRecordsAreRefusedAndLeftAsTheyWere) {
  struct Case {
    const char* name;
    size_t offset;
    uint64_t value;
    size_t width;
  };
  // Two 512-byte sectors need a count of 3, the sequence number plus one saved word per sector, so
  // 2 and 4 each miss by one. An array of 3 words at 0x1FE would end at 0x204, past the first
  // sector.
  const Case cases[] = {
      {"second sector end differs", 1022, 0x1234, 2},
      {"first sector end differs", 510, 0x0001, 2},
      {"count too small", 0x06, 2, 2},
      {"count too large", 0x06, 4, 2},
      {"count zero", 0x06, 0, 2},
      {"array past the first sector", 0x04, 0x1FE, 2},
      {"odd array offset", 0x04, 0x31, 2},
  };
  for (const Case& c : cases) {
    ByteVec disk = onDiskRecord();
    patchLe(disk, c.offset, c.value, c.width);
    const ByteVec before = disk;
    zv::ntfs::DecodeError e;
    EXPECT_FALSE(zv::ntfs::applyFixups(disk, 512, &e)) << c.name;
    // With only the second sector end damaged, code that restores sector by sector would already
    // have written offset 510 before finding the mismatch; this comparison catches that.
    EXPECT_EQ(disk, before) << c.name;
    EXPECT_STRNE(e.what, "") << c.name;
  }
}

TEST(Fixups, RecordNotAWholeNumberOfSectorsIsRefused) {
  ByteVec disk = onDiskRecord();
  disk.resize(1000);
  EXPECT_FALSE(zv::ntfs::applyFixups(disk, 512));
}

struct RunCase {
  const char* name;
  ByteVec bytes;
  uint64_t length;
  int64_t offset;
  bool sparse;
};

TEST(RunList, ElementsDecode) {
  // The low half of the first byte gives the width of the length, the high half that of the
  // offset. 0x31 thus takes 05 as the length and 00 10 00, little-endian, as offset 0x1000 = 4096.
  // Offsets are sign-extended, so FF is -1; a width of 0 means sparse.
  const RunCase cases[] = {
      {"5 clusters at 4096", bytesOf({0x31, 0x05, 0x00, 0x10, 0x00, 0x00}), 5, 4096, false},
      {"offset -1", bytesOf({0x11, 0x03, 0xFF, 0x00}), 3, -1, false},
      {"sparse", bytesOf({0x01, 0x07, 0x00}), 7, 0, true},
      {"two-byte offset -32768", bytesOf({0x21, 0x01, 0x00, 0x80, 0x00}), 1, -32768, false},
      {"eight-byte length", bytesOf({0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x00}), 0x0807060504030201ull, 0, true},
      {"eight-byte offset", bytesOf({0x81, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}), 1,
       0x7FFFFFFFFFFFFFFEll, false},
  };
  for (const RunCase& c : cases) {
    zv::ntfs::RunListReader reader(c.bytes);
    zv::ntfs::RunElement e;
    ASSERT_TRUE(reader.next(e)) << c.name;
    EXPECT_EQ(e.length, c.length) << c.name;
    EXPECT_EQ(e.offset, c.offset) << c.name;
    EXPECT_EQ(e.sparse, c.sparse) << c.name;
    EXPECT_FALSE(reader.next(e)) << c.name;
    // next() returns false both at the 0x00 terminator and on damage, so error() has to tell them
    // apart.
    EXPECT_FALSE(reader.error()) << c.name;
  }
}

TEST(RunList, DamagedListsEndWithAnError) {
  // The nine-byte cases supply all nine bytes, so it is the width that must be refused, not a
  // shortage of input.
  const std::pair<const char*, ByteVec> cases[] = {
      {"nine-byte length field", bytesOf({0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0})},
      {"nine-byte offset field", bytesOf({0x91, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0})},
      {"element past the end", bytesOf({0x31, 0x05, 0x00})},
  };
  for (const auto& [name, bytes] : cases) {
    zv::ntfs::RunListReader reader(bytes);
    zv::ntfs::RunElement e;
    EXPECT_FALSE(reader.next(e)) << name;
    EXPECT_TRUE(reader.error()) << name;
  }
}

TEST(RunList, ExtentsAreAbsoluteAndChecked) {
  // 4 clusters at 100, 2 sparse, 3 at 100 - 10 = 90.
  const ByteVec list = bytesOf({0x11, 0x04, 0x64, 0x01, 0x02, 0x11, 0x03, 0xF6, 0x00});
  std::vector<zv::ntfs::Extent> out;
  // Numbering starts at VCN 10, so the runs begin at 10, 10 + 4 = 14 and 14 + 2 = 16. The sparse
  // run advances the VCN but leaves the LCN base at 100 for the next offset.
  ASSERT_TRUE(zv::ntfs::decodeExtents(list, 10, out, 16));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].vcn, 10u);
  EXPECT_EQ(out[0].lcn, 100u);
  EXPECT_TRUE(out[1].sparse);
  EXPECT_EQ(out[1].vcn, 14u);
  EXPECT_EQ(out[2].vcn, 16u);
  EXPECT_EQ(out[2].lcn, 90u);

  struct Bad {
    const char* name;
    ByteVec bytes;
    size_t max;
  };
  // In the overflow cases the first element fits in 64 bits and the second breaks the sum:
  // 0x7FFFFFFFFFFFFFFF is added twice as a signed offset, and a length of 2^64 - 1 plus 1 would
  // wrap the VCN to 0.
  const Bad bad[] = {
      {"before the volume", bytesOf({0x11, 0x01, 0xFF, 0x00}), 16},
      {"zero length", bytesOf({0x11, 0x00, 0x05, 0x00}), 16},
      {"too many runs", bytesOf({0x11, 0x01, 0x05, 0x11, 0x01, 0x05, 0x00}), 1},
      {"offset overflow", bytesOf({0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81,
                                   0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}),
       16},
      {"vcn overflow", bytesOf({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x00}), 16},
  };
  for (const Bad& b : bad) {
    std::vector<zv::ntfs::Extent> extents;
    zv::ntfs::DecodeError e;
    EXPECT_FALSE(zv::ntfs::decodeExtents(b.bytes, 0, extents, b.max, &e)) << b.name;
    EXPECT_STRNE(e.what, "") << b.name;
  }
}

}  // namespace
