// The file list window's procedure over a fake dialog: the rebuild schedule, the
// restriction buttons and their enabling, the check boxes, the title, header
// clicks, the position text and the context menu's paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "catalogue/saved_scan.h"
#include "support/test_files.h"
#include "filelist/file_list_window.h"
#include "filelist/local_time.h"
#include "filelist/main_window.h"
#include "list_support.h"
#include "query_volume.h"
#include "support/fake_window.h"
#include "support/log_capture.h"

namespace {

using kvui::EventKind;
using zvtest::Catalogue;
using zvtest::FakeDialog;
using zvtest::FakeWindow;

class FileListWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // /dev/a: \ (5), \docs (16) with a.txt (17) and b.txt (18, stream "zone"), root file r.txt (19)
    c.volume(0, 24, "/dev/a");
    c.dir(0, 16, u"docs", 5);
    c.file(0, 17, u"a.txt", 16, 10);
    c.file(0, 18, u"b.txt", 16, 20);
    c.stream(0, 18, u"zone", 3);
    c.file(0, 19, u"r.txt", 5, 30);
    w.catalogue = c.get();
    w.places.frame = &frame;
    w.places.zoomed = &zoomed;
    w.services.clock = [this] { return clock; };
    w.services.mountPoint = [](const zv::VolumeInfo&) { return std::string("/mnt/win"); };
    menus.open(ZV_SOURCE_DIR "/data/zvFSMenu.ini", {zv::fileListMenuType()});  // the installed menu
    w.services.contextMenu = [this] { return menus.find("MFTMenu"); };
    d = std::make_unique<FakeWindow>(zv::fileListWindowDesc(w, nullptr));
    d->send(EventKind::Init);
    d->send(EventKind::PostInit);
    w.needRebuild = true;  // as after a load
  }
  void tick(uint64_t ms = 50) {
    clock += ms;
    d->send(EventKind::Timer);
  }
  // Ticks until no rebuild is pending.
  void settle() {
    for (int i = 0; i < 20 && w.needRebuild; ++i) tick();
  }
  int64_t rowOf(const std::string& name) {
    const auto n = zvtest::names(w.list, c.get());
    for (size_t i = 0; i < n.size(); ++i)
      if (n[i] == name) return int64_t(i);
    return -1;
  }
  void focus(const std::string& name) { d->fakeList(zv::IDDV_MFT).setFocusedRow(rowOf(name)); }

  Catalogue c;
  kvui::MenuProfile menus;
  zv::FileListWindow w;
  std::unique_ptr<FakeWindow> d;
  uint64_t clock = 1000;
  kv::Rect frame{};
  bool zoomed = false;
};

TEST_F(FileListWindowTest, TypingRebuildsOnceAfterThePause) {
  // Three keystrokes 100 ms apart, then ticks: one rebuild, at the first tick
  // 300 ms or more after the last keystroke.
  settle();
  const int before = w.rebuilds;
  d->type(zv::IDDE_SEARCHFILE, "a");
  tick(100);
  d->type(zv::IDDE_SEARCHFILE, "a.");
  tick(100);
  d->type(zv::IDDE_SEARCHFILE, "a.t");
  tick(250);
  EXPECT_EQ(w.rebuilds, before);
  tick(50);
  EXPECT_EQ(w.rebuilds, before + 1);
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_EQ(w.rebuilds, before + 1);
  EXPECT_EQ(zvtest::names(w.list, c.get()), std::vector<std::string>{"a.txt"});

  // A trailing space or tab trims to the stored text: nothing is scheduled.
  d->type(zv::IDDE_SEARCHFILE, "a.t \t");
  EXPECT_FALSE(w.needRebuild);
  d->type(zv::IDDE_SEARCHFILE, " a.t");
  EXPECT_FALSE(w.needRebuild);
}

