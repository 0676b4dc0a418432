// Start-up without a window: the per-user profile and its defaults, the dated log
// name, the settings profile's bad input, the dialog table and menu files, and
// the help texts with their template.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "app/help_texts.h"
#include "app/id_table.h"
#include "app/menus.h"
#include "filelist/columns.h"
#include "filelist/context_menu.h"
#include "app/settings_table.h"
#include "app/startup.h"
#include "app/settings.h"
#include "dialogs/options_dialog.h"
#include "dialogs/version_dialog.h"
#include "drives/drive_list_dialog.h"
#include "filelist/ext_usage_dialog.h"
#include "filelist/file_list_window.h"
#include "loading/loading_dialog.h"
#include "kvlib/profile.h"
#include "kvlib/text.h"
#include "kvlib/ui/header_manager.h"
#include "support/fake_dialog.h"
#include "support/log_capture.h"
#include "support/test_files.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Deletes whatever an earlier run, or an earlier pass of the same loop, left under this name, so a
// test never reads a stale profile. The returned path has no trailing slash; callers add "/" and
// the file name.
std::string freshFolder(const std::string& name) {
  const std::string dir = zvtest::testTmp() + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Binary mode and std::string keep NUL bytes and line ends exactly as given, which the UTF-16
// cases depend on. The temporary stream closes at the end of the statement, so the file is
// complete before the next line reads it.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Start-up's reading: the profile, then the help font rule.
GlobalMode startWith(const std::string& dir, const std::string& user) {
  kv::Profile p;
  openUserProfile(dir, user, p);
  readGlobalModeProfile(p);
  // The rule runs after the read because it maps the stored number to the one in use, and the
  // result goes back into the shared settings. A later writeGlobalModeProfile therefore saves the
  // mapped height, not the one that was in the file.
  globalMode().iHelpFontHeight = helpFontHeightFor(globalMode().iHelpFontHeight);
  // The caller gets a copy. globalMode() itself is shared by all tests in the process and is
  // overwritten by the next start, so a test comparing two starts needs these snapshots.
  return globalMode();
}

// The folder is empty, so there is neither a profile for this user nor a template to copy, and
// each value checked has to come from the code.
TEST(DesktopStart, FirstStartWithoutProfileGetsTheDefaults) {
  const std::string dir = freshFolder("first-start");
  const GlobalMode g = startWith(dir, "nobody-here");
  EXPECT_FALSE(g.fMFTExcludeSys);
  EXPECT_TRUE(g.fMFTExcludeSysStream);
  EXPECT_FALSE(g.fMFTExcludeStream);
  EXPECT_FALSE(g.fMFTISearchNotSort);  // a search keeps the user's sort
  EXPECT_FALSE(g.fDriveParallelLoad);
  EXPECT_FALSE(g.fMFTShowDeleted);  // deleted records only on request
  EXPECT_EQ(g.rcMain, (kv::Rect{100, 100, 800, 600}));
  EXPECT_TRUE(g.rcMFT.empty());
  // This is the height after the font rule. Since a stored 10 also ends up as 18, the check fixes
  // the height in use and not the raw default.
  EXPECT_EQ(g.iHelpFontHeight, 18);
}

// A new profile is a copy of the shipped template, which says what the defaults
// say; a stored profile keeps the value it holds.
TEST(DesktopStart, ShippedTemplateAndStoredReSortFlag) {
  const std::string dir = freshFolder("shipped");
  fs::copy_file(ZV_SOURCE_DIR "/data/zvFSProf.ini", dir + "/zvFSProf.ini");
  const GlobalMode g = startWith(dir, "new");
  EXPECT_FALSE(g.fMFTISearchNotSort);
  EXPECT_FALSE(g.fMFTExcludeSys);
  EXPECT_TRUE(g.fMFTExcludeSysStream);
  // The per-user file is named after the user, "old-zvFSProf.ini". It already exists when "old"
  // starts, so its 1 has to win over the template's value in the same folder.
  writeFile(dir + "/old-zvFSProf.ini", "[global]\nfMFTISearchNotSort=1\n");
  EXPECT_TRUE(startWith(dir, "old").fMFTISearchNotSort);
}

TEST(DesktopStart, UserProfileIsCopiedFromTheTemplateOnce) {
  const std::string dir = freshFolder("copy-start");
  writeFile(dir + "/zvFSProf.ini", "[global]\nfMFTExcludeSys=1\n");
  EXPECT_TRUE(startWith(dir, "user1").fMFTExcludeSys);
  // The copy has to be on disk by the time the first start returns, without an explicit flush.
  // Otherwise the changed template below would be read as if this were a first start again.
  ASSERT_TRUE(fs::exists(dir + "/user1-zvFSProf.ini"));
  writeFile(dir + "/zvFSProf.ini", "[global]\nfMFTExcludeSys=0\n");  // the copy is used from now on
  EXPECT_TRUE(startWith(dir, "user1").fMFTExcludeSys);
}

TEST(DesktopStart, HelpFontHeightRuleAndWriteBack) {
  // 10 is replaced by 18, while 11 and 36 are used as stored. The next value up, 37, is refused
  // during reading and is covered with the damaged profiles.
  for (auto [stored, used] : {std::pair{10, 18}, {11, 11}, {36, 36}}) {
    const std::string dir = freshFolder("font");
    writeFile(dir + "/u-zvFSProf.ini", "[global]\niHelpFontHeight=" + std::to_string(stored) + "\n");
    EXPECT_EQ(startWith(dir, "u").iHelpFontHeight, used) << stored;
    kv::Profile p;
    p.open(dir + "/u-zvFSProf.ini");
    // Writes the shared settings that startWith just filled, so a file that held 10 now holds 18.
    // The profile is opened again here because the one inside startWith is gone.
    writeGlobalModeProfile(p);
    ASSERT_TRUE(p.flush());
    // The line end is part of the searched text, so a longer number such as 180 can't pass for 18.
    EXPECT_NE(zvtest::readWholeFile(dir + "/u-zvFSProf.ini").find("iHelpFontHeight=" + std::to_string(used) + "\n"),
              std::string::npos);
  }
}

TEST(DesktopStart, DatedLogName) {
  std::tm day{};
  // std::tm counts years from 1900 and months from 0, so 115, 0 and 5 mean 5 January 2015. The
  // name pads month and day to two digits: 20150105.
  day.tm_year = 2015 - 1900;
  day.tm_mon = 0;
  day.tm_mday = 5;
  EXPECT_EQ(datedLogName("/base/log", day), "/base/log/ZVFS_20150105.log");
}

TEST(DesktopStart, ProfileRoundTripKeepsEveryKey) {
  const std::string dir = freshFolder("round-trip");
  // Run for its effect on the shared settings: they hold what a first start gives before the
  // fields below are changed.
  startWith(dir, "rt");
  GlobalMode& g = globalMode();
  g.fMFTExcludeStream = true;
  g.fMFTShowDeleted = true;
  g.rcDrive = {10, 20, 610, 420};
  g.fZoomed = true;
  // Column layouts live in a header manager found by name, not in GlobalMode, yet they are stored
  // in the same profile. The order {2, 0, 1} differs from the natural one, so a lost layout shows.
  kvui::headerManager("DriveList").setLayout({2, 0, 1}, {50, 60, 70});
  kv::Profile p;
  p.open(dir + "/rt-zvFSProf.ini");
  writeGlobalModeProfile(p);
  ASSERT_TRUE(p.flush());
  // g refers to the live settings, which the next start overwrites. Without this copy the
  // comparison below would set the reread values against themselves.
  const GlobalMode written = g;
  // Puts a different layout in memory, so that {2, 0, 1} can only come back from the file.
  kvui::headerManager("DriveList").setLayout({0, 1, 2}, {1, 1, 1});
  const GlobalMode again = startWith(dir, "rt");
  EXPECT_EQ(again.rcDrive, written.rcDrive);
  EXPECT_TRUE(again.fMFTExcludeStream && again.fZoomed && again.fMFTShowDeleted);
  EXPECT_EQ(kvui::headerManager("DriveList").order(3), (std::vector<int>{2, 0, 1}));
  // Atomic: nothing but the profile is left in the folder.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// A damaged profile: each case keeps the defaults for what it spoils and says so
// in the debug log with the file and the line.
TEST(DesktopStart, DamagedProfileKeepsTheDefaults) {
  struct Case {
    const char* what;
    // A std::string built with an explicit length, since several cases contain NUL bytes that
    // would cut a plain C string short.
    std::string bytes;
    const char* logged;  // part of the debug-log line, "" for none expected
    bool excludeSys;     // fMFTExcludeSys after reading
  };
  // Long enough to pass the line limit but far below the file size limit, so only that one line is
  // dropped and the flag on the line after it still counts.
  const std::string big(5000, 'x');
  // Some faults cost the whole file, others one line: the oversized file loses even its valid
  // first flag, while the long line and the duplicated key leave the flag at 1, the first value
  // winning. Lengths count bytes: the marked UTF-16 case is 2 for the mark plus 25 characters of 2
  // bytes, 52. Literals are split where the next character would join the escape: "\x7f" before E,
  // "\0" before 1.
  const std::vector<Case> cases{
      {"binary garbage",
       std::string("\x7f"
                   "ELF\0\0\x01\xff\xfe\0",
                   10),
       "not text", false},
      {"UTF-16 without byte-order mark", std::string("[\0g\0l\0o\0b\0a\0l\0]\0", 16), "not text", false},
      {"UTF-16 with byte-order mark",
       std::string("\xff\xfe[\0g\0l\0o\0b\0a\0l\0]\0\n\0f\0M\0F\0T\0E\0x\0c\0l\0u\0d\0e\0S\0y\0s\0=\0"
                   "1\0",
                   52),
       "", true},
      {"a line of megabytes", "[global]\nfMFTExcludeSys=1\n" + std::string(2 << 20, 'a'), "too large", false},
      {"a long line", "[global]\nrcMFT=" + big + "\nfMFTExcludeSys=1\n", "line 2: longer than", true},
      {"missing =", "[global]\nfMFTExcludeSys 1\n", "line 2: no '='", false},
      {"out of the limit word's range", "[global]\niHelpFontHeight=37\n", "line 2: iHelpFontHeight=37 is out of range",
       false},
      {"out of int", "[global]\nfMFTExcludeSys=99999999999\n", "line 2: fMFTExcludeSys=99999999999", false},
      {"flag not 0 or 1", "[global]\nfMFTExcludeSys=2\n", "is not 0 or 1", false},
      {"inverted rectangle", "[global]\nrcMFT=800,600,100,100\n", "inverted", false},
      {"three numbers", "[global]\nrcMFT=1,2,3\n", "four integers", false},
      {"duplicated key", "[global]\nfMFTExcludeSys=1\nfMFTExcludeSys=0\n", "line 3: key fMFTExcludeSys given again",
       true},
      {"bad column order", "[global]\nMFTList.order=0,0,1\nMFTList.widths=1,2,3\n", "MFTList.order", false},
      {"empty file", "", "", false},
  };
  for (const Case& c : cases) {
    const std::string dir = freshFolder("damaged");
    writeFile(dir + "/d-zvFSProf.ini", c.bytes);
    // Must exist before startWith, because the messages are logged while the profile is read. A
    // new capture for each case keeps one case's lines from satisfying the next.
    zvtest::LogCapture log;
    const GlobalMode g = startWith(dir, "d");
    // The settings are shared, so the order of the cases matters too: a case expecting false after
    // one that set the flag also shows that reading puts the default back.
    EXPECT_EQ(g.fMFTExcludeSys, c.excludeSys) << c.what;
    EXPECT_EQ(g.iHelpFontHeight, 18) << c.what;
    EXPECT_TRUE(g.rcMFT.empty()) << c.what;
    // With "" neither a message nor the file name is looked for.
    if (*c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << c.what << "\n" << log.all();
      EXPECT_TRUE(log.contains("d-zvFSProf.ini")) << c.what;
    }
  }
  // Opening a fifo for reading blocks until a writer appears, so the file type has to be checked
  // before the open. The node takes the per-user name, the one start-up looks for first.
  for (const char* kind : {"directory", "fifo"}) {
    const std::string dir = freshFolder("damaged");
    const std::string path = dir + "/d-zvFSProf.ini";
    if (std::string(kind) == "directory") fs::create_directory(path);
    else ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    zvtest::LogCapture log;
    EXPECT_TRUE(startWith(dir, "d").fMFTExcludeSysStream) << kind;  // no hang, defaults
    EXPECT_TRUE(log.contains("is not a regular file")) << kind;
  }
}

TEST(MenuFile, MissingMenuGivesNoMenu) {
  const std::string dir = freshFolder("menu");
  writeFile(dir + "/zvFSMenu.ini", "[OtherMenu]\nCopyPath=x\n");
  zvtest::LogCapture log;
  // An unknown section doesn't make the open fail; it is logged, and the missing menu shows only
  // as the null pointer below.
  ASSERT_TRUE(openMenuProfile(dir + "/zvFSMenu.ini"));
  EXPECT_EQ(loadMenuFromType(), nullptr);
  EXPECT_TRUE(log.contains("line 1: unknown menu OtherMenu"));
}

TEST(MenuFile, DefaultMenuAndBadItems) {
  const std::string dir = freshFolder("menu");
  writeFile(dir + "/zvFSMenu.ini",
            "[MFTMenu]\nPropertyFile=《プロパティ》\n-\nDeleteAll=消す\nCopyPath\nCopyPath=《コピー》\n");
  zvtest::LogCapture log;
  ASSERT_TRUE(openMenuProfile(dir + "/zvFSMenu.ini"));
  const kvui::Menu* m = loadMenuFromType();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->items.size(), 3u);
  EXPECT_EQ(m->items[0].command, PropertyFile);
  EXPECT_EQ(m->items[1].command, 0);  // separator
  EXPECT_EQ(m->items[2].command, CopyPath);
  EXPECT_EQ(m->items[2].text, "《コピー》");
  EXPECT_TRUE(log.contains("line 4: DeleteAll is not a command of MFTMenu"));
  EXPECT_TRUE(log.contains("line 5: no '='"));
  // The installed menu offers every command of the file list once.
  ASSERT_TRUE(openMenuProfile(ZV_SOURCE_DIR "/data/zvFSMenu.ini"));
  // Fetched anew after the second open instead of through m, which belongs to the menu loaded
  // before.
  ASSERT_NE(loadMenuFromType(), nullptr);
  for (const kvui::MenuCommand& c : fileListMenuType().commands) {
    const auto& items = loadMenuFromType()->items;
    EXPECT_EQ(
        std::count_if(items.begin(), items.end(), [&](const kvui::MenuItem& i) { return i.command == c.command; }), 1)
        << c.keyword;
  }
  // The loaded menu is shared state, so it is dropped here and later tests start without one.
  unloadMenu();
}

TEST(DialogTableFile, OverridesAreCheckedAgainstTheTables) {
  const std::string dir = freshFolder("dialogs");
  writeFile(dir + "/zvFSDialog.txt",
            "[Option]\ntitle=設定\nIDDT_MFTExcludeSys=管理用を除外(&K)\nIDDB_VERSION=外\nIDDT_NoSuch=x\n"
            "IDOK=決定\nIDDT_MFTExcludeSys=again\nno equals\n[Nowhere]\nIDOK=y\n");
  kvui::DialogTable t;
  zvtest::LogCapture log;
  ASSERT_TRUE(t.load(dir + "/zvFSDialog.txt", idTable(), dialogRanges()));
  EXPECT_EQ(t.title("Option"), "設定");
  EXPECT_EQ(t.label("Option", 4150), "管理用を除外(&K)");
  EXPECT_EQ(t.label("Option", 1), "決定");  // the common range
  // 4053 is a known ID, but it lies outside Option's range, so its label is refused and not stored
  // under Option.
  EXPECT_FALSE(t.label("Option", 4053));
  for (const char* line : {"line 4: IDDB_VERSION (4053) is outside the IDs of Option", "line 5: unknown control",
                           "line 7: IDDT_MFTExcludeSys given again", "line 8: no '='", "line 9: unknown dialog"})
    EXPECT_TRUE(log.contains(line)) << line << "\n" << log.all();
  // Loading into the same table replaces its contents: the overrides from above are gone, and the
  // shipped file sets none of its own.
  EXPECT_TRUE(t.load(ZV_SOURCE_DIR "/data/zvFSDialog.txt", idTable(), dialogRanges()));
  EXPECT_TRUE(t.empty());
}

// Every control of every dialog can be named in the dialog table file: a label
// given for each one is kept (its ID is in the ID table and among its dialog's
// IDs), and the help texts name only such controls.
TEST(DialogTableFile, EveryControlCanBeRelabelled) {
  std::vector<kvui::DialogDesc> dialogs;
  zvtest::FakeDialog owner;
  // Stands in for showing a modal dialog: it keeps a copy of the description and answers 0 at
  // once, so DriveList and LoadingMFT return without a window.
  owner.modalAnswer = [&](const kvui::DialogDesc& d) {
    dialogs.push_back(d);
    return 0;
  };
  std::vector<std::string> chosen;
  DriveListSource source;
  // Empty lists keep the machine's real drives out of the test; only the dialog's controls matter.
  source.enumerate = [] { return std::vector<DriveRow>{}; };
  source.loadedDrives = [] { return std::vector<std::string>{}; };
  DriveList(owner, chosen, source);
  LoadingMFT(owner, {"/nowhere"}, LoadOptions{});
  FileListWindow window;
  dialogs.push_back(fileListWindowDesc(window, nullptr));
  ExtUsageDialog usage;
  dialogs.push_back(extUsageDialogDesc(usage));
  dialogs.push_back(optionDialogDesc());
  dialogs.push_back(versionDialogDesc("https://example.org/"));
  dialogs.push_back(propertiesWindowDesc({}));
  // Two descriptions come through modalAnswer and five from the calls above. A dialog that never
  // opened would otherwise drop out of the checks unnoticed.
  ASSERT_EQ(dialogs.size(), 7u);

  std::string file;
  std::vector<std::tuple<std::string, int, std::string>> labels;
  for (const kvui::DialogDesc& d : dialogs) {
    file += "[" + d.name + "]\n";
    // Kept per dialog, because common IDs such as IDOK may appear in several dialogs and need a
    // label in each.
    std::set<int> seen;
    for (const auto* group : {&d.controls, &d.bottom})
      for (const kvui::ControlDesc& c : *group) {
        // Controls with ID 0 can't be addressed from the file. A repeated ID is written once,
        // since a second line would be logged as given again and break the empty-log check below.
        if (c.id == 0 || !seen.insert(c.id).second) continue;
        const char* name = kvui::idName(idTable(), c.id);
        ASSERT_NE(name, nullptr) << d.name << " " << c.id;
        // The label holds both dialog and control name, so one stored under the wrong dialog or ID
        // can't match by chance.
        labels.emplace_back(d.name, c.id, d.name + "." + name);
        file += std::string(name) + "=" + d.name + "." + name + "\n";
      }
  }
  const std::string dir = freshFolder("relabel");
  writeFile(dir + "/zvFSDialog.txt", file);
  kvui::DialogTable t;
  zvtest::LogCapture log;
  ASSERT_TRUE(t.load(dir + "/zvFSDialog.txt", idTable(), dialogRanges()));
  for (const auto& [dialog, id, label] : labels) EXPECT_EQ(t.label(dialog, id), label);
  // An empty log means no line was refused, neither for an unknown name nor for an ID outside its
  // dialog's range.
  EXPECT_EQ(log.all(), "");

  for (const HelpEntry& e : builtinHelpTable()) {
    const int id = kvui::idNumber(idTable(), e.control);
    const auto range = std::find_if(dialogRanges().begin(), dialogRanges().end(),
                                    [&](const kvui::DialogRange& r) { return e.dialog == r.name; });
    ASSERT_NE(range, dialogRanges().end()) << e.dialog;
    // The first entry of dialogRanges() is the range common to all dialogs, so a help text may
    // name a control from there or from its own dialog's range.
    EXPECT_TRUE((id >= range->first && id <= range->last) || (id >= 0 && id <= dialogRanges()[0].last))
        << e.dialog << "." << e.control << " " << id;
  }
  // No two dialogs share an ID.
  for (size_t i = 0; i < dialogRanges().size(); ++i)
    for (size_t j = i + 1; j < dialogRanges().size(); ++j)
      EXPECT_TRUE(dialogRanges()[i].last < dialogRanges()[j].first || dialogRanges()[j].last < dialogRanges()[i].first)
          << dialogRanges()[i].name << " " << dialogRanges()[j].name;
}

// Low byte first, without a byte-order mark: "O" becomes 4F 00 and "《" (U+300A) becomes 0A 30.
// Callers put FF FE in front where a whole file is expected.
std::string utf16(const std::string& s) {
  std::string out;
  for (char16_t c : kv::fromUtf8(s)) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

TEST(HelpTexts, TemplateBytesFollowTheFormat) {
  const std::string bytes = preDefFileBytes({{"*dialogid*", builtinHelpTable()}});
  // Tabs bring each text to column 32, counting eight columns to a tab: the 30-character first key
  // needs one tab, "MFTList.IDDB_DRIVELIST" with 22 needs two, ".IDDB_OPTION" with 12 needs three.
  // Only the first entry of a dialog carries the dialog's name; the following ones start with the
  // dot.
  const std::string head =
      "\xFF\xFE" + utf16("[*dialogid*]\r\n") +
      utf16("ZorvikBase.IDDP_HelpFontHeight\tヘルプウィンドウのフォントのドット数\r\n") +
      utf16("MFTList.IDDB_DRIVELIST\t\tファイル検索対象のドライブ一覧ダイアログを表示します。\r\n") +
      utf16(".IDDB_OPTION\t\t\t設定ダイアログを表示します。\r\n") +
      utf16(
          ".IDDB_NTFSINFO\t\t\tNTFS情報ダイアログを表示します。\r\n\t\t\t\tこのドライブのNTFS情報を表示で"
          "きます。\r\n");
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  // The long list help: one line per non-empty line, continuation lines with four tabs.
  const std::string mft = utf16(".IDDV_MFT\t\t\tファイル一覧\r\n\t\t\t\t《MFT#》");
  EXPECT_NE(bytes.find(mft), std::string::npos);
  // The blank line after the last column's line is left out.
  const zv::ListColumn& last = zv::kListColumnTable.back();
  EXPECT_NE(bytes.find(utf16(std::string("\t\t\t\t《") + last.header + "》" + last.help + "\r\n\t\t\t\t右クリック")),
            std::string::npos);
  // A new dialog starts with its full key; the one-space text; the table's end.
  EXPECT_NE(bytes.find(utf16("DriveList.IDDV_DRIVE\t\t")), std::string::npos);
  EXPECT_NE(bytes.find(utf16("VersionDialog.IDDS_ICON\t\t \r\n")), std::string::npos);
  // Eight bytes are four UTF-16 units: the end of the last text line and the blank line that
  // closes the table.
  EXPECT_EQ(bytes.substr(bytes.size() - 8), utf16("。\r\n\r\n").substr(0, 0) + utf16("\r\n\r\n"));
  // Escapes: a leading tab and backslashes.
  const std::string escaped = preDefFileBytes({{"t", {{"IDX", "\tC:\\dir\nline", ""}}}});
  // An unescaped leading tab would merge with the tabs after the key, so it is written as a
  // backslash and a t, and real backslashes are doubled to stay distinct. With no dialog the key
  // is just "IDX": three characters, hence four tabs.
  EXPECT_EQ(escaped, "\xFF\xFE" + utf16("[t]\r\nIDX\t\t\t\t\\tC:\\\\dir\r\n\t\t\t\tline\r\n\r\n"));
}

TEST(HelpTexts, UserFileReplacesTheTexts) {
  const std::string dir = freshFolder("help");
  std::vector<KeywordTable> tables{{"*dialogid*", builtinHelpTable()}};
  // Twelve bytes are the four katakana at three UTF-8 bytes each.
  EXPECT_EQ(getMacroHelp(tables, "IDOK", "DriveList").value().substr(0, 12), "チェック");
  EXPECT_FALSE(getMacroHelp(tables, "IDDB_NoHelp", "MFTList"));
  // The template read back gives the same texts.
  ASSERT_TRUE(createPreDefFile(dir + "/zvFSPreDef.ini", tables));
  // The table has its name but no entries: the name matches the section in the file, and whatever
  // it holds afterwards was read from there.
  std::vector<KeywordTable> back{{"*dialogid*", {}}};
  loadKeywordTableList(dir + "/zvFSPreDef.ini", back);
  ASSERT_EQ(back[0].entries.size(), builtinHelpTable().size());
  for (size_t i = 0; i < back[0].entries.size(); ++i) {
    const HelpEntry& e = builtinHelpTable()[i];
    std::string text = e.text;  // empty lines are not written
    // Removes one newline of a pair until no pair is left, so "a\n\n\nb" ends as "a\nb". The loop
    // after it strips newlines at the end, which the file can't carry either.
    for (size_t p; (p = text.find("\n\n")) != std::string::npos;) text.erase(p, 1);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(back[0].entries[i].text, text) << e.control;
    // The file names a dialog only at its first entry, so the reader has to carry that name on to
    // the entries that begin with a dot.
    EXPECT_EQ(back[0].entries[i].dialog, e.dialog) << e.control;
  }
  // A user's UTF-8 file replaces the table.
  writeFile(dir + "/zvFSPreDef.ini", "[*dialogid*]\nOption.IDDT_MFTExcludeSys\t\t除外\n\t\t\t\t二行目\nbroken line\n");
  zvtest::LogCapture log;
  loadKeywordTableList(dir + "/zvFSPreDef.ini", tables);
  EXPECT_EQ(getMacroHelp(tables, "IDDT_MFTExcludeSys", "Option"), "除外\n二行目");
  // The text found at the start of this test is gone: a user's section replaces the built-in table
  // as a whole and isn't merged into it.
  EXPECT_FALSE(getMacroHelp(tables, "IDOK", "DriveList"));
  EXPECT_TRUE(log.contains("line 4: no tab after the key"));
}

TEST(HelpTexts, DashDIWritesTheTemplateAtTheEndOfTheRun) {
  const std::string dir = freshFolder("dash-di");
  const std::string cmd = std::string(ZV_ZORVIK_BIN) + " -DI -Q" + dir + " --drives >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
  // The program's exit status and output are ignored; the proof is the file, which has to match
  // byte for byte what preDefFileBytes builds in this process.
  EXPECT_EQ(zvtest::readWholeFile(dir + "/!zvFSPreDef.ini"), preDefFileBytes({{"*dialogid*", builtinHelpTable()}}));
}

}  // namespace
}  // namespace zv
