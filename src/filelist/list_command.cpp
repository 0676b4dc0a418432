/*
 * Turns the command line of the headless file list into a ListCommand, then runs that command over
 * the loaded volumes and writes the result. Parsing comes first and checks what it can without a
 * catalogue: option names, values, query syntax and combinations. The run copies the command into
 * a FileList of its own, resolves the directory restriction against the volume slots, builds the
 * rows, and then writes either the rows or the table by extension. Settings, search texts and
 * header must be in the list before the rows are built, because the build works from them.
 */
#include "filelist/list_command.h"

#include <stdio_ext.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "filelist/cell_text.h"
#include "filelist/ext_usage.h"
#include "filelist/fold.h"
#include "filelist/list_filter.h"
#include "filelist/query.h"
#include "filelist/sort.h"
#include "kvlib/case_rules.h"
#include "kvlib/outfile.h"
#include "kvlib/text.h"

namespace zv {

// The words (on) and (off) state the defaults held by the fields of ListCommand, such as
// excludeSysStream = true for "(on)". A changed default, or an option added to the tables below,
// has to be changed here by hand as well.
const char* const kListOptionsUsage =
    "  List options (after --list):\n"
    "      --name QUERY     names must match every word (case- and width-insensitive;\n"
    "                       the query language is below)\n"
    "      --dir QUERY      the containing directory's path must match every word\n"
    "                       ('/' or '\\' between folders)\n"
    "      --dirs-only, --files-only   only directories / only files\n"
    "      --in-dir PATH    only the entries of the directory PATH (\\dir\\sub or /dir/sub)\n"
    "      --sort COLUMN    sort by a column: its number, header text or English name\n"
    "                       (below); sizes biggest first; --asc, --desc set the direction\n"
    "      --format F       tsv (default), csv or json\n"
    "      --exclude-sys, --no-exclude-sys                 NTFS management entries (off)\n"
    "      --exclude-sys-streams, --no-exclude-sys-streams  management streams (on)\n"
    "      --exclude-streams, --no-exclude-streams          all streams (off)\n"
    "      --resort, --no-resort   sort by MFT# after the search (off: scan order)\n"
    "      --deleted        also list the records not in use that still hold a name\n"
    "                       (deleted files, noted \"D\"; under \\$OrphanFiles when their\n"
    "                       folder is gone)\n"
    "      --save FILE      also save the loaded volumes' whole catalogues as a saved scan\n"
    "                       (FILE.zvscan), which opens again as a DRIVE\n"
    "  zorvik --usage ext [list options but --sort] DRIVE...\n"
    "                       the files of the list by extension: their number, file size and\n"
    "                       allocated size, largest file size first\n"
    "  Query words (--name, --dir; cut at spaces, every word must match):\n"
    "      text          a substring, case- and width-insensitive   report  ＲＥＰＯＲＴ\n"
    "      \"a b\"         a phrase, spaces and all, taken literally   \"annual report\"\n"
    "      !word         rows the word does not match               !draft\n"
    "      a|b|c         any one of them                            jpg|png\n"
    "      * ?           a wildcard over the whole name             *.txt  report??.pdf\n"
    "      regex:P       an RE2 regular expression, any case        regex:^img_[0-9]{8}\n"
    "      size:N        the size; > >= < <= = or a..b; b kb mb gb tb (1024-based)\n"
    "                                                                 size:>1mb  size:10kb..2mb\n"
    "      dm:DATE       the timestamp's local date; > >= < <= or a..b\n"
    "                                                                 dm:2024-05  dm:>=2024-05-01\n"
    "      ext:a;b       the extension is one of them (ext: alone: none)   ext:jpg;png\n"
    "      path:text     text or wildcard against the row's whole path    path:\\docs\\*.txt\n"
    "      file: folder: only files, only directories\n"
    "      deleted:      only the rows of deleted records (loaded with --deleted)\n"
    "    Any other word with a colon is a plain substring. In --dir, text, wildcards and\n"
    "    regex: match the directory's path; the other forms the row itself.\n";

namespace {

// One option without a value, as data: meeting name stores value in the ListCommand member that
// field points to. An on/off pair is two entries with the same field, so the later one on the
// command line wins.
struct Flag {
  const char* name;
  bool ListCommand::*field;
  bool value;
};
// searchNotSort is worded the other way round from its options, so --resort stores false and
// --no-resort stores true.
constexpr Flag kFlags[] = {
    {"--dirs-only", &ListCommand::dirsOnly, true},
    {"--files-only", &ListCommand::filesOnly, true},
    {"--exclude-sys", &ListCommand::excludeSys, true},
    {"--no-exclude-sys", &ListCommand::excludeSys, false},
    {"--exclude-sys-streams", &ListCommand::excludeSysStream, true},
    {"--no-exclude-sys-streams", &ListCommand::excludeSysStream, false},
    {"--exclude-streams", &ListCommand::excludeStream, true},
    {"--no-exclude-streams", &ListCommand::excludeStream, false},
    {"--resort", &ListCommand::searchNotSort, false},
    {"--no-resort", &ListCommand::searchNotSort, true},
    {"--deleted", &ListCommand::deleted, true},
};
// The options that need a value. Being listed here is also what permits the "=" form, and each
// name needs its own branch in parseListOptions, or its value is read and dropped.
constexpr std::array<std::string_view, 7> kValued = {"--name",   "--dir",   "--in-dir", "--sort",
                                                     "--format", "--usage", "--save"};
// Kept out of kFlags because they set the int direction, while a Flag can only store a bool.
constexpr std::array<std::string_view, 2> kDirection = {"--asc", "--desc"};

// Cuts at the first '=', so "--name=a=b" gives "--name" and leaves "a=b" as the value. The result
// is a view into o and lives no longer than its characters.
std::string_view optionName(std::string_view o) {
  const size_t eq = o.find('=');
  return eq == std::string_view::npos ? o : o.substr(0, eq);
}

bool isValued(std::string_view name) {
  for (std::string_view v : kValued)
    if (v == name) return true;
  return false;
}

}  // namespace

// Judges the name alone: "--sort=nonsense" is accepted here and refused later by parseListOptions,
// while "--asc=1" is refused at once.
bool isListOption(std::string_view option) {
  const std::string_view name = optionName(option);
  if (isValued(name)) return true;
  if (name != option) return false;  // "=" only after an option with a value
  for (const Flag& f : kFlags)
    if (name == f.name) return true;
  for (std::string_view d : kDirection)
    if (name == d) return true;
  return false;
}

// "--sort" gives true and "--sort=4" false, as the latter carries its value already. A caller that
// splits the command line can thus tell whether the next token belongs to the option.
bool listOptionTakesValue(std::string_view option) {
  return option.find('=') == std::string_view::npos && isValued(option);
}

std::string listColumnsUsage() {
  std::string out = "  Columns (--sort takes the number, the header text or the English name):\n";
  for (int c = 0; c < kListColumns; ++c) {
    const ListColumn& column = kListColumnTable[size_t(c)];
    // Numbers below 10 get a leading space, so that they line up with the two-digit ones.
    std::string line = "    " + std::string(c < 10 ? " " : "") + std::to_string(c) + " " + column.header;
    line += "  ";
    // A column may have fewer names than the array has places; the first null ends them.
    for (size_t k = 0; k < column.names.size() && column.names[k]; ++k) {
      if (k) line += ", ";
      line += column.names[k];
    }
    out += line + "\n";
  }
  return out;
}

// Tries header texts first, byte for byte, then the English names without regard to ASCII case,
// and a number last. The first column in table order wins if two share a text.
int parseListColumn(std::string_view text) {
  for (int c = 0; c < kListColumns; ++c)
    if (text == kListColumnTable[size_t(c)].header) return c;
  for (int c = 0; c < kListColumns; ++c)
    for (const char* name : kListColumnTable[size_t(c)].names)
      if (name && kv::equalsAsciiNoCase(text, name)) return c;
  // Two digits at most keep v at 99 or below, so the sum cannot overflow; "007" is refused
  // although its value would be a column.
  if (text.empty() || text.size() > 2) return -1;
  int v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return -1;
    // For "12", v goes from 0 to 1 and then to 1 * 10 + 2 = 12.
    v = v * 10 + (ch - '0');
  }
  return v < kListColumns ? v : -1;
}