TEST_F(FileListWindowTest, ThisDirOnAFileAndOnADirectoryWithTheTitle) {
  settle();
  EXPECT_EQ(d->title(), "Zorvik ファイル一覧 (/dev/a)");
  // Without a restriction "親" and "リセット" are off.
  EXPECT_FALSE(d->isEnabled(zv::IDDB_MFTParentDir));
  EXPECT_FALSE(d->isEnabled(zv::IDDB_MFTResetDir));
  EXPECT_TRUE(d->isEnabled(zv::IDDB_MFTThisDir));

  focus("a.txt");  // a file: its directory's content
  d->click(zv::IDDB_MFTThisDir);
  settle();
  EXPECT_EQ(zvtest::names(w.list, c.get()), (std::vector<std::string>{"a.txt", "b.txt", "b.txt:zone"}));
  EXPECT_EQ(d->title(), "Zorvik ファイル一覧 (/dev/a) \\docs");
  EXPECT_TRUE(d->isEnabled(zv::IDDB_MFTParentDir));
  EXPECT_TRUE(d->isEnabled(zv::IDDB_MFTResetDir));

  d->click(zv::IDDB_MFTParentDir);  // up to the root (its own parent): "親" goes off there
  settle();
  EXPECT_EQ(zvtest::names(w.list, c.get()), (std::vector<std::string>{".", "docs", "r.txt"}));
  EXPECT_EQ(d->title(), "Zorvik ファイル一覧 (/dev/a) \\");
  EXPECT_FALSE(d->isEnabled(zv::IDDB_MFTParentDir));
  EXPECT_TRUE(d->isEnabled(zv::IDDB_MFTResetDir));

  focus("docs");  // a directory: its own content
  d->click(zv::IDDB_MFTThisDir);
  settle();
  EXPECT_EQ(zvtest::names(w.list, c.get()), (std::vector<std::string>{"a.txt", "b.txt", "b.txt:zone"}));

  d->click(zv::IDDB_MFTResetDir);
  settle();
  EXPECT_EQ(zvtest::names(w.list, c.get()).size(), 6u);  // ".", docs, a, b, b:zone, r
  EXPECT_EQ(d->title(), "Zorvik ファイル一覧 (/dev/a)");
  EXPECT_FALSE(d->isEnabled(zv::IDDB_MFTResetDir));
}

// All, only directories, only files: a choice of three that starts at all, each
// choice rebuilding the list.
TEST_F(FileListWindowTest, TheChoiceOfThreeRebuilds) {
  EXPECT_TRUE(d->isChecked(zv::IDDT_MFTAllEntries));
  settle();
  d->click(zv::IDDT_MFTDirOnly);
  EXPECT_TRUE(w.needRebuild);
  settle();
  EXPECT_EQ(zvtest::names(w.list, c.get()), (std::vector<std::string>{".", "docs"}));
  d->click(zv::IDDT_MFTFileOnly);
  settle();
  EXPECT_EQ(zvtest::names(w.list, c.get()), (std::vector<std::string>{"a.txt", "b.txt", "b.txt:zone", "r.txt"}));
  d->click(zv::IDDT_MFTAllEntries);
  EXPECT_TRUE(w.needRebuild);
  settle();
  EXPECT_EQ(zvtest::names(w.list, c.get()).size(), 6u);
}

TEST_F(FileListWindowTest, SecondClickReversesFirstClickAfterARebuildSorts) {
  settle();
  auto clickColumn = [&](int col) { d->send(EventKind::List, zv::IDDV_MFT, kvui::kListColumnClick, -1, col); };
  clickColumn(4);
  EXPECT_EQ(zvtest::names(w.list, c.get()),
            (std::vector<std::string>{".", "a.txt", "b.txt", "b.txt:zone", "docs", "r.txt"}));
  EXPECT_FALSE(w.forceFullSort);
  // Spoil the order: a reverse only flips it, a full sort would repair it.
  std::swap(w.list.rows[0], w.list.rows[1]);
  clickColumn(4);
  EXPECT_TRUE(w.list.header.descending);
  EXPECT_EQ(zvtest::names(w.list, c.get()),
            (std::vector<std::string>{"r.txt", "docs", "b.txt:zone", "b.txt", ".", "a.txt"}));
  // After a rebuild the first click on the same column sorts fully.
  d->click(zv::IDDT_MFTDirOnly);
  d->click(zv::IDDT_MFTAllEntries);
  settle();
  std::swap(w.list.rows[0], w.list.rows[1]);
  clickColumn(4);
  EXPECT_FALSE(w.list.header.descending);
  EXPECT_EQ(zvtest::names(w.list, c.get()),
            (std::vector<std::string>{".", "a.txt", "b.txt", "b.txt:zone", "docs", "r.txt"}));
}

