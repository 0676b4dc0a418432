// The drive list dialog's procedure over a fake dialog: the sorted selection text,
// the focused row when nothing is checked, all / none, the checks of the last
// load, column sorts by value, reload and Cancel, and added images.
#include <gtest/gtest.h>

#include "drives/drive_list_dialog.h"
#include "support/fake_window.h"
#include "support/images.h"

namespace {

using kvui::EventKind;
using zvtest::FakeDialog;
using zvtest::FakeWindow;

zv::DriveRow row(std::string drive, std::string volume, uint64_t total = 0, std::string label = "") {
  zv::DriveRow r;
  r.driveName = std::move(drive);
  r.volumeName = std::move(volume);
  r.totalBytes = total;
  r.label = std::move(label);
  r.fileSystem = "NTFS";
  return r;
}

// Runs the dialog without a display. DriveList opens its modal dialog on owner, whose modalAnswer
// builds a FakeWindow from the description, sends Init and plays the test's script before it
// returns, so run() comes back with the whole session done. The callbacks hold this, so the
// fixture must stay where it was built, and script must be set before run().
struct DriveListFixture {
  explicit DriveListFixture(std::vector<zv::DriveRow> rows, std::vector<std::string> loaded = {}) {
    source.enumerate = [rows] { return rows; };
    source.loadedDrives = [loaded] { return loaded; };
    source.describe = [this](const std::string& path, std::vector<zv::DriveRow>& out, std::string& error) {
      described.push_back(path);
      // The prefix test accepts the bare image path and one with a partition such as
      // "/img/disk.img@3"; both get the rows of partitions 1 and 3, so picking the wanted one is
      // left to the dialog.
      if (path.rfind("/img/disk.img", 0) == 0) {
        out = {row("", "/img/disk.img@1", 100), row("", "/img/disk.img@3", 300)};
        return true;
      }
      error = "no NTFS boot sector";
      return false;
    };
    owner->modalAnswer = [this](const kvui::DialogDesc& desc) {
      dialog = std::make_unique<FakeWindow>(desc);
      dialog->send(EventKind::Init);
      if (script) script(*dialog);
      // A script that never ends the dialog counts as answer 0, the same as Cancel.
      return dialog->ended() ? dialog->endedWith : 0;
    };
  }
  bool run() { return zv::DriveList(*owner, result, source); }
  zv::DriveListSource source;
  std::unique_ptr<FakeDialog> owner = std::make_unique<FakeDialog>();
  std::unique_ptr<FakeWindow> dialog;
  std::function<void(FakeWindow&)> script;
  std::vector<std::string> result, described;
};

zvtest::FakeList& driveList(FakeWindow& d) { return d.fakeList(zv::IDDV_DRIVE); }

// The row showing that volume name (the list is sorted by drive name at start).
int64_t rowOf(FakeWindow& d, const std::string& volume) {
  // Column 8 holds the volume name. Sorting and added images move rows, so tests look the row up
  // again instead of keeping its number.
  for (int64_t r = 0; r < driveList(d).itemCount(); ++r)
    if (driveList(d).text(r, 8) == volume) return r;
  return -1;
}

// Sets the box first and then sends the change event, so that a handler reading the list already
// finds the new state.
void check(FakeWindow& d, int64_t r, bool on = true) {
  driveList(d).setChecked(r, on);
  d.send(EventKind::List, zv::IDDV_DRIVE, kvui::kListCheckChanged, r, -1, on);
}

TEST(DriveListDialog, SelectionTextIsSortedAndReloadReturnsIt) {
  DriveListFixture f({row("/mnt/d", "/dev/sdb1"), row("/mnt/c", "/dev/sda1"), row("", "/dev/loop0")});
  f.script = [](FakeWindow& d) {
    EXPECT_EQ(d.text(zv::IDDS_DriveSelect), "[  ]");
    // Nothing checked: the focused row.
    driveList(d).setFocusedRow(rowOf(d, "/dev/sda1"));
    d.send(EventKind::List, zv::IDDV_DRIVE, kvui::kListFocusChanged, rowOf(d, "/dev/sda1"));
    EXPECT_EQ(d.text(zv::IDDS_DriveSelect), "[ /mnt/c ]");
    check(d, rowOf(d, "/dev/sdb1"));
    check(d, rowOf(d, "/dev/loop0"));
    // Once a row is checked the focused one no longer counts, so /mnt/c drops out. The unmounted
    // volume appears under its volume name, for lack of a drive name.
    EXPECT_EQ(d.text(zv::IDDS_DriveSelect), "[ /dev/loop0 /mnt/d ]");
    d.click(kvui::kIdOk);
  };
  EXPECT_TRUE(f.run());
  EXPECT_EQ(f.result, (std::vector<std::string>{"/dev/loop0", "/mnt/d"}));
}

// All adds to the checks already there: /dev/loop0, checked by hand, survives the first All. After
// None has cleared it, the second All leaves it out because it has no drive name.
TEST(DriveListDialog, AllSelectsMountedVolumesNoneClearsAllCancelReturnsNothing) {
  DriveListFixture f({row("/mnt/c", "/dev/sda1"), row("", "/dev/loop0"), row("/mnt/d", "/dev/sdb1")});
  f.script = [](FakeWindow& d) {
    check(d, rowOf(d, "/dev/loop0"));
    d.click(zv::IDDB_DriveAllSelect);
    EXPECT_EQ(d.text(zv::IDDS_DriveSelect), "[ /dev/loop0 /mnt/c /mnt/d ]");
    d.click(zv::IDDB_DriveAllUnselect);
    EXPECT_EQ(d.text(zv::IDDS_DriveSelect), "[  ]");
    d.click(zv::IDDB_DriveAllSelect);
    EXPECT_FALSE(driveList(d).isChecked(rowOf(d, "/dev/loop0")));
    EXPECT_EQ(d.text(zv::IDDS_DriveSelect), "[ /mnt/c /mnt/d ]");
    // Cancel is the library's: the dialog ends with 0.
    d.end(0);
  };
  EXPECT_FALSE(f.run());
  EXPECT_TRUE(f.result.empty());
}

TEST(DriveListDialog, LastLoadIsCheckedAndAnImageOfItIsListedAgain) {
  DriveListFixture f({row("/mnt/c", "/dev/sda1"), row("", "/dev/loop0")}, {"/dev/loop0", "/img/disk.img@3"});
  f.script = [](FakeWindow& d) {
    // Two enumerated rows plus one for the image: partition 3 was loaded last time and is added,
    // while partition 1, described along with it, is not.
    EXPECT_EQ(driveList(d).itemCount(), 3);
    EXPECT_FALSE(driveList(d).isChecked(rowOf(d, "/dev/sda1")));
    EXPECT_TRUE(driveList(d).isChecked(rowOf(d, "/dev/loop0")));
    EXPECT_TRUE(driveList(d).isChecked(rowOf(d, "/img/disk.img@3")));
    EXPECT_EQ(rowOf(d, "/img/disk.img@1"), -1);
    EXPECT_EQ(d.text(zv::IDDS_DriveSelect), "[ /dev/loop0 /img/disk.img@3 ]");
    d.click(kvui::kIdOk);
  };
  EXPECT_TRUE(f.run());
  EXPECT_EQ(f.result, (std::vector<std::string>{"/dev/loop0", "/img/disk.img@3"}));
}

// As text "1,000,000" would come before "999,999"; by value 999,999 comes first. The check set on
// row 0, /mnt/a, has to move to row 1 with its drive.
TEST(DriveListDialog, CapacitySortsByValueAndChecksFollowTheirRows) {
  DriveListFixture f({row("/mnt/a", "/dev/sda1", 1000000), row("/mnt/b", "/dev/sdb1", 999999),
                      row("/mnt/c", "/dev/sdc1", 1000000, "x")});
  f.script = [](FakeWindow& d) {
    check(d, 0);
    d.send(EventKind::List, zv::IDDV_DRIVE, kvui::kListColumnClick, -1, 3);
    zvtest::FakeList& l = driveList(d);
    EXPECT_EQ(l.text(0, 3), "999,999");
    EXPECT_EQ(l.text(1, 0), "/mnt/a");  // equal sizes: by drive name
    EXPECT_EQ(l.text(2, 0), "/mnt/c");
    EXPECT_TRUE(l.isChecked(1));
    EXPECT_FALSE(l.isChecked(0));
    // A second click on the same column reverses the order, which puts the smallest capacity last.
    d.send(EventKind::List, zv::IDDV_DRIVE, kvui::kListColumnClick, -1, 3);
    EXPECT_EQ(l.text(2, 3), "999,999");
    EXPECT_EQ(d.text(zv::IDDS_DriveSelect), "[ /mnt/a ]");
    d.end(0);
  };
  f.run();
}

TEST(DriveListDialog, AddedImageRowsAreCheckedOnceEach) {
  DriveListFixture f({row("/mnt/c", "/dev/sda1")});
  f.script = [&f](FakeWindow& d) {
    d.chosenFile = "/img/disk.img";
    d.click(zv::IDDB_DriveAddImage);
    d.click(zv::IDDB_DriveAddImage);  // twice: no second copy
    // One enumerated drive and the image's two partitions; the second click describes the image
    // again but adds no rows.
    EXPECT_EQ(driveList(d).itemCount(), 3);
    EXPECT_EQ(d.text(zv::IDDS_DriveSelect), "[ /img/disk.img@1 /img/disk.img@3 ]");
    d.chosenFile = "";  // cancelled chooser: nothing asked
    d.click(zv::IDDB_DriveAddImage);
    // Still the two calls from the earlier clicks, since an empty file name returns before
    // describe is reached.
    EXPECT_EQ(f.described.size(), 2u);
    d.click(kvui::kIdOk);
  };
  EXPECT_TRUE(f.run());
  EXPECT_EQ(f.result, (std::vector<std::string>{"/img/disk.img@1", "/img/disk.img@3"}));
}

TEST(DriveListDialog, DriveNamesCompareByCodeUnits) {
  EXPECT_LT(zv::compareDriveName("/mnt/a", "/mnt/ab"), 0);
  // Case is not folded: 'Z' is 0x5A and 'a' is 0x61, so the capital sorts first.
  EXPECT_LT(zv::compareDriveName("/mnt/Z", "/mnt/a"), 0);
  EXPECT_EQ(zv::compareDriveName("/dev/x", "/dev/x"), 0);
  // U+FF21 (one unit) after U+1F600 (a surrogate pair, 0xD83D first) in UTF-16,
  // the other way round in UTF-8.
  EXPECT_LT(zv::compareDriveName("/\xF0\x9F\x98\x80", "/\xEF\xBC\xA1"), 0);
}

}  // namespace

