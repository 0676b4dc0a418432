#include "app/app_main.h"

#include <unistd.h>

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
#include "app/startup.h"
#include "app/zv_messages.h"
#include "filelist/columns.h"
#include "filelist/list_command.h"
#include "catalogue/result2.h"
#include "catalogue/store.h"
#include "drives/udisks_open.h"
#include "drives/volume_info.h"
#include "kvlib/debuglog.h"
#include "kvlib/outfile.h"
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
    "  -M N        read and decode only MFT record N of the first drive (batch run);\n"
    "              a record not in use answers with the highest one in use below it;\n"
    "              not with --list, which loads whole volumes (bad usage)\n"
    "  -N N        start reading at record N instead of the last one\n"
    "  -S FILE     write the trace of the batch run to FILE\n"
    "  -R          write the result lines to result.txt in the current directory\n"
    "  -R2         write the catalogue dump result2.txt after linking\n"
    "  -DA         hex dumps without the memory-address column\n"
    "  -DM, -DC    do not link extension records / do not join cluster runs\n"
    "  -P[N[:MS]]  profiler summary into the debug log\n"
    "  -Q DIR      folder for settings, tables and logs\n"
    "      --drives   list the NTFS block devices with their properties (TSV); with\n"
    "                 DRIVEs, the rows of those instead (images, saved scans)\n"
    "      --list DRIVE...  load the drives (progress on standard error, Ctrl+C\n"
    "                 stops) and print the file list: the %d columns, one row a line\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "A switch's value follows it in the same token or as the next one: -M0x10,\n"
    "-M 16, -S trace.txt (a line of zvFSOption.txt holds a switch and its value).\n"
    "Numbers are decimal, 0x hexadecimal or 0 octal.\n"
    "The environment variable ZORVIK_DEBUG_LOG names a file for the debug log.\n"
    "\n";

constexpr const char* kExitStatusUsage =
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  a drive or volume failed, an output could not be created or written\n"
    "     (the reason on standard error), or the load or the list was stopped\n"
    "  2  bad usage\n"
    "  3  --list: the list is incomplete, records could not be read\n";

// Figures of the run's end, in ticks of the 100 000 Hz clock.
std::atomic<int64_t> endCounter{0};
// Volatile forces a real load and store on every pass; as a plain variable the compiler could fold
// the whole loop into one addition.
volatile int64_t plainCounter = 0;

// They measure this machine for the debug log's reader: some 35 ms of loops,
// skipped when no debug log is written.
void logEndOfRunFigures() {
  if (!kv::debugLogActive()) return;
  ZV_DLOG("-------------");
  // One tick is 10 microseconds, so a printed difference of 350 means 3.5 ms for the million
  // passes.
  uint64_t t = kv::GetTickCount2();
  for (int i = 0; i < 1000000; ++i) plainCounter = plainCounter + 1;
  ZV_DLOG("time1=%d ", int(kv::GetTickCount2() - t));
  t = kv::GetTickCount2();
  for (int i = 0; i < 1000000; ++i) endCounter.fetch_add(1);
  ZV_DLOG("time2=%d ", int(kv::GetTickCount2() - t));
  // Local and used by this thread alone, so the figure is the cost of an uncontended lock and
  // unlock.
  std::mutex m;
  t = kv::GetTickCount2();
  for (int i = 0; i < 1000000; ++i) {
    m.lock();
    m.unlock();
  }
  ZV_DLOG("time2=%d ", int(kv::GetTickCount2() - t));
}

// The end-of-run lines go to the debug log: standard output carries only what
// the user asked for (a headless command's table, the names of the output files).
// batch: the run of a single record sets up no debug log of the program's own, so
// it has no end-of-run figures either (their loops would cost every such run as
// long as its record).
// False when the help-text template ("-DI") could not be written (said on
// standard error).
bool teardown(bool batch, const StartState& state) {
  bool ok = true;
  if (state.writeKeywordFile) {
    const std::string base = resolveBaseFolder(state.baseFolder);
    const std::string path = base + "/!zvFSPreDef.ini";
    if (!createPreDefFile(path, getBuiltinKeywordTable(base))) {
      std::fprintf(stderr, "zorvik: cannot write %s\n", path.c_str());
      ok = false;
    }
  }
  setLoadedDrives(nullptr);
  kv::sprofiler::printSprofilerInfo();
  if (!batch) logEndOfRunFigures();
  ZV_DLOG("---endKVLibDLL--- ");
  ZV_DLOG(" ------------------------");
  return ok;
}

// Closes the trace and result files and reports the failures of every output of
// the run (those files, the catalogue dumps); false when one failed.
bool closeRunOutputs(const StartState& state) {
  bool ok = true;
  kv::OsError error;
  if (!kv::closeTraceFile(&error)) {
    std::fprintf(stderr, "zorvik: cannot write the trace file '%s': %s\n", state.traceFilePath.c_str(),
                 error.text().c_str());
    ok = false;
  }
  if (!kv::closeResultFile(&error)) {
    std::fprintf(stderr, "zorvik: cannot write the result file '%s': %s\n", state.resultFilePath.c_str(),
                 error.text().c_str());
    ok = false;
  }
  for (const std::string& failure : takeResult2Failures()) {
    std::fprintf(stderr, "zorvik: %s\n", failure.c_str());
    ok = false;
  }
  return ok;
}