TEST_F(FileListWindowTest, FocusShowsThePositionAndMoveParentFindsTheDirectory) {
  settle();
  const int64_t a = rowOf("a.txt");
  focus("a.txt");
  d->send(EventKind::List, zv::IDDV_MFT, kvui::kListFocusChanged, a);
  EXPECT_EQ(d->text(zv::IDDS_MFTPosition), std::to_string(a + 1) + "/6");
  d->click(zv::IDDB_MFTMoveParent);
  EXPECT_EQ(d->fakeList(zv::IDDV_MFT).focusedRow(), rowOf("docs"));
}

// The menu on every row, mounted or not: the full path and the name copied, the
// folder and the file only on a mounted volume (greyed otherwise, and for a stream
// or a directory no file to open), このdirのみ; a stream's path never reaches the
// desktop as a path of its own.
TEST_F(FileListWindowTest, ContextMenuOnMountedAndUnmountedVolumes) {
  settle();
  struct Call {
    zv::DesktopVerb verb;
    std::string path;
  };
  std::vector<Call> calls;
  w.services.shellVerb = [&](kvui::Dialog&, zv::DesktopVerb v, const std::string& p, bool,
                             std::function<void(bool, const std::string&)> done) {
    calls.push_back({v, p});
    done(true, {});
  };
  std::string mount = "/mnt/win";
  w.services.mountPoint = [&](const zv::VolumeInfo&) { return mount; };
  using zv::DesktopVerb;
  struct Case {
    const char* mount;
    const char* row;
    int command;
    std::string clipboard;
    std::string verbPath;  // "" : no desktop action
    DesktopVerb verb;
    std::vector<int> greyed;
  };
  const std::vector<int> noFile{zv::OpenFile};
  const std::vector<int> unmounted{zv::OpenFile, zv::ExplorerDirectory};
  const Case cases[] = {
      {"/mnt/win", "b.txt:zone", zv::CopyPath, "/mnt/win/docs/b.txt:zone", "", {}, noFile},
      {"/mnt/win", "r.txt", zv::CopyPath, "/mnt/win/r.txt", "", {}, {}},
      {"/mnt/win", "a.txt", zv::CopyName, "a.txt", "", {}, {}},
      {"/mnt/win", "b.txt:zone", zv::PropertyFile, "", "/mnt/win/docs/b.txt", DesktopVerb::Properties, noFile},
      {"/mnt/win", "a.txt", zv::ExplorerDirectory, "", "/mnt/win/docs", DesktopVerb::Explore, {}},
      {"/mnt/win", "docs", zv::ExplorerDirectory, "", "/mnt/win/docs", DesktopVerb::Explore, noFile},
      {"/mnt/win", "a.txt", zv::OpenFile, "", "/mnt/win/docs/a.txt", DesktopVerb::Open, {}},
      {"", "b.txt:zone", zv::CopyPath, "/dev/a\\docs\\b.txt:zone", "", {}, unmounted},
      {"", "r.txt", zv::CopyName, "r.txt", "", {}, unmounted},
      {"", "a.txt", zv::OpenFile, "", "", {}, unmounted},  // greyed: does nothing
      {"", "a.txt", zv::ExplorerDirectory, "", "", {}, unmounted},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.mount) + " " + k.row + " " + std::to_string(k.command));
    mount = k.mount;
    d->clipboard.clear();
    calls.clear();
    std::vector<int> greyed;
    d->menuAnswer = [&](const kvui::Menu& m) {
      for (const kvui::MenuItem& i : m.items)
        if (i.command && !i.enabled) greyed.push_back(i.command);
      return k.command;
    };
    d->send(EventKind::List, zv::IDDV_MFT, kvui::kListRightClick, rowOf(k.row));
    EXPECT_EQ(d->clipboard, k.clipboard);
    std::sort(greyed.begin(), greyed.end());
    std::vector<int> expected = k.greyed;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(greyed, expected);
    ASSERT_EQ(calls.size(), k.verbPath.empty() ? 0u : 1u);
    if (!calls.empty()) {
      EXPECT_EQ(calls[0].path, k.verbPath);
      EXPECT_EQ(calls[0].verb, k.verb);
    }
  }
  EXPECT_TRUE(d->modalsRun.empty());
  // このdirのみ from the menu restricts to the row's directory.
  d->menuAnswer = [](const kvui::Menu&) { return int(zv::ThisDirOnly); };
  d->send(EventKind::List, zv::IDDV_MFT, kvui::kListRightClick, rowOf("a.txt"));
  settle();
  EXPECT_EQ(zvtest::names(w.list, c.get()), (std::vector<std::string>{"a.txt", "b.txt", "b.txt:zone"}));
}

