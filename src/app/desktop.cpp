#include "app/desktop.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "app/help_texts.h"
#include "app/id_table.h"
#include "app/menus.h"
#include "app/settings_table.h"
#include "app/startup.h"
#include "app/settings.h"
#include "filelist/file_list_state.h"
#include "filelist/main_window.h"
#include "kvlib/crash.h"
#include "kvlib/debuglog.h"
#include "kvlib/messages.h"
#include "kvlib/profile.h"
#include "kvlib/profiler.h"
#include "kvlib/ui/dialog_table.h"
#include "kvlib/ui/library.h"
#include "app/zv_messages.h"

namespace zv {

namespace {

// ZORVIK_TEST_FAULT=exception|signal makes the main window fail once it is up:
// the tests of the crash policy use it.
constexpr int kFaultEvent = 0x7A01;

// The options dialog's flags, as the file list reads them.
void applyListSettings(ListSettings& l) {
  const GlobalMode& g = globalMode();
  l.fMFTExcludeSys = g.fMFTExcludeSys;
  l.fMFTExcludeSysStream = g.fMFTExcludeSysStream;
  l.fMFTExcludeStream = g.fMFTExcludeStream;
  l.fMFTISearchNotSort = g.fMFTISearchNotSort;
  l.fMFTSizeUnits = g.fMFTSizeUnits;
}

// Called at the start for the crash log and again at the end for the final log name, so a run past
// midnight gets two different days.
std::tm localToday() {
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  localtime_r(&now, &day);
  return day;
}

// The run's own debug log in the log folder, unless one is open already (the
// environment named one). True when this run opened it.
bool openRunLog(const std::string& logFolder) {
  if (kv::debugLogActive()) return false;
  const std::string logPath = logFolder + "/ZVFS_run" + std::to_string(::getpid()) + ".log";
  kv::OsError error;
  const bool opened = kv::createDebugLog(logPath, &error);
  if (!opened)
    std::fprintf(stderr, "zorvik: the debug log '%s' cannot be written: %s\n", logPath.c_str(), error.text().c_str());
  return opened;
}

// What the dialog library needs: IDs, bound settings, help, the message, dialog
// and menu tables of the base folder.
void setUpLibrary(const std::string& base) {
  kvui::LibrarySettings& lib = kvui::library();
  lib.ids = idTable();
  lib.boundSettings = &globalModeinfo();
  lib.helpFontHeight = globalMode().iHelpFontHeight;
  lib.help = [base](std::string_view control, std::string_view dialog) {
    return getMacroHelp(getBuiltinKeywordTable(base), control, dialog);
  };
  const std::string messageFiles[] = {tablePath(base, "kvMsgLib.txt"), tablePath(base, "zvFSMsg.txt")};
  kv::loadMessageTable(kMessageIds, messageFiles, 2);
  installMessageTexts();  // the loading texts as the tables just read redefine them
  static kvui::DialogTable dialogTable;
  if (dialogTable.load(tablePath(base, "zvFSDialog.txt"), idTable(), dialogRanges())) lib.dialogTable = &dialogTable;
  openMenuProfile(tablePath(base, "zvFSMenu.ini"));
}

// With ZORVIK_TEST_FAULT set, the window fails (an exception or a signal) once it
// is up, instead of starting its load or drive list.
void addTestFault(kvui::DialogDesc& main) {
  const char* fault = std::getenv("ZORVIK_TEST_FAULT");
  if (!fault || !*fault) return;
  const std::string kind = fault;
  main.proc = [inner = main.proc, kind](kvui::Dialog& d, const kvui::Event& e) {
    if (e.kind == kvui::EventKind::PostInit) {  // instead of the start's load or drive list
      d.post(kFaultEvent);
      return true;
    }
    if (e.kind == kvui::EventKind::User && e.id == kFaultEvent) {
      if (kind == "signal") ::raise(SIGSEGV);
      throw std::runtime_error("test fault");
    }
    return inner(d, e);
  };
}

// The file list window on a host of makeHost until it is closed. False when the
// host could not be made (the factory said why).
bool runMainWindow(const StartOptions& options, int& argc, char** argv, HostFactory makeHost,
                   const std::string& crashText) {
  GlobalMode& g = globalMode();
  FileListWindow window;  // outlives the host: the window's Destroy reaches it
  std::unique_ptr<kvui::Host> host = makeHost(argc, argv, {crashText, true});
  if (!host) return false;
  MainWindowSettings settings;
  settings.places = {&g.rcFrame, &g.fZoomed, &g.rcDrive, &g.rcLoadingMFT, &g.fTreemap};
  settings.applyListSettings = applyListSettings;
  settings.parallelLoad = [] { return globalMode().fDriveParallelLoad; };
  settings.readDeleted = [] { return globalMode().fMFTShowDeleted; };
  makeMainWindow(window, options, settings);
  window.services.contextMenu = loadMenuFromType;  // the menu file's "MFTMenu"
  applyListSettings(window.list.settings);
  kvui::DialogDesc main = fileListWindowDesc(window, &g.rcMFT);
  addTestFault(main);
  host->openModeless(main);
  host->exec();
  return true;
}

}  // namespace

int runDesktop(const StartOptions& options, StartState& state, int& argc, char** argv, HostFactory makeHost,
               std::string& finalLogName) {
  ZV_PROFILE("initZV");
  const std::string crashText = kv::getDMSG(ZV_FatalError, kMsgFatalError);
  if (!makeHost || !kvui::displayAvailable()) {
    std::fputs(makeHost ? "zorvik: no display to open the window on (DISPLAY is not set).\n"
                        : "zorvik: this build has no desktop interface.\n",
               stderr);
    std::fputs("Use zorvik --list DRIVE... or zorvik -M N DRIVE (see --help).\n", stderr);
    return 1;
  }

  // Folders and the per-user profile.
  state.baseFolder = resolveBaseFolder(state.baseFolder);
  const std::string& base = state.baseFolder;
  kv::Profile profile;
  openUserProfile(base, userName(), profile);
  readGlobalModeProfile(profile);
  GlobalMode& g = globalMode();
  g.iHelpFontHeight = helpFontHeightFor(g.iHelpFontHeight);

  const std::string logFolder = chooseLogFolder(base);
  const bool ownLog = openRunLog(logFolder);
  ZV_DLOG("main start");
  char stamp[32];
  const std::tm today = localToday();
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &today);
  kv::installFatalSignalHandlers(logFolder + "/ZVFS_crash_" + stamp + "_" + std::to_string(::getpid()) + ".log");

  setUpLibrary(base);
  if (!runMainWindow(options, argc, argv, makeHost, crashText)) return 1;

  // Shutdown: settings, tables, the debug log under its dated name.
  writeGlobalModeProfile(profile);
  profile.flush();
  kv::freeMessageTable();
  unloadMenu();
  kvui::LibrarySettings& lib = kvui::library();
  lib.dialogTable = nullptr;
  lib.boundSettings = nullptr;
  ZV_DLOG("main end");
  if (ownLog) finalLogName = datedLogName(logFolder, localToday());
  return 0;
}

}  // namespace zv
