// The own properties window: the times read from a record's bytes, the record read
// again from a volume, and the lines the window shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "filelist/cell_text.h"
#include "filelist/list_rows.h"
#include "filelist/local_time.h"
#include "filelist/properties_window.h"
#include "list_support.h"
#include "support/fixtures.h"
#include "support/record_builder.h"
#include "support/test_files.h"

namespace {

using zvtest::ByteVec;

constexpr uint64_t kT = 0x01D5000000000000ull;

// The Win32 name's times win over the DOS name's, whichever comes first; values
// too short for their four times leave that attribute absent (and nothing past
// them is read); a record with only a DOS name gives that one.
TEST(Properties, RecordTimesFromTheAttributes) {
  struct Case {
    const char* what;
    size_t siSize;
    bool dosName, win32Name;
    bool standard, fileName;
    uint64_t fileNameCreated;
  };
  const uint64_t fnTime = 0x01D0000000000000ull;  // fileNameValue's four times
  const Case cases[] = {
      {"both names", 72, true, true, true, true, fnTime},
      {"short $STANDARD_INFORMATION", 24, false, true, false, true, fnTime},
      {"DOS name only", 48, true, false, true, true, fnTime},
      {"no $FILE_NAME", 72, false, false, true, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    zvtest::RecordBuilder r(40);
    r.resident(zv::ntfs::kAtStandardInformation, zvtest::standardInformation(kT, 0x21, k.siSize));
    if (k.dosName) {
      ByteVec dos = zvtest::fileNameValue(5, u"LONGNA~1.TXT", 2);
      zvtest::patchLe(dos, 8, 7, 8);  // a created time of its own, to tell it from the Win32 one
      r.resident(zv::ntfs::kAtFileName, dos);
    }
    if (k.win32Name) r.resident(zv::ntfs::kAtFileName, zvtest::fileNameValue(5, u"longname.txt", 1));
    const ByteVec rec = r.build();
    const zv::RecordTimes t = zv::recordTimes(zv::ntfs::Bytes(rec));
    EXPECT_EQ(t.standard.present, k.standard);
    if (k.standard) {
      EXPECT_EQ(t.standard.times[0], kT - 1000);
      EXPECT_EQ(t.standard.times[1], kT);
      EXPECT_EQ(t.standard.times[2], kT + 10);
      EXPECT_EQ(t.standard.times[3], kT + 20);
      EXPECT_EQ(t.attributes, 0x21u);
    }
    EXPECT_EQ(t.fileName.present, k.fileName);
    if (k.fileName) {
      EXPECT_EQ(t.fileName.times[0], k.dosName && !k.win32Name ? 7 : k.fileNameCreated);
    }
  }
  // A record cut anywhere never reads past its bytes.
  zvtest::RecordBuilder r(40);
  r.resident(zv::ntfs::kAtStandardInformation, zvtest::standardInformation(kT));
  r.resident(zv::ntfs::kAtFileName, zvtest::fileNameValue(5, u"a.txt", 1));
  const ByteVec rec = r.build();
  for (size_t n = 0; n < rec.size(); n += 7) zv::recordTimes(zv::ntfs::Bytes(rec.data(), n));
}

// The record read again from an image: the times of the root directory; a path
// that is no NTFS volume gives the reason instead.
TEST(Properties, ReadRecordTimesFromAVolume) {
  const std::string image = zvtest::fixtureImage("basic");
  ASSERT_FALSE(image.empty());
  const zv::RecordTimes root = zv::readRecordTimes(image, zv::kRootRecord);
  EXPECT_EQ(root.error, "");
  EXPECT_TRUE(root.standard.present);
  EXPECT_TRUE(root.fileName.present);
  EXPECT_GT(root.standard.times[1], 0x01D0000000000000ull);  // after 2015

  const std::string junk = zvtest::testTmp() + "/not-ntfs.img";
  std::ofstream(junk) << std::string(8192, 'x');
  const zv::RecordTimes bad = zv::readRecordTimes(junk, 5);
  EXPECT_NE(bad.error, "");
  EXPECT_FALSE(bad.standard.present);
  EXPECT_NE(zv::readRecordTimes(zvtest::testTmp() + "/missing.img", 5).error, "");
}

// The lines: record, path, every name (hard links with their folders) and every
// stream with its size, the four times of both attributes, clusters, flags; an
// unread record says why in place of the times.
TEST(Properties, LinesNameEveryNameStreamAndTime) {
  zvtest::Catalogue c;
  c.volume(0, 24, "/img/x.img");
  c.dir(0, 16, u"docs", 5);
  zv::MftEntry& f = c.file(0, 17, u"a.txt", 16, 5000);
  f.clusterCount = 2;
  c.link(0, 17, u"b.txt", 5);
  c.stream(0, 17, u"zone", 26);
  zv::RecordTimes times;
  times.standard = {true, {kT, kT + 1, kT + 2, kT + 3}};
  times.attributes = 0x21;
  auto lines = zv::propertyLines(zv::ListRow{17, zv::SUB_NONE, 0}, c.get(), "/img/x.img\\docs\\a.txt", times);
  auto has = [&](const std::string& item, const std::string& value) {
    return std::find(lines.begin(), lines.end(), std::pair{item, value}) != lines.end();
  };
  char t1[32];
  t1[zv::formatFileTime(kT + 1, t1)] = 0;
  EXPECT_TRUE(has("レコード番号", "17"));
  EXPECT_TRUE(has("パス", "/img/x.img\\docs\\a.txt"));
  EXPECT_TRUE(has("名前", "\\docs\\a.txt"));
  EXPECT_TRUE(has("名前", "\\b.txt"));
  EXPECT_TRUE(has("ストリーム", "zone  26 バイト"));
  EXPECT_TRUE(has("データ", "5,000 バイト"));
  EXPECT_TRUE(has("更新日時 ($STANDARD_INFORMATION)", t1));
  EXPECT_TRUE(has("$FILE_NAME", "(レコードにありません)"));
  EXPECT_TRUE(has("クラスタ", "2 (8,192 バイト)"));
  EXPECT_TRUE(has("フラグ", "ファイル READONLY ARCHIVE"));
  times = {};
  times.error = "read past the end";
  lines = zv::propertyLines(zv::ListRow{17, zv::SUB_NONE, 0}, c.get(), "p", times);
  EXPECT_TRUE(has("$STANDARD_INFORMATION", "(読めませんでした: read past the end)"));
}

}  // namespace

namespace {

// Every control of the window has an ID of its own: the list once shared kIdOk with
// the closing button, and the dialog library kept only one of them (an empty window).
TEST(Properties, WindowControlsHaveTheirOwnIds) {
  const kvui::DialogDesc d = zv::propertiesWindowDesc({{"a", "b"}});
  std::vector<int> ids;
  for (const auto* group : {&d.controls, &d.bottom})
    for (const kvui::ControlDesc& c : *group)
      if (c.id) ids.push_back(c.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

}  // namespace