// The context menu is the menu file's "MFTMenu": a user's file with its own items
// and texts is what opens and acts; a file without one opens nothing.
TEST_F(FileListWindowTest, TheMenuFileDecidesTheContextMenu) {
  settle();
  const std::string file = zvtest::testTmp() + "/zvFSMenu.ini";
  struct Case {
    const char* text;
    std::vector<std::pair<int, std::string>> shown;  // empty: no menu opens
  };
  const Case cases[] = {
      {"[MFTMenu]\nCopyName=名前だけ(&N)\n-\nCopyPath=パス\n",
       {{zv::CopyName, "名前だけ(&N)"}, {0, ""}, {zv::CopyPath, "パス"}}},
      {"[OtherMenu]\nCopyName=x\n", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::ofstream(file, std::ios::binary) << k.text;
    ASSERT_TRUE(menus.open(file, {zv::fileListMenuType()}));
    std::vector<std::pair<int, std::string>> shown;
    d->menuAnswer = [&](const kvui::Menu& m) {
      for (const kvui::MenuItem& i : m.items) shown.emplace_back(i.command, i.text);
      return int(zv::CopyName);
    };
    d->clipboard.clear();
    zvtest::LogCapture log;
    d->send(EventKind::List, zv::IDDV_MFT, kvui::kListRightClick, rowOf("a.txt"));
    EXPECT_EQ(shown, k.shown);
    EXPECT_EQ(d->clipboard, k.shown.empty() ? "" : "a.txt");
    EXPECT_EQ(log.contains("error menu1 "), k.shown.empty());
  }
}

// Properties: the file manager's on a mounted volume; the window's own when the
// volume is not mounted or when no file manager shows them (never the folder).
TEST_F(FileListWindowTest, PropertiesFallBackToTheOwnWindow) {
  settle();
  bool fileManagerAnswers = true;
  int fileManagerCalls = 0;
  w.services.shellVerb = [&](kvui::Dialog&, zv::DesktopVerb v, const std::string&, bool,
                             std::function<void(bool, const std::string&)> done) {
    EXPECT_EQ(v, zv::DesktopVerb::Properties);
    ++fileManagerCalls;
    done(fileManagerAnswers, fileManagerAnswers ? "" : "no file manager");
  };
  std::vector<uint32_t> timesAsked;
  w.services.recordTimes = [&](const zv::VolumeInfo&, uint32_t record) {
    timesAsked.push_back(record);
    return zv::RecordTimes{};
  };
  std::string mount = "/mnt/win";
  w.services.mountPoint = [&](const zv::VolumeInfo&) { return mount; };
  d->menuAnswer = [](const kvui::Menu&) { return int(zv::PropertyFile); };
  d->send(EventKind::List, zv::IDDV_MFT, kvui::kListRightClick, rowOf("a.txt"));
  EXPECT_EQ(fileManagerCalls, 1);
  EXPECT_TRUE(d->modalsRun.empty());
  fileManagerAnswers = false;
  d->send(EventKind::List, zv::IDDV_MFT, kvui::kListRightClick, rowOf("a.txt"));
  EXPECT_EQ(fileManagerCalls, 2);
  EXPECT_EQ(d->modalsRun, std::vector<std::string>{"FileProperties"});
  mount.clear();
  d->send(EventKind::List, zv::IDDV_MFT, kvui::kListRightClick, rowOf("b.txt:zone"));
  EXPECT_EQ(fileManagerCalls, 2);
  EXPECT_EQ(d->modalsRun, (std::vector<std::string>{"FileProperties", "FileProperties"}));
  EXPECT_EQ(timesAsked, (std::vector<uint32_t>{17, 18}));
}

// Enter and a double click open a file of a mounted volume, and restrict the list
// to a directory (or, unmounted, to the file's directory); Ctrl+Shift+C copies the
// full paths of the selected rows, one a line.
TEST_F(FileListWindowTest, ActivateAndCopyFullPaths) {
  settle();
  std::vector<std::string> opened;
  w.services.shellVerb = [&](kvui::Dialog&, zv::DesktopVerb v, const std::string& p, bool,
                             std::function<void(bool, const std::string&)>) {
    EXPECT_EQ(v, zv::DesktopVerb::Open);
    opened.push_back(p);
  };
  std::string mount = "/mnt/win";
  w.services.mountPoint = [&](const zv::VolumeInfo&) { return mount; };
  d->send(EventKind::List, zv::IDDV_MFT, kvui::kListDoubleClick, rowOf("a.txt"));
  EXPECT_EQ(opened, std::vector<std::string>{"/mnt/win/docs/a.txt"});
  EXPECT_FALSE(w.needRebuild);

  d->fakeList(zv::IDDV_MFT).selection = {{rowOf("a.txt"), rowOf("a.txt")}, {rowOf("r.txt"), rowOf("r.txt")}};
  d->send(EventKind::List, zv::IDDV_MFT, kvui::kListCopyPaths);
  EXPECT_EQ(d->clipboard, "/mnt/win/docs/a.txt\n/mnt/win/r.txt\n");
  mount.clear();
  d->send(EventKind::List, zv::IDDV_MFT, kvui::kListCopyPaths);
  EXPECT_EQ(d->clipboard, "/dev/a\\docs\\a.txt\n/dev/a\\r.txt\n");

  d->send(EventKind::List, zv::IDDV_MFT, kvui::kListDoubleClick, rowOf("r.txt"));  // unmounted: its directory
  EXPECT_EQ(opened.size(), 1u);
  settle();
  EXPECT_EQ(w.list.search.restrictDir, zv::kRootRecord);
  mount = "/mnt/win";
  d->send(EventKind::List, zv::IDDV_MFT, kvui::kListDoubleClick, rowOf("docs"));
  settle();
  EXPECT_EQ(zvtest::names(w.list, c.get()), (std::vector<std::string>{"a.txt", "b.txt", "b.txt:zone"}));
  EXPECT_EQ(opened.size(), 1u);
}

// With the option the window shows byte figures in units; the sort stays by the
// number (20 B after 3 B, which text order would not give as "20 B" < "3 B").
TEST_F(FileListWindowTest, SizeUnitsShownSortedByTheNumber) {
  settle();
  zvtest::FakeList& list = d->fakeList(zv::IDDV_MFT);
  EXPECT_EQ(list.text(rowOf("b.txt"), zv::kColSize), "20");
  w.list.settings.fMFTSizeUnits = true;
  EXPECT_EQ(list.text(rowOf("b.txt"), zv::kColSize), "20 B");
  EXPECT_EQ(list.text(rowOf("b.txt:zone"), zv::kColSize), "3 B");
  // Either direction of the header, the sizes come in the order of their numbers
  // (by text "3 B" would come between "30 B" and "20 B").
  for (int click = 0; click < 2; ++click) {
    d->send(EventKind::List, zv::IDDV_MFT, kvui::kListColumnClick, -1, zv::kColSize);
    std::vector<int64_t> order{rowOf("b.txt:zone"), rowOf("a.txt"), rowOf("b.txt"), rowOf("r.txt")};
    if (order.front() > order.back()) std::reverse(order.begin(), order.end());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << click;
  }
}

TEST_F(FileListWindowTest, DriveListReloadLoadsAndCancelDoesNot) {
  settle();
  std::vector<std::vector<std::string>> loads;
  w.services.load = [&](kvui::Dialog&, const std::vector<std::string>& drives, const zv::LoadOptions&) {
    loads.push_back(drives);
    return zv::LoadOutcome{};
  };
  w.services.driveList = [](kvui::Dialog&, std::vector<std::string>& out) { return out.empty() && false; };
  d->click(zv::IDDB_DRIVELIST);
  EXPECT_TRUE(loads.empty());
  EXPECT_EQ(w.list.rows.size(), 6u);  // the list is kept
  w.services.driveList = [](kvui::Dialog&, std::vector<std::string>& out) {
    out = {"/img/x.img"};
    return true;
  };
  d->click(zv::IDDB_DRIVELIST);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0], std::vector<std::string>{"/img/x.img"});
  EXPECT_TRUE(w.needRebuild);
  EXPECT_EQ(w.lastEditTime, 0u);
}

