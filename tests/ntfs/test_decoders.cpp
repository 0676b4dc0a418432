// The dump texts: hex dump, time text, name tables, and the exact trace and result
// lines of a single-record dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "ntfs/decoders.h"
#include "walk_support.h"

using namespace zvtest;

namespace {

// Pins the time zone to UTC and saves the address switch around each test, because both are
// process-wide and change the text being compared. The tests call the dump and name functions
// directly, or build a small record and pass it to AnalyzeMFTAttribute in dump mode. TraceCapture
// collects what they print, and the result is compared as exact text or searched for fragments.
// Tests that capture a dump set kv::dumpShowAddress themselves before printing, since SetUp only
// remembers its value.
class Utc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    savedTz_ = tz ? tz : "";
    // Kept apart from the text, since an unset TZ and an empty one are different states to
    // restore.
    hadTz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ; localtime_r, for one, need not reread it by
    // itself.
    tzset();
    savedAddress_ = kv::dumpShowAddress;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    kv::dumpShowAddress = savedAddress_;
  }

 private:
  std::string savedTz_;
  bool hadTz_ = false;
  bool savedAddress_ = true;
};

using Decoders = Utc;

TEST_F(Decoders, DumpOf20Bytes) {
  ByteVec b;
  for (int i = 0; i < 20; ++i) b.push_back(std::byte(0x3E + i));  // '>' .. 'Q'
  // Replaces 0x3F, '?'. The hex column must still show 0A while the text column shows a blank.
  b[1] = std::byte{0x0A};                                         // not printable
  kv::dumpShowAddress = false;
  {
    // The inner block ends this capture before the second one starts with addresses switched on.
    TraceCapture t("dump20");
    zv::dumpfo(b.data(), b.size());
    EXPECT_EQ(t.trace(),
              "0000 : 3E 0A 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D  [> @ABCDEFGHIJKLM]\n"
              "0010 : 4E 4F 50 51  [NOPQ]\n");
  }
  kv::dumpShowAddress = true;
  TraceCapture t("dump20a");
  zv::dumpfo(b.data(), b.size());
  const std::string text = t.trace();
  char first[16];
  // Only the low 32 bits of the address are printed, so a 64-bit pointer is cut to eight digits
  // here too.
  std::snprintf(first, sizeof first, "%08X", uint32_t(reinterpret_cast<uintptr_t>(b.data())));
  char second[16];
  std::snprintf(second, sizeof second, "%08X", uint32_t(reinterpret_cast<uintptr_t>(b.data() + 16)));
  // Eight address digits plus the eight characters of " 0000 : " make the 16 compared.
  EXPECT_EQ(text.substr(0, 16), std::string(first) + " 0000 : ");
  // The leading line break ties the match to the start of a line, and the address must have moved
  // on by 16 along with the offset.
  EXPECT_NE(text.find(std::string("\n") + second + " 0010 : 4E 4F 50 51  [NOPQ]\n"), std::string::npos) << text;
}

