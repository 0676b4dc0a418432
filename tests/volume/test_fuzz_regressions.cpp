// Inputs that fuzzing once failed on (fuzz/findings/fuzz_volume), rebuilt with the
// image builder: each must open and fetch without a fault. Run under the
// sanitizers (test.sh), an undefined call shows as a failure here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "volume_test_support.h"

namespace {

using namespace zvtest;

// $MFT's record 0 with a non-resident attribute list of size 0: the list is
// read into an empty buffer (whose data pointer is null), and reading no bytes
// must make no call with it.
ByteVec emptyNonResidentListOfMft() {
  NtfsImageSpec spec = smallSpec();
  NtfsImage image(spec);
  RecordBuilder r0(0, 1024);
  r0.resident(0x10, standardInformation(0x01D0000000000000ull, 0x06));
  r0.nonResident(0x20, encodeRuns({{1, 40}}), 0, {}, 4096);
  r0.nonResident(0x80, encodeRuns({{16, 16}}), 64 * 1024, {}, 16 * 4096, 15);
  ByteVec bits(8);
  bits[0] = std::byte(0x41);  // records 0 and 6
  r0.resident(0xB0, bits);
  image.setRecord(0, r0);
  return image.build();
}

TEST(FuzzRegressions, EmptyNonResidentAttributeListOfMft) {
  const ByteVec bytes = emptyNonResidentListOfMft();
  // ZV_WRITE_FINDING=path writes the input out (how the committed finding was made).
  if (const char* out = std::getenv("ZV_WRITE_FINDING")) {
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  auto v = openBytes(bytes);
  zv::NtfsVolumeData d{};
  kv::OsError error;
  ASSERT_TRUE(v->getVolumeData(d, error)) << error.text();
  EXPECT_EQ(d.MftValidDataLength, 64 * 1024);
  EXPECT_EQ(fetch(*v, 63, 1024).number, 6u);
}

}  // namespace