// スキャンを保存… writes the loaded catalogue as a saved scan (a cancel writes
// nothing), and a catalogue opened from one says so in the title with its time.
TEST_F(FileListWindowTest, SaveScanAndTheTitleOfASavedScan) {
  settle();
  const std::string path = zvtest::testTmp() + "/window.zvscan";
  d->click(zv::IDDB_SAVESCAN);  // cancelled
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(d->saveFileSuffix, ".zvscan");
  d->saveFileAnswer = path;
  d->click(zv::IDDB_SAVESCAN);
  zv::SavedScanSummary summary;
  std::string error;
  ASSERT_TRUE(zv::readSavedScanSummary(path, summary, error)) << error;
  ASSERT_EQ(summary.volumes.size(), 1u);
  EXPECT_EQ(summary.volumes[0].origin.sourceName, "/dev/a");
  zv::VolumeInfo reopened;
  reopened.arena = std::make_unique<kv::allocfixeddata>();
  ASSERT_TRUE(zv::loadSavedScan(path, 0, reopened, error)) << error;
  ASSERT_EQ(reopened.entryCount, c.get()[0].entryCount);
  EXPECT_EQ(std::u16string(reopened.entries[18].name), u"b.txt");
  EXPECT_EQ(std::u16string((*reopened.entries[18].subEntries)[0].name), u"zone");
  zv::freeMFT1(reopened);

  w.services.driveList = [&](kvui::Dialog&, std::vector<std::string>& out) {
    out = {path};
    return true;
  };
  w.services.load = [&](kvui::Dialog&, const std::vector<std::string>&, const zv::LoadOptions&) {
    zv::VolumeInfo& slot = c.get()[0];
    slot.savedScan = std::make_unique<zv::SavedScanOrigin>();
    slot.scanTime = 133813728000000000u;  // 2025/01/15 00:00 UTC
    return zv::LoadOutcome{};
  };
  d->click(zv::IDDB_DRIVELIST);
  EXPECT_NE(d->windowTitle.find("(/dev/a: 保存したスキャン 2025/01/1"), std::string::npos) << d->windowTitle;
}