namespace {

// A device this user may not open shows its free space empty (unknown, not 0) in
// the dialog and in --drives alike, and sorts before a full volume; the dialog
// marks it as asking for a password (--drives says so on standard error).
TEST(DriveListDialog, UnopenedDeviceShowsNoFreeSpaceAndTheMark) {
  zv::DriveRow opened = row("/mnt/a", "/dev/sda1", 1000);
  opened.freeBytes = 0;  // a full volume: 0 is a figure
  opened.note = "SSD";
  zv::DriveRow locked = opened;
  locked.opened = false;
  locked.freeKnown = false;
  zv::DriveRow bare = locked;
  bare.note.clear();
  using For = zv::DriveTextFor;
  const std::string mark = zv::kDriveNeedsPassword;
  struct Case {
    const zv::DriveRow& row;
    int column;
    std::string dialog, table;
  };
  for (const Case& k :
       {Case{opened, zv::kDriveColFree, "0", "0"}, Case{opened, zv::kDriveColTotal, "1,000", "1000"},
        Case{opened, zv::kDriveColNote, "SSD", "SSD"}, Case{locked, zv::kDriveColFree, "", ""},
        Case{locked, zv::kDriveColNote, "SSD " + mark, "SSD"}, Case{bare, zv::kDriveColNote, mark, ""}}) {
    EXPECT_EQ(zv::driveCellText(k.row, k.column, For::Dialog), k.dialog) << k.column;
    EXPECT_EQ(zv::driveCellText(k.row, k.column, For::Table), k.table) << k.column;
  }
  EXPECT_LT(zv::compareDriveRows(locked, opened, zv::kDriveColFree), 0);
  EXPECT_EQ(zv::compareDriveRows(locked, bare, zv::kDriveColFree), 0);
}

// The --drives table keeps one row a line whatever a label or a saved scan holds.
TEST(DriveListDialog, TableCellsKeepTheRowOnOneLine) {
  zv::DriveRow r = row("/mnt/a\tb", "/img/x.zvscan", 1);
  r.label = "a\tb\nc\rd";
  r.serial = "12\t34";
  for (int c = 0; c < zv::kDriveColumns; ++c) {
    const std::string text = zv::driveCellText(r, c, zv::DriveTextFor::Table);
    EXPECT_EQ(text.find_first_of("\t\n\r"), std::string::npos) << c << ": " << text;
  }
  EXPECT_EQ(zv::driveCellText(r, zv::kDriveColLabel, zv::DriveTextFor::Table), "a b c d");
}

}  // namespace

