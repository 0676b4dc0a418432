// A base record in use that ends its linking without a name cannot be listed;
// post-processing names it in the debug log, so that no record goes missing
// unreported. The reserved records 12 to 15 are nameless by design and stay quiet.
#include <gtest/gtest.h>

#include "catalogue/catalogue_builder.h"
#include "catalogue/paths.h"

namespace {

TEST(UnlistedRecords, NamelessBaseRecordsAreLogged) {
  zvtest::TestVolume v(40);
  v.dir(5, u".", 5);
  v.file(30, u"kept.txt", 5);
  v[13].baseRecord = -1;  // reserved, in use, no name
  v[31].baseRecord = -1;  // its $FILE_NAME was damaged
  v[3].baseRecord = -1;   // $Volume without its name
  v.extension(33, 34);    // an extension record of a base record that has no name either
  v[34].baseRecord = -1;
  v[34].attrList = v.refs({{33, 0x80}});
  zvtest::LogCapture log;
  zv::modifyMFT(v.slot, zv::LoadOptions{});
  EXPECT_TRUE(log.contains("31: record in use without a file name, not listed")) << log.all();
  EXPECT_TRUE(log.contains("3: record in use without a file name, not listed"));
  EXPECT_TRUE(log.contains("34: record in use without a file name, not listed"));
  EXPECT_EQ(log.count("record in use without a file name"), 3u) << log.all();
}

}  // namespace
