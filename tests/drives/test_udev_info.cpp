// The two texts of the udev database that a drive row decodes: the escaped label
// and the NTFS serial written as a UUID.
#include <gtest/gtest.h>

#include "drives/udev_info.h"

namespace zv {
namespace {

TEST(UdevInfo, LabelEscapes) {
  const struct {
    const char* encoded;
    const char* label;
  } cases[] = {
      {"Data\\x20Disk", "Data Disk"},
      {"\\xe3\\x83\\x86\\xe3\\x82\\xb9\\xe3\\x83\\x88", "テスト"},
      {"テスト\\x20vol", "テスト vol"},  // udev leaves valid UTF-8 as it is
      {"a\\x2fb\\x5c", "a/b\\"},
      {"cut\\x2", "cut\\x2"},  // a cut escape stays text
      {"bad\\xZZ", "bad\\xZZ"},
      {"\\x", "\\x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUdevEscapes(c.encoded), c.label) << c.encoded;
  // A damaged database cannot make a label of unbounded length.
  EXPECT_LE(decodeUdevEscapes(std::string(100000, 'x')).size(), 4u * 384);
}

TEST(UdevInfo, NtfsSerialFromUuid) {
  EXPECT_EQ(ntfsSerialFromUuid("6A5F98457D38CA3D"), 0x6A5F98457D38CA3Dull);
  EXPECT_EQ(ntfsSerialFromUuid("7d38ca3d"), 0x7D38CA3Dull);
  for (const char* bad : {"", "6A5F98457D38CA3D0", "12345678-1234", "xyz", "-1"})
    EXPECT_FALSE(ntfsSerialFromUuid(bad)) << bad;
}

}  // namespace
}  // namespace zv
