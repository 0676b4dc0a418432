// Start options: the option file beside the program and the command line become
// one StartOptions record and a few process-wide settings.
#pragma once
#include <string>
#include <vector>

#include "app/start_options.h"

namespace zv {

// Process-wide state the options set besides StartOptions.
struct StartState {
  std::string baseFolder;        // settings, tables and logs
  bool writeKeywordFile = false; // "-DI"
  bool showHelp = false;         // --help
  bool showVersion = false;      // --version
  std::vector<std::string> longOptions;  // other "--" tokens and their values, for the headless commands
  std::string traceFilePath;     // "-S" path that was opened (empty: none)
  std::string resultFilePath;    // the result file that was opened (empty: none)
};

// The option file "zvFSOption.txt" in the program's folder (one token a line,
// trimmed; empty lines skipped; lines over 256 characters dropped; at most 32
// lines), then every command-line argument after the program name.
std::vector<std::string> readDefOption(int argc, char** argv, const std::string& exeDir);

// Interprets the tokens in order (later ones win). Opens the trace file for "-S".
// A token starting with "--" is a long option; one starting with "-" is a switch;
// a token that contains "/" or names an existing file, or a letter and a colon,
// is a drive string; anything else is ignored.
void interpretOptions(const std::vector<std::string>& tokens, StartOptions& options, StartState& state);

// After the last token: base folder default, the options that need a drive, and
// the result file ("%cresult.txt" for a drive letter, else "result.txt", in the
// current directory).
void finishOptions(StartOptions& options, StartState& state, const std::string& exeDir);

// Folder of the running program (from /proc/self/exe).
std::string getExeDir();

}  // namespace zv