// Standard output flushed; false (said on standard error) when a write to it failed.
bool finishStandardOutput() {
  kv::OsError error;
  if (kv::finishOutput(stdout, &error)) return true;
  std::fprintf(stderr, "zorvik: cannot write standard output: %s\n", error.text().c_str());
  return false;
}

// Status 2 means bad usage and adds the pointer to the help; another status prints the message
// alone. The caller returns the result at once, without teardown, so the streams are flushed here.
int reportStartError(const StartState& state) {
  std::fprintf(stderr, "zorvik: %s\n", state.error.c_str());
  if (state.errorStatus == 2) std::fputs("Try 'zorvik --help' for more information.\n", stderr);
  std::fflush(nullptr);
  return state.errorStatus;
}

}  // namespace

int zorvikMain(int argc, char** argv, HostFactory makeHost) {
  kv::tuneAllocator();
  ZV_PROFILE("wWinMain");
  std::setlocale(LC_ALL, "");
  kv::sprofiler::m_level_s = 1;
  kv::sprofiler::m_fOutputResult_s = false;
  kv::sprofiler::m_fOutputForceCountTime_s = false;
  kv::sprofiler::m_iOutputCount_s = 0;
  kv::sprofiler::m_iOutputMsec_s = 0;

  StartOptions options;
  StartState state;
  const std::string exeDir = getExeDir();
  size_t fileTokens = 0;
  std::string optionFileProblem;
  const std::vector<std::string> tokens = readDefOption(argc, argv, exeDir, &fileTokens, &optionFileProblem);
  if (!optionFileProblem.empty()) std::fprintf(stderr, "zorvik: %s\n", optionFileProblem.c_str());
  interpretOptions(tokens, options, state, fileTokens);
  if (state.showHelp) {
    std::printf(kUsage, int(kListColumns));
    std::fputs(kListOptionsUsage, stdout);
    std::fputs(listColumnsUsage().c_str(), stdout);
    std::fputs(kExitStatusUsage, stdout);
    return finishStandardOutput() ? 0 : 1;
  }
  if (state.showVersion) {
    std::printf("zorvik %s\n", ZV_VERSION);
    return finishStandardOutput() ? 0 : 1;
  }
  if (state.errorStatus) return reportStartError(state);
  const bool headless = namesHeadlessCommand(state);
  if (!headless && !state.longOptions.empty()) {
    std::fprintf(stderr, "zorvik: unrecognized option '%s'\nTry 'zorvik --help' for more information.\n",
                 state.longOptions.front().c_str());
    return 2;
  }
  // The drives are known before any output is created, so that none is created
  // over one of them.
  expandDrives(state, options);
  protectDriveFiles(options);
  // Standard output or error appended to an image named as a drive would write
  // into it. Nothing is said on an error stream that is such an image.
  if (!kv::mayWriteTo(STDERR_FILENO)) return 2;
  if (kv::OsError why; !kv::mayWriteTo(STDOUT_FILENO, &why)) {
    state.error = "will not write to standard output: " + why.text();
    state.errorStatus = 2;
    return reportStartError(state);
  }
  if (const char* log = std::getenv("ZORVIK_DEBUG_LOG"); log && *log) {
    kv::OsError error;
    if (!kv::createDebugLog(log, &error))
      std::fprintf(stderr, "zorvik: the debug log '%s' cannot be written: %s\n", log, error.text().c_str());
  }
  finishOptions(options, state, exeDir);
  if (state.errorStatus) {
    closeRunOutputs(state);
    kv::closeDebugLog("");
    return reportStartError(state);
  }
  installMessageTexts();
  options.parallelLoad = globalMode().fDriveParallelLoad;
  options.sinks.errors = &messageBoxErrors();
  initVolumeSlots();
  // A device the user may not read is asked of udisks2 (the user stays a user).
  setPrivilegedOpener(openThroughUdisks);

  int status = 0;
  std::string finalLogName;
  const bool batch = !headless && options.singleRecord != -1;
  if (headless) {
    status = runHeadlessCommand(options, state);
  } else if (!batch) {
    status = runDesktop(options, state, argc, argv, makeHost, finalLogName);
  } else {
    status = runBatch(options) ? 0 : 1;
  }
  // A failed output is a failed run, whatever else went well; the batch run names
  // its files only once they are whole.
  const bool outputsOk = closeRunOutputs(state);
  if (batch && outputsOk) {
    if (!state.traceFilePath.empty()) std::printf("trace: %s\n", state.traceFilePath.c_str());
    if (!state.resultFilePath.empty()) std::printf("result: %s\n", state.resultFilePath.c_str());
  }
  const bool teardownOk = teardown(batch, state);
  const bool stdoutOk = finishStandardOutput();
  if ((!outputsOk || !teardownOk || !stdoutOk) && status != 2) status = 1;
  kv::closeDebugLog(finalLogName);
  return status;
}

}  // namespace zv