// The status line: what a load could not read, per volume (the volumes that did
// load are kept), the row count ("0件" when nothing matches), the restriction, and
// a message set by another part of the window. Each stays until it changes.
TEST_F(FileListWindowTest, StatusLineNamesProblemsRestrictionAndCount) {
  settle();
  EXPECT_EQ(d->text(zv::IDDS_MFTStatus), "6件");
  bool keepLoaded = false;
  w.services.load = [&](kvui::Dialog&, const std::vector<std::string>&, const zv::LoadOptions& o) {
    keepLoaded = o.keepLoadedOnFailure;
    c.get()[0].unreadRecords = 12603;
    zv::LoadOutcome out;
    out.started = out.loaded = out.failed = true;
    out.failedVolumes = {"/img/zero.img"};
    return out;
  };
  w.services.driveList = [](kvui::Dialog&, std::vector<std::string>& out) {
    out = {"/img/zero.img", "/dev/a"};
    return true;
  };
  d->click(zv::IDDB_DRIVELIST);
  EXPECT_TRUE(keepLoaded);
  const std::string problems = "/img/zero.img: 読み込めませんでした   /dev/a: 12,603 レコードを読めませんでした";
  EXPECT_EQ(d->text(zv::IDDS_MFTStatus), problems);  // no count until the list is rebuilt
  settle();
  EXPECT_EQ(d->text(zv::IDDS_MFTStatus), problems + "   6件");
  d->type(zv::IDDE_SEARCHFILE, "nothing-is-called-so");
  settle();
  EXPECT_EQ(d->text(zv::IDDS_MFTStatus), problems + "   0件");
  d->type(zv::IDDE_SEARCHFILE, "");
  settle();
  focus("a.txt");
  d->click(zv::IDDB_MFTThisDir);
  settle();
  EXPECT_EQ(d->text(zv::IDDS_MFTStatus), problems + "   このdirのみ: \\docs   3件");
  zv::setStatusMessage(w, *d, "検索式の誤り");
  EXPECT_EQ(d->text(zv::IDDS_MFTStatus), "検索式の誤り   " + problems + "   このdirのみ: \\docs   3件");
  zv::setStatusMessage(w, *d, "");
  d->click(zv::IDDB_MFTResetDir);
  settle();
  EXPECT_EQ(d->text(zv::IDDS_MFTStatus), problems + "   6件");
}

