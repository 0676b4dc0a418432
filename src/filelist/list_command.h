// The headless file list (zorvik --list): its options, and the run over a loaded
// catalogue that builds the list exactly as the file list window does and writes it.
#pragma once
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/store.h"
#include "filelist/list_export.h"

namespace zv {

struct ListCommand {
  std::u16string name;      // --name: words of the file-name box
  std::u16string dir;       // --dir: words of the directory box
  bool dirsOnly = false;    // --dirs-only
  bool filesOnly = false;   // --files-only
  bool restricted = false;  // --in-dir given
  std::string inDir;        // its catalogue path
  int sortColumn = -1;      // --sort, -1 none
  int direction = 0;        // --asc -1, --desc 1, 0: as a first click on the column
  ExportFormat format = ExportFormat::Tsv;
  std::string savePath;  // --save: the saved scan to write, empty for none
  // --usage ext: instead of the rows, the space by extension of the files among them.
  bool usageByExtension = false;
  // The settings, defaulting to the values before a profile is read.
  bool excludeSys = false;       // --exclude-sys / --no-exclude-sys
  bool excludeSysStream = true;  // --exclude-sys-streams / --no-exclude-sys-streams
  bool excludeStream = false;    // --exclude-streams / --no-exclude-streams
  bool searchNotSort = true;     // --no-resort / --resort
  bool deleted = false;          // --deleted: the load also reads the records not in use
};

// The usage lines of the list options, for --help.
extern const char* const kListOptionsUsage;

// True for an option of --list ("--name", "--sort=4" ...), --usage included.
bool isListOption(std::string_view option);
// True for one that takes the next token as its value (written without "=").
bool listOptionTakesValue(std::string_view option);

// Options and their values, in order. False with a message on an unknown option,
// a missing or bad value, or options that exclude each other.
bool parseListOptions(const std::vector<std::string>& args, ListCommand& cmd, std::string& error);

// The column of a header text ("MFT#" .. "注"), its number or an English name
// ("name", "size", "time", "mft", ... in any case); -1 when it names no column.
int parseListColumn(std::string_view text);

// The columns with their numbers, header texts and English names, for --help.
std::string listColumnsUsage();

// Builds the list of the loaded slots and writes it (or with --usage ext the table
// of its files by extension) to out. Returns 0, 2 when
// --in-dir names no directory of the catalogue (error says so), or 1 when writing
// failed (error gives the reason) or stop became true while the rows were written
// (they end at a row boundary). The list it builds is its own and ends with the call.
int runListCommand(const ListCommand& cmd, VolumeInfo* slots, std::FILE* out, std::string& error,
                   const std::atomic<bool>* stop = nullptr);

}  // namespace zv