TEST_F(Decoders, DumpLimits) {
  kv::dumpShowAddress = false;
  ByteVec big(5000, std::byte{'a'});
  TraceCapture t("dumpbig");
  zv::dumpfo(big.data(), 16);
  zv::dumpfo(big.data(), 0);
  zv::dumpfo(big.data(), big.size());
  const std::string text = t.trace();
  // 16 bytes: one closed line and the final break; 0 bytes: the break alone;
  // 5000 bytes: cut to 4096, 256 lines.
  ASSERT_EQ(text.rfind("0000 : 61 61", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 1 + 1 + 256 + 1);
  // 4096 bytes make 4096 / 16 = 256 lines, so the last offset is 4096 - 16 = 0xff0, and 0x1000
  // would be the first one past the cut.
  EXPECT_NE(text.find("0ff0 : 61"), std::string::npos);
  EXPECT_EQ(text.find("1000 : "), std::string::npos);
}

TEST_F(Decoders, NameTables) {
  // A bit without a name adds nothing. Known bits are listed from the lowest up, each name
  // followed by a blank: 0x21 is 0x01 and 0x20.
  EXPECT_EQ(zv::fileAttributeNames(0x8), "");
  EXPECT_EQ(zv::fileAttributeNames(0x21), "READONLY ARCHIVE ");
  EXPECT_EQ(zv::fileAttributeNames(0x30000000), "DUPLICATE FILE NAME INDEX DUPLICATE VIEW NAME INDEX ");
  EXPECT_STREQ(zv::fileNameNamespaceName(3), "DOS & Windows same");
  // Values outside the table must give an empty string, not null; EXPECT_STREQ treats the two as
  // different.
  EXPECT_STREQ(zv::fileNameNamespaceName(4), "");
  EXPECT_STREQ(zv::collationRuleName(18), "Decurity Hash");
  EXPECT_STREQ(zv::collationRuleName(3), "");
  // Unlike the file attributes, volume flag names are joined with no blank between them.
  EXPECT_EQ(zv::volumeFlagNames(0x21), "VOLUME is DirtyVOLUME Repair Object ID");
  EXPECT_EQ(zv::volumeFlagNames(0x8000), "");
}

TEST_F(Decoders, TimeText) {
  EXPECT_EQ(zv::filetimeText(132000000000000000ull), "2019/04/17 18:40:00");
  // This count of 100 ns units since 1601 is the Unix epoch. The other value lies 1555526400
  // seconds later, which is 18003 days and 18:40:00.
  EXPECT_EQ(zv::filetimeText(116444736000000000ull), "1970/01/01 00:00:00");
  // POSIX TZ strings count westward, so JST-9 is nine hours ahead of UTC, and 18:40 becomes 03:40
  // the next day. TearDown undoes the change.
  setenv("TZ", "JST-9", 1);
  tzset();
  EXPECT_EQ(zv::filetimeText(132000000000000000ull), "2019/04/18 03:40:00");
}

// Trailing blanks and the empty line (a dump of whole lines) are part of the text.
const char kGoldenTrace[] = R"(----------Attribute Start----------
Attribute Code 0x10(:$STANDARD_INFORMATION) Size 72 0x48
Attribute is nonresident 0x0
Length of Attribute Name 0
Offset of the name of the attribute 0
Flags 0x0 
Instance 0
Size of Attribute Data 48
Offset of Attribute Data 24
Resident Attribute Flags 0x0
0000 : 10 00 00 00 48 00 00 00 00 00 00 00 00 00 00 00  [    H           ]
0010 : 30 00 00 00 18 00 00 00 18 FC 59 F6 4C F5 D4 01  [0         Y L   ]
0020 : 00 00 5A F6 4C F5 D4 01 0A 00 5A F6 4C F5 D4 01  [  Z L     Z L   ]
0030 : 14 00 5A F6 4C F5 D4 01 21 00 00 00 00 00 00 00  [  Z L   !       ]
0040 : 00 00 00 00 00 00 00 00  [        ]
--Attribute Name Standard Information--
Creation Time 2019/04/17 18:39:59
Last Change of Data Attribute 2019/04/17 18:40:00
Last Change of MFT 2019/04/17 18:40:00 
Last Change of File 2019/04/17 18:40:00 
File Attributes 0x21 READONLY ARCHIVE 
Versions Allowed 0
Version Number 0
Class ID 0
----------Attribute Start----------
Attribute Code 0x30(:$FILE_NAME) Size 96 0x60
Attribute is nonresident 0x0
Length of Attribute Name 0
Offset of the name of the attribute 0
Flags 0x0 
Instance 1
Size of Attribute Data 68
Offset of Attribute Data 24
Resident Attribute Flags 0x0
0000 : 30 00 00 00 60 00 00 00 00 00 00 00 00 00 01 00  [0   `           ]
0010 : 44 00 00 00 18 00 00 00 05 00 00 00 00 00 05 00  [D               ]
0020 : 00 00 00 00 00 00 D0 01 00 00 00 00 00 00 D0 01  [                ]
0030 : 00 00 00 00 00 00 D0 01 00 00 00 00 00 00 D0 01  [                ]
0040 : 00 20 00 00 00 00 00 00 88 13 00 00 00 00 00 00  [                ]
0050 : 20 00 00 00 00 00 00 00 01 03 61 00 00 00 00 00  [          a     ]

--Attribute Name File Name--
parentDirectory=5, 0x5
Creation Time 2014/11/14 11:41:59
Last Change of Data Attribute 2014/11/14 11:41:59
Last Change of MFT 2014/11/14 11:41:59
Last Change of File 2014/11/14 11:41:59
Allocated for data 8192 0
Data Size 5000 
File Attributes 0x20 ARCHIVE 
Reparse Point 0x0
Length of Filename 1
File name flags 0x3 DOS & Windows same
●a
----------Attribute Start----------
Attribute Code 0x80(:$DATA) Size 72 0x48
Attribute is nonresident 0x1
Length of Attribute Name 0
Offset of the name of the attribute 0
Flags 0x0 
Instance 2
LowVcn=0 0x0
HighVcn=2 0x2
RunArrayOffset=64
CompressionUnit=0
AllocatedSize=12288
DataSize=5000
InitializedSize=5000
0000 : 80 00 00 00 48 00 00 00 01 00 00 00 00 00 02 00  [    H           ]
0010 : 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00  [                ]
0020 : 40 00 00 00 00 00 00 00 00 30 00 00 00 00 00 00  [@        0      ]
0030 : 88 13 00 00 00 00 00 00 88 13 00 00 00 00 00 00  [                ]
0040 : 11 02 10 01 01 00 00 00  [        ]
★cluster=16(2)virtual cluster 0000 : 01 01  [  ]
{1}
----------Attribute Start----------
Attribute Code 0x80(:$DATA) Size 40 0x28
Attribute is nonresident 0x0
Length of Attribute Name 1
Offset of the name of the attribute 24
Flags 0x0 
Instance 3
●attrHeader name=z
Size of Attribute Data 4
Offset of Attribute Data 32
Resident Attribute Flags 0x0
0000 : 80 00 00 00 28 00 00 00 00 01 18 00 00 00 03 00  [    (           ]
0010 : 04 00 00 00 20 00 00 00 7A 00 00 00 00 00 00 00  [        z       ]
0020 : 61 62 63 64 00 00 00 00  [abcd    ]
--Attribute Name Data-- size=4
)";
// The text ends in a blank without a line break. {1} counts the allocated run only; the sparse run
// after it is not included.
const char kGoldenResult[] = R"(filename=a
size=5000  cluster=16(2){1}
stream=z
residentsize=4 )";

// The whole trace and result text of one small record in dump mode.
TEST_F(Decoders, DumpModeGolden) {
  kv::dumpShowAddress = false;
  RecordBuilder r(33);
  // The trace shows a creation time 1000 units, or 100 microseconds, before the given value.
  // Fractions are dropped, not rounded, so it prints as 18:39:59 while the others print 18:40:00.
  r.resident(0x10, standardInformation(132000000000000000ull, 0x21, 48));
  // A file reference holds the record number in its low 48 bits and the sequence number in the top
  // 16. Both are 5 here, and the trace prints just the record number.
  r.resident(0x30, fileNameValue(5 | (uint64_t(5) << 48), u"a", 3, 5000));
  // The runs map 2 clusters at 16 and 1 sparse cluster, 3 in all, which agrees with a highest VCN
  // of 2.
  r.nonResident(0x80, encodeRuns({{2, 16}, {1, 0, true}}), 5000, {}, 12288, 2);
  r.resident(0x80, bytesOf({'a', 'b', 'c', 'd'}), u"z");
  const ByteVec rec = r.build();
  zv::VolumeInfo slot;
  TraceCapture t("golden");
  LogCapture log;
  // No volume is passed: the run list is printed from the record itself, so no cluster has to be
  // read. There is no entry or arena either, as dump mode does not fill a catalogue.
  zv::AnalyzeMFTAttribute(slot, nullptr, rec, true, 33, nullptr, nullptr, false);
  const std::string trace = t.trace();
  const std::string result = t.result();
  EXPECT_TRUE(log.lines().empty()) << log.all();
  EXPECT_EQ(trace, kGoldenTrace);
  EXPECT_EQ(result, kGoldenResult);
}

// Dump mode stores nothing, but a non-resident attribute list is still read and
// printed between its run and the run count.
TEST_F(Decoders, DumpReadsNonResidentAttributeList) {
  kv::dumpShowAddress = false;
  const ByteVec list = concat({attributeListEntry(0x10, 34), attributeListEntry(0x80, 35, u"s")});
  MemoryClusters volume(8 * 512);
  // The list goes to cluster 3 at 512 bytes per cluster, byte 1536. This must agree with
  // BytesPerCluster in the slot and with the run {1, 3} below.
  std::memcpy(volume.data.data() + 3 * 512, list.data(), list.size());
  zv::VolumeInfo slot;
  slot.ntfsData.BytesPerCluster = 512;
  RecordBuilder r(34);
  r.nonResident(0x20, encodeRuns({{1, 3}}), list.size());
  TraceCapture t("dumplist");
  zv::AnalyzeMFTAttribute(slot, &volume, r.build(), true, 34, nullptr, nullptr, false);
  const std::string trace = t.trace();
  // One run of one cluster should cost exactly one read.
  EXPECT_EQ(volume.reads, 1);
  const size_t runs = trace.find("★cluster=3(1)\n");
  const size_t sublist = trace.find("sublist\n--Attribute List 0--\nAttributeType=0x10(:$STANDARD_INFORMATION)\n");
  const size_t named = trace.find(
      "FileReferenceNumber=35 0x23\n●attrlist name=s\n--Attribute List end--\nsublist end\n{1}\n");
  // The three searches must succeed before their order is compared: npos is the largest size_t, so
  // a missing later fragment would still satisfy EXPECT_LT.
  ASSERT_NE(runs, std::string::npos) << trace;
  ASSERT_NE(sublist, std::string::npos) << trace;
  ASSERT_NE(named, std::string::npos) << trace;
  EXPECT_LT(runs, sublist);
  EXPECT_LT(sublist, named);
  EXPECT_NE(trace.find("Length=32\nNameLength=0\nNameOffset=0\nLowVcn=0 0x0\n"), std::string::npos) << trace;
}

}  // namespace