// Writes into cmd as it goes, so after a false return cmd holds the options read before the bad
// one. A repeated option with a value replaces the earlier value.
bool parseListOptions(const std::vector<std::string>& args, ListCommand& cmd, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view o = args[i];
    const std::string_view name = optionName(o);
    if (!isListOption(o)) {
      error = "unrecognized option '" + std::string(o) + "'";
      return false;
    }
    if (!isValued(name)) {
      if (name == "--asc") cmd.direction = -1;
      else if (name == "--desc") cmd.direction = 1;
      for (const Flag& f : kFlags)
        if (name == f.name) cmd.*f.field = f.value;
      continue;
    }
    std::string_view value;
    if (name.size() < o.size()) {
      // The 1 skips the '='. "--sort=" arrives here with an empty value, which the branches below
      // judge; it does not take the next token.
      value = o.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      // The next token is taken whatever it looks like, even with leading dashes, and i moves past
      // it so that it is not read as an option.
      value = args[++i];
    } else {
      error = "option '" + std::string(name) + "' requires an argument";
      return false;
    }
    if (name == "--name" || name == "--dir") {
      const bool dir = name == "--dir";
      std::u16string& text = dir ? cmd.dir : cmd.name;
      text = std::u16string(kv::ttrim_spacetab(std::u16string_view(kv::fromUtf8(value))));
      // Catalogue paths separate folders with '\'; in --dir '/' is taken for it, as
      // --in-dir does (not inside a regular expression).
      QueryOptions options;
      options.box = dir ? QueryBox::Dir : QueryBox::File;
      options.slashSeparates = dir;
      Query query;
      QueryError bad;
      // Parsed only to report a bad word before any list is built. The Query is dropped and cmd
      // keeps the text, which runListCommand hands to the list's search.
      if (!parseQuery(text, options, query, bad)) {
        error = std::string(name) + ": " + queryErrorMessageEn(bad);
        return false;
      }
    } else if (name == "--in-dir") {
      if (value.empty()) {
        error = "--in-dir needs a directory path";
        return false;
      }
      // A flag of its own tells the run that a directory was asked for; inDir holds the path as
      // typed and is normalised in findDirectory.
      cmd.restricted = true;
      cmd.inDir = std::string(value);
    } else if (name == "--save") {
      if (value.empty()) {
        error = "--save needs a file name";
        return false;
      }
      cmd.savePath = std::string(value);
    } else if (name == "--sort") {
      cmd.sortColumn = parseListColumn(value);
      if (cmd.sortColumn < 0) {
        error = "--sort: no column '" + std::string(value) + "' (a number 0.." + std::to_string(kListColumns - 1) +
                ", a header text or a name such as size; see --help)";
        return false;
      }
    } else if (name == "--usage") {
      if (value != "ext") {
        error = "--usage: '" + std::string(value) + "' is not ext";
        return false;
      }
      cmd.usageByExtension = true;
    } else if (name == "--format") {
      if (value == "tsv") cmd.format = ExportFormat::Tsv;
      else if (value == "csv") cmd.format = ExportFormat::Csv;
      else if (value == "json") cmd.format = ExportFormat::Json;
      else {
        error = "--format: '" + std::string(value) + "' is not tsv, csv or json";
        return false;
      }
    }
  }
  // The combinations are checked after the loop, so the order of the options does not matter:
  // --desc may stand before --sort.
  if (cmd.dirsOnly && cmd.filesOnly) {
    error = "--dirs-only and --files-only cannot be combined";
    return false;
  }
  if (cmd.usageByExtension && cmd.sortColumn >= 0) {
    error = "--usage ext is ordered by file size; it takes no --sort";
    return false;
  }
  if (cmd.direction && cmd.sortColumn < 0) {
    error = "--asc and --desc need --sort";
    return false;
  }
  return true;
}