// "イメージを追加…" over the Windows disk with two shadow copies: the volume's row,
// then a row per snapshot, oldest first, each with its creation time as its note;
// each can be checked and loaded as a drive of its own.
TEST(DriveListDialog, AddedImageListsEachShadowCopyAfterItsVolume) {
  const std::string image = zvtest::sharedArchiveMember("windows-samples/ntfs.tgz", "ntfs.raw");
  if (image.empty()) GTEST_SKIP() << "windows-samples/ntfs.tgz is missing";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  DriveListFixture f({row("/mnt/c", "/dev/sda1")});
  f.source.describe = nullptr;  // the real description of the file
  f.script = [&](FakeWindow& d) {
    d.chosenFile = image;
    d.click(zv::IDDB_DriveAddImage);
    zvtest::FakeList& l = driveList(d);
    ASSERT_EQ(l.itemCount(), 4);
    const int64_t live = rowOf(d, image + "@1"), first = rowOf(d, image + "@1#vss1"),
                  second = rowOf(d, image + "@1#vss2");
    ASSERT_GE(live, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(l.text(first, 7), "シャドウコピー 2020/07/25 12:26:04");
    EXPECT_EQ(l.text(second, 7), "シャドウコピー 2020/07/25 12:27:05");
    EXPECT_EQ(l.text(first, 1), l.text(live, 1));  // the snapshot's own label: unchanged here
    check(d, live, false);
    check(d, second, false);
    d.click(kvui::kIdOk);
  };
  EXPECT_TRUE(f.run());
  EXPECT_EQ(f.result, (std::vector<std::string>{image + "@1#vss1"}));
}