TEST_F(FileListWindowTest, PlacementIsKeptAndTheCatalogueReleasedAtTheEnd) {
  settle();
  d->setPlacement({{10, 20, 810, 620}, true});
  d->send(EventKind::Destroy);
  EXPECT_EQ(frame.right, 810);
  EXPECT_TRUE(zoomed);
  EXPECT_TRUE(w.list.rows.empty());
  EXPECT_FALSE(c.get()[0].inUse());
}

}  // namespace

namespace {

// The program's main window: the drives named at start load once it is up, with the
// parallel-loading setting of that moment; without drives the drive list opens; a
// confirmed options dialog applies the settings before the rebuild it schedules.
TEST(MainWindow, StartLoadsOrOpensTheDriveListAndAppliesTheOptions) {
  zvtest::Catalogue c;
  c.volume(0, 24, "/dev/a");
  bool parallel = true;
  int applied = 0;
  zv::MainWindowSettings settings;
  settings.parallelLoad = [&] { return parallel; };
  settings.applyListSettings = [&](zv::ListSettings&) { ++applied; };

  struct Load {
    std::vector<std::string> drives;
    bool parallel;
  };
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "drives named" : "no drive named");
    zv::FileListWindow w;
    w.catalogue = c.get();
    zv::LoadOptions start;
    if (named) start.drives = {"/img/a.img"};
    zv::makeMainWindow(w, start, settings);
    std::vector<Load> loads;
    w.services.load = [&](kvui::Dialog&, const std::vector<std::string>& drives, const zv::LoadOptions& o) {
      loads.push_back({drives, o.parallelLoad});
      return zv::LoadOutcome{};
    };
    FakeWindow d(zv::fileListWindowDesc(w, nullptr));
    d.send(EventKind::Init);
    parallel = named;  // the drive list's box may have changed it since the start
    d.send(EventKind::PostInit);
    if (named) {
      ASSERT_EQ(loads.size(), 1u);
      EXPECT_EQ(loads[0].drives, start.drives);
      EXPECT_TRUE(loads[0].parallel);
      EXPECT_TRUE(d.modalsRun.empty());
    } else {
      EXPECT_TRUE(loads.empty());
      EXPECT_EQ(d.modalsRun, std::vector<std::string>{"DriveList"});  // cancelled: nothing loads
    }

    d.modalsRun.clear();
    w.needRebuild = false;
    d.modalAnswer = [](const kvui::DialogDesc& desc) { return desc.name == "Option" ? 0 : 1; };
    d.click(zv::IDDB_OPTION);  // cancelled: nothing applied, nothing rebuilt
    EXPECT_FALSE(w.needRebuild);
    d.modalAnswer = [](const kvui::DialogDesc&) { return 1; };
    const int before = applied;
    d.click(zv::IDDB_OPTION);
    EXPECT_EQ(applied, before + 1);
    EXPECT_TRUE(w.needRebuild);
    d.click(zv::IDDB_VERSION);
    EXPECT_EQ(d.modalsRun, (std::vector<std::string>{"Option", "Option", "VersionDialog"}));
    d.click(kvui::kIdOk);
    EXPECT_EQ(d.endedWith, 0);
    d.send(EventKind::Destroy);
  }
}

// The option "削除済みのファイルも表示" is read by each load; confirming a change of it
// loads the loaded drives again, confirming without one does not.
TEST(MainWindow, AChangeOfTheDeletedOptionReloadsTheDrives) {
  zvtest::Catalogue c;
  c.volume(0, 24, "/dev/a");
  bool deleted = false;
  zv::MainWindowSettings settings;
  settings.readDeleted = [&] { return deleted; };
  zv::FileListWindow w;
  w.catalogue = c.get();
  zv::LoadOptions start;
  start.drives = {"/dev/a"};
  zv::makeMainWindow(w, start, settings);
  std::vector<std::pair<std::vector<std::string>, bool>> loads;
  w.services.load = [&](kvui::Dialog&, const std::vector<std::string>& drives, const zv::LoadOptions& o) {
    loads.emplace_back(drives, o.readDeleted);
    return zv::LoadOutcome{};
  };
  FakeWindow d(zv::fileListWindowDesc(w, nullptr));
  d.send(EventKind::Init);
  d.send(EventKind::PostInit);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_FALSE(loads[0].second);
  d.modalAnswer = [](const kvui::DialogDesc&) { return 1; };
  d.click(zv::IDDB_OPTION);
  EXPECT_EQ(loads.size(), 1u) << "nothing changed: nothing loads";
  d.modalAnswer = [&](const kvui::DialogDesc&) {
    deleted = true;  // the box ticked
    return 1;
  };
  d.click(zv::IDDB_OPTION);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].first, std::vector<std::string>{"/dev/a"});
  EXPECT_TRUE(loads[1].second);
  d.send(EventKind::Destroy);
}

}  // namespace