namespace {

// The directory of the catalogue whose path is path ('/' or '\' between folders,
// compared as NTFS compares names); false when none.
bool findDirectory(const std::string& path, const VolumeInfo* slots, int& slot, int64_t& record) {
  std::u16string p = kv::fromUtf8(path);
  for (char16_t& c : p)
    if (c == u'/') c = u'\\';
  // By now the separators are backslashes. "docs/sub/" has become "docs\sub\", gains a leading one
  // here and loses the trailing one below, giving "\docs\sub". An empty path or "/" ends as a
  // single backslash.
  if (p.empty() || p[0] != u'\\') p.insert(p.begin(), u'\\');
  while (p.size() > 1 && p.back() == u'\\') p.pop_back();
  // Folded once before the search, so that the loop over the records has to fold only the
  // catalogue's side.
  std::u16string want;
  for (char16_t c : p) want.push_back(upcaseUnit(c));
  // The first match in slot order, then record order, is taken. If two loaded volumes both have
  // "\docs", the one in the lower slot is used.
  for (int v = 0; v < kVolumeSlots; ++v) {
    const VolumeInfo& s = slots[v];
    if (!s.entries) continue;
    for (uint32_t j = 0; j < s.entryCount; ++j) {
      const MftEntry& e = s.entries[j];
      if (!e.name || !e.dirPath || !(e.flags & ENTRY_DIRECTORY)) continue;
      size_t k = 0;
      const char16_t* d = e.dirPath;
      while (k < want.size() && d[k] && upcaseUnit(d[k]) == want[k]) ++k;
      // Both texts must end together. Without the test of d[k], "\docs" would also match "\docs2";
      // without the test of k, it would match the shorter "\doc".
      if (k == want.size() && !d[k]) {
        slot = v;
        record = j;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int runListCommand(const ListCommand& cmd, VolumeInfo* slots, std::FILE* out, std::string& error,
                   const std::atomic<bool>* stop) {
  FileList list;
  ListSettings& mode = list.settings;
  mode.fMFTExcludeSys = cmd.excludeSys;
  mode.fMFTExcludeSysStream = cmd.excludeSysStream;
  mode.fMFTExcludeStream = cmd.excludeStream;
  mode.fMFTISearchNotSort = cmd.searchNotSort;

  SearchState& st = list.search;
  st.fileSearchText = cmd.name;
  st.dirSearchText = cmd.dir;
  // Has to agree with slashSeparates in parseListOptions, or the directory query that runs could
  // differ from the one that was checked.
  st.slashSeparatesFolders = true;
  if (cmd.restricted) {
    int slot = -1;
    int64_t record = -1;
    if (!findDirectory(cmd.inDir, slots, slot, record)) {
      error = "--in-dir: no directory '" + cmd.inDir + "' in the loaded volumes";
      return 2;
    }
    // The slot and the record go together: a record number is an index into one slot's entries and
    // means nothing without its volume.
    st.restrictVolume = slot;
    st.restrictDir = record;
  }

  // The header as the window would hold it after clicks on the column: a size
  // column first sorts biggest first.
  HeaderState& header = list.header;
  if (cmd.sortColumn >= 0) {
    header.sortColumn = cmd.sortColumn;
    const bool firstDescending = kListColumnTable[size_t(cmd.sortColumn)].sizeColumn;
    // An explicit direction overrides the column's default: --asc is -1, so -1 > 0 gives
    // ascending, and --desc is 1, giving descending. With 0, a size column descends and other
    // columns ascend.
    header.descending = cmd.direction == 0 ? firstDescending : cmd.direction > 0;
  }
  // Copied before the rebuild, which may change the header, so that the requested column and
  // direction can be put back for the sort below.
  const HeaderState wanted = header;
  NullListView view;
  insertMFTList(list, view, cmd.dirsOnly, cmd.filesOnly, slots);
  if (list.queryError) {  // the options were checked; a catalogue cannot make a word bad
    error = queryErrorMessageEn(list.queryError);
    return 2;
  }
  if (cmd.usageByExtension) {
    // The table has an order of its own, so this path returns before the explicit sort;
    // parseListOptions refuses --sort together with --usage.
    if (!writeExtUsage(out, cmd.format, extUsage(list.rows, slots))) {
      error = "writing the table failed";
      return 1;
    }
    return 0;
  }
  // With fMFTISearchNotSort off the rebuild has sorted by the header already.
  if (cmd.sortColumn >= 0 && cmd.searchNotSort) {
    header = wanted;
    sortMFT(list, view, cmd.sortColumn, cmd.sortColumn, slots);
  }
  bool stopped = false;
  // False means a failed write. A stop is no failure to writeListRows: it returns true and sets
  // stopped, which is why that is tested separately afterwards.
  if (!writeListRows(out, cmd.format, list.rows, slots, stop, &stopped)) {
    kv::OsError why;
    // The reason is fetched before the purge and clearerr below wipe the stream's pending bytes
    // and its error state.
    kv::finishOutput(out, &why);
    error = "cannot write the list: " + why.text();
    // Said once: what is left in the stream is dropped, and its error with it.
    __fpurge(out);
    std::clearerr(out);
    return 1;
  }
  if (stopped) {
    error = "listing stopped; the list ends after its last whole row";
    return 1;
  }
  return 0;
}

}  // namespace zv
