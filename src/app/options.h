// Start options: the option file beside the program and the command line become
// one StartOptions record and a few process-wide settings.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "app/start_options.h"

namespace zv {

// Process-wide state the options set besides StartOptions.
struct StartState {
  std::string baseFolder;                // settings, tables and logs
  bool writeKeywordFile = false;         // "-DI"
  bool showHelp = false;                 // --help
  bool showVersion = false;              // --version
  std::vector<std::string> longOptions;  // other "--" tokens and their values, for the headless commands
  std::string traceFileAsked;            // the last "-S" path
  std::string traceFilePath;             // "-S" path that was opened (empty: none)
  std::string resultFilePath;            // the result file that was opened (empty: none)
  bool singleRecordFromFile = false;     // the last "-M" came from the option file
  // The drive tokens as named, in order; true for a path, which expandDrives
  // turns into the volumes it names (a drive letter stays as it is).
  std::vector<std::pair<std::string, bool>> driveTokens;
  // The first error met: errorStatus 2 for bad usage (an unknown switch, a value
  // missing or not a number, a bad partition suffix), 1 for a drive that names
  // nothing or an output file that cannot be created; 0 when none.
  std::string error;
  int errorStatus = 0;
};

// The option file "zvFSOption.txt" in the program's folder (one token a line,
// trimmed; empty lines skipped; lines over 256 characters dropped; at most 32
// lines), then every command-line argument after the program name. fileTokens
// (when given) receives how many tokens came from the option file. The file is read
// as a text table (a regular file of at most 1 MiB); problem (when given) receives
// the message when it exists but was not read.
std::vector<std::string> readDefOption(int argc, char** argv, const std::string& exeDir, size_t* fileTokens = nullptr,
                                       std::string* problem = nullptr);

// Interprets the tokens in order (later ones win); the first optionFileTokens came
// from the option file. A token starting with "--" is a long option; one starting
// with "-" is a switch, whose value is the rest of the token or, on the command
// line, the next token ("-M 29", as getopt takes it; an option-file line keeps a
// switch and its value together); a letter and a colon is a drive; any other token
// must name an existing path (a drive string) or be "PATH@N" with an existing PATH.
// Stops at the first error (StartState::error). The drives go to
// StartState::driveTokens: nothing here reads a device or a file's contents.
void interpretOptions(const std::vector<std::string>& tokens, StartOptions& options, StartState& state,
                      size_t optionFileTokens = 0);

// The drives of StartState::driveTokens appended to options.drives: a drive letter
// as it is, a path as the volumes it names (expandDriveString: a disk image's NTFS
// partitions, the device of a mount point, the volumes of a saved scan). Reads the
// start of each image named; run once the options were read without error.
void expandDrives(const StartState& state, StartOptions& options);

// Makes every image file among the drives one that no output is created on
// (kv::protectInputFile); before the first output is created.
void protectDriveFiles(const StartOptions& options);

// True when dir is a folder CMake built the program in (it holds CMakeCache.txt).
bool isBuildFolder(const std::string& dir);

// After the last token: base folder default (exeDir when it is a build folder,
// else left empty for the user's configuration folder), the trace file ("-S"), the options
// that need a drive, and the result file ("%cresult.txt" for a drive letter, else
// "result.txt", in the current directory). An output file that cannot be created,
// or an existing file holding a volume or disk image, sets StartState::error.
void finishOptions(StartOptions& options, StartState& state, const std::string& exeDir);

// Folder of the running program (from /proc/self/exe).
std::string getExeDir();

}  // namespace zv