namespace {

// The search's table through the window: typed into the boxes, with the check
// boxes clicked, the list after the pause; a word that cannot be used keeps the
// list and says why in the status line until it is mended.
class FileListWindowQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    zv::forgetLocalOffsets();
    zvtest::fillQueryCatalogue(c);
    w.catalogue = c.get();
    w.services.clock = [this] { return clock; };
    d = std::make_unique<FakeWindow>(zv::fileListWindowDesc(w, nullptr));
    d->send(EventKind::Init);
    d->send(EventKind::PostInit);
    w.needRebuild = true;
    settle();
  }
  void settle() {
    for (int i = 0; i < 20 && w.needRebuild; ++i) {
      clock += 400;
      d->send(EventKind::Timer);
    }
  }
  // The choice of three: all, only directories, only files.
  void choose(bool dirsOnly, bool filesOnly) {
    d->click(dirsOnly ? zv::IDDT_MFTDirOnly : filesOnly ? zv::IDDT_MFTFileOnly : zv::IDDT_MFTAllEntries);
  }
  Catalogue c;
  kvui::MenuProfile menus;
  zv::FileListWindow w;
  std::unique_ptr<FakeWindow> d;
  uint64_t clock = 1000;
};

TEST_F(FileListWindowQueries, TheQueryTableThroughTheRebuild) {
  for (const zvtest::QueryCase& q : zvtest::queryCases()) {
    SCOPED_TRACE(kv::toUtf8(q.file) + " / " + kv::toUtf8(q.dir));
    d->type(zv::IDDE_SEARCHFILE, kv::toUtf8(q.file));
    d->type(zv::IDDE_SEARCHDIR, kv::toUtf8(q.dir));
    choose(q.dirsOnly, q.filesOnly);
    settle();
    EXPECT_EQ(zvtest::names(w.list, c.get()), q.rows);
    EXPECT_EQ(d->title(), "Zorvik ファイル一覧 (/dev/q)");
  }
}

TEST_F(FileListWindowQueries, ABadWordKeepsTheListAndSaysWhyInTheTitle) {
  d->type(zv::IDDE_SEARCHFILE, "*.txt");
  settle();
  const std::vector<std::string> before = zvtest::names(w.list, c.get());
  ASSERT_EQ(before.size(), 4u);
  const int rebuilds = w.rebuilds;
  for (const auto& [text, says] : std::vector<std::pair<std::string, std::string>>{
           {"*.txt regex:(abc", "検索語「regex:(abc」: 正規表現の誤り: missing ): (abc"},
           {"*.txt size:>abc", "検索語「size:>abc」: サイズの指定が正しくありません"},
           {"*.txt dm:2024-13", "検索語「dm:2024-13」: 日付の指定が正しくありません"},
           {"\"*.txt", "検索語「\"*.txt」: 引用符 \" が閉じていません"}}) {
    d->type(zv::IDDE_SEARCHFILE, text);
    settle();
    EXPECT_FALSE(w.needRebuild) << text;  // nothing waits: typing goes on
    EXPECT_EQ(zvtest::names(w.list, c.get()), before) << text;
    EXPECT_EQ(d->text(zv::IDDS_MFTStatus).rfind(says, 0), 0u) << d->text(zv::IDDS_MFTStatus);
    EXPECT_NE(d->text(zv::IDDS_MFTStatus).find("4件"), std::string::npos);  // the rows still shown
  }
  EXPECT_EQ(w.rebuilds, rebuilds);
  d->type(zv::IDDE_SEARCHFILE, "*.txt !report");
  settle();
  EXPECT_EQ(zvtest::names(w.list, c.get()).size(), 2u);
  EXPECT_EQ(d->text(zv::IDDS_MFTStatus).find("検索語"), std::string::npos);
}

}  // namespace
