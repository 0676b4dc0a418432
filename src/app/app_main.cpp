#include "app/app_main.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/batch_run.h"
#include "app/failure_boxes.h"
#include "app/help_texts.h"
#include "app/headless.h"
#include "app/options.h"
#include "app/settings.h"
#include "app/zv_messages.h"
#include "filelist/list_command.h"
#include "catalogue/store.h"
#include "drives/udisks_open.h"
#include "drives/volume_info.h"
#include "kvlib/debuglog.h"
#include "kvlib/profiler.h"
#include "kvlib/ticks.h"
#include "kvlib/trace.h"

namespace zv {

namespace {

constexpr const char* kUsage =
    "Usage: zorvik [OPTION]... [DRIVE]...\n"
    "Lists every file, directory, stream and hard link of NTFS volumes, read raw.\n"
    "\n"
    "A DRIVE is a block device (/dev/sdb1), an image file of an NTFS volume, a\n"
    "partition of a disk image (disk.img@2; the image alone names all its NTFS\n"
    "partitions) or the mount point of an NTFS volume.\n"
    "\n"
    "  -M N        read and decode only MFT record N of the first drive (batch run)\n"
    "  -N N        start reading at record N instead of the last one\n"
    "  -S FILE     write the trace of the batch run to FILE\n"
    "  -R          write the result lines to result.txt in the current directory\n"
    "  -R2         write the catalogue dump result2.txt after linking\n"
    "  -DA         hex dumps without the memory-address column\n"
    "  -DM, -DC    do not link extension records / do not join cluster runs\n"
    "  -P[N[:MS]]  profiler summary into the debug log\n"
    "  -Q DIR      folder for settings, tables and logs\n"
    "      --drives   list the NTFS block devices with their properties (TSV)\n"
    "      --list DRIVE...  load the drives (progress on standard error, Ctrl+C\n"
    "                 stops) and print the file list: the 13 columns, one row a line\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Switch and argument form one token: -Strace.txt, -M0x10.\n"
    "The environment variable ZORVIK_DEBUG_LOG names a file for the debug log.\n"
    "Exit status: 0 done, 1 a volume failed or the load was stopped, 2 bad usage.\n";

// Figures of the run's end, in ticks of the 100 000 Hz clock.
std::atomic<int64_t> endCounter{0};
volatile int64_t plainCounter = 0;

// They measure this machine for the debug log's reader: some 35 ms of loops,
// skipped when no debug log is written.
void logEndOfRunFigures() {
  if (!kv::debugLogActive()) return;
  ZV_DLOG("-------------");
  uint64_t t = kv::GetTickCount2();
  for (int i = 0; i < 1000000; ++i) plainCounter = plainCounter + 1;
  ZV_DLOG("time1=%d ", int(kv::GetTickCount2() - t));
  t = kv::GetTickCount2();
  for (int i = 0; i < 1000000; ++i) endCounter.fetch_add(1);
  ZV_DLOG("time2=%d ", int(kv::GetTickCount2() - t));
  std::mutex m;
  t = kv::GetTickCount2();
  for (int i = 0; i < 1000000; ++i) {
    m.lock();
    m.unlock();
  }
  ZV_DLOG("time2=%d ", int(kv::GetTickCount2() - t));
}

// headless: the end-of-run lines stay off standard output, which carries the
// command's table. batch: the run of a single record sets up no debug log of the
// program's own, so it has no end-of-run figures either (their loops would cost
// every such run as long as its record).
void teardown(bool headless, bool batch, const StartState& state) {
  if (kv::resultFile) {
    std::fclose(kv::resultFile);
    kv::resultFile = nullptr;
  }
  if (state.writeKeywordFile) {
    const std::string path = state.baseFolder + "/!zvFSPreDef.ini";
    if (!createPreDefFile(path, getBuiltinKeywordTable(state.baseFolder)))
      std::fprintf(stderr, "zorvik: cannot write %s\n", path.c_str());
  }
  setLoadedDrives(nullptr);
  kv::sprofiler::printSprofilerInfo();
  if (!batch) logEndOfRunFigures();
  if (!headless) {
    std::fputs("---endKVLibDLL--- ", stdout);
    std::fputs(" ------------------------\n", stdout);
  }
  std::fflush(stdout);
}

}  // namespace

int zorvikMain(int argc, char** argv, HostFactory makeHost) {
  kv::tuneAllocator();
  ZV_PROFILE("wWinMain");
  std::setlocale(LC_ALL, "");
  if (const char* log = std::getenv("ZORVIK_DEBUG_LOG"); log && *log) kv::createDebugLog(log);
  kv::sprofiler::m_level_s = 1;
  kv::sprofiler::m_fOutputResult_s = false;
  kv::sprofiler::m_fOutputForceCountTime_s = false;
  kv::sprofiler::m_iOutputCount_s = 0;
  kv::sprofiler::m_iOutputMsec_s = 0;

  StartOptions options;
  StartState state;
  const std::string exeDir = getExeDir();
  interpretOptions(readDefOption(argc, argv, exeDir), options, state);
  if (state.showHelp) {
    std::fputs(kUsage, stdout);
    std::fputs(kListOptionsUsage, stdout);
    return 0;
  }
  if (state.showVersion) {
    std::printf("zorvik %s\n", ZV_VERSION);
    return 0;
  }
  const bool headless = namesHeadlessCommand(state);
  if (!headless && !state.longOptions.empty()) {
    std::fprintf(stderr, "zorvik: unrecognized option '%s'\nTry 'zorvik --help' for more information.\n",
                 state.longOptions.front().c_str());
    return 2;
  }
  finishOptions(options, state, exeDir);
  installMessageTexts();
  options.parallelLoad = globalMode().fDriveParallelLoad;
  options.sinks.errors = &messageBoxErrors();
  initVolumeSlots();
  // A device the user may not read is asked of udisks2 (the user stays a user).
  setPrivilegedOpener(openThroughUdisks);

  int status = 0;
  std::string finalLogName;
  if (headless) {
    status = runHeadlessCommand(options, state);
  } else if (options.singleRecord == -1) {
    status = runDesktop(options, state, argc, argv, makeHost, finalLogName);
  } else {
    status = runBatch(options) ? 0 : 1;
    if (!state.traceFilePath.empty()) std::printf("trace: %s\n", state.traceFilePath.c_str());
    if (!state.resultFilePath.empty()) std::printf("result: %s\n", state.resultFilePath.c_str());
  }
  teardown(headless, !headless && options.singleRecord != -1, state);
  if (kv::traceFile) std::fflush(kv::traceFile);
  kv::closeDebugLog(finalLogName);
  return status;
}

}  // namespace zv
