#include "app/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>

#include "app/headless.h"
#include "catalogue/result2.h"
#include "kvlib/case_rules.h"
#include "kvlib/outfile.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"
#include "kvlib/textfile.h"
#include "kvlib/trace.h"
#include "volume/shadow_copies.h"
#include "volume/volume_access.h"

namespace zv {

namespace {

constexpr size_t kMaxOptionLine = 256;  // longer option-file lines are dropped
constexpr size_t kMaxOptionLines = 32;  // reading stops after this many kept lines
constexpr const char* kOptionFileName = "zvFSOption.txt";
// Record numbers are 32-bit and 0xFFFFFFFF means none.
constexpr unsigned long long kMaxRecordNumber = 0xFFFFFFFEull;

std::string_view withoutLeadingBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// A record number as wcstoul reads it with base 0 (decimal, 0x hexadecimal,
// leading-zero octal), with nothing after it. False for a sign, other text, or a
// number past the 32-bit record numbers.
bool parseRecordNumber(std::string_view text, int32_t& out) {
  const std::string s(withoutLeadingBlanks(text));
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno == ERANGE || *end != '\0' || v > kMaxRecordNumber) return false;
  out = int32_t(uint32_t(v));
  return true;
}

// Decimal digits from pos; false when there are none.
bool parseDecimal(const std::string& s, size_t& pos, int& out) {
  long long v = 0;
  const size_t start = pos;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
    if (v < INT_MAX) v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  out = int(std::min<long long>(v, INT_MAX));
  return pos > start;
}

bool isFolderWritable(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) == 0;
}

std::string withoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool isDriveLetterToken(const std::string& t) {
  return t.size() == 2 && t[1] == ':' && std::isalpha(static_cast<unsigned char>(t[0]));
}

void usageError(StartState& state, std::string text) {
  if (state.errorStatus) return;  // the first error is the one reported
  state.error = std::move(text);
  state.errorStatus = 2;
}

void openError(StartState& state, std::string text) {
  if (state.errorStatus) return;
  state.error = std::move(text);
  state.errorStatus = 1;
}

// A token that is neither a switch nor a drive letter: an existing path, or
// "PATH@N" for partition N of the existing disk image PATH.
void interpretPath(const std::string& t, bool fromFile, StartState& state) {
  const std::string where = fromFile ? std::string(" (a line of ") + kOptionFileName + ")" : std::string();
  struct stat st;
  if (::stat(t.c_str(), &st) == 0) {
    state.driveTokens.emplace_back(t, true);
    return;
  }
  const int reason = errno;
  // "DRIVE#vssK": snapshot K of the volume (or of each volume) that DRIVE names.
  std::string drive;
  uint32_t snapshot = 0;
  if (splitShadowCopySuffix(t, drive, snapshot)) {
    StartState base;
    interpretPath(drive, fromFile, base);
    if (base.errorStatus == 2) usageError(state, base.error);
    if (base.errorStatus == 1) openError(state, base.error);
    if (!base.errorStatus) state.driveTokens.emplace_back(t, true);
    return;
  }
  const size_t at = t.rfind('@');
  if (at != std::string::npos && at > 0 && ::stat(t.substr(0, at).c_str(), &st) == 0) {
    std::string path;
    uint32_t number = 0;
    if (splitPartitionSuffix(t, path, number)) {
      state.driveTokens.emplace_back(t, true);
    } else {
      usageError(state, "'" + t + "'" + where + ": bad partition suffix '" + t.substr(at) +
                            "' (partitions are numbered from 1, as in disk.img@2)");
    }
    return;
  }
  openError(state, "cannot open '" + t + "'" + where + ": " + std::strerror(reason));
}

// The value of a switch that needs one: the rest of the token, else (only on the
// command line, as getopt does) the next token. Empty when there is none, with
// the usage error set.
std::string switchValue(const std::vector<std::string>& tokens, size_t& i, bool fromFile, StartState& state) {
  const std::string& t = tokens[i];
  std::string value(withoutLeadingBlanks(std::string_view(t).substr(2)));
  if (!value.empty()) return value;
  if (!fromFile && i + 1 < tokens.size()) return tokens[++i];
  usageError(state, "switch '" + t.substr(0, 2) + "' needs a value" +
                        (fromFile ? std::string(" on its line of ") + kOptionFileName : std::string()));
  return {};
}

void interpretSwitch(const std::vector<std::string>& tokens, size_t& i, bool fromFile, StartOptions& options,
                     StartState& state) {
  const std::string& token = tokens[i];
  const char letter = kv::upperAscii(token[1]);
  const std::string arg = token.substr(2);
  const auto unknown = [&] { usageError(state, "unknown switch '" + token + "'"); };
  switch (letter) {
    case 'D': {
      // The letter after "D" names the switch; what follows it is ignored.
      switch (arg.empty() ? 0 : kv::upperAscii(arg[0])) {
        case 'A': kv::dumpShowAddress = false; break;
        case 'C': options.joinClusters = false; break;
        case 'I': state.writeKeywordFile = true; break;
        case 'M': options.joinRecords = false; break;
        case 'W': options.redirectionOff = false; break;
        default: unknown(); break;
      }
      return;
    }
    case 'M':
    case 'N': {
      const std::string value = switchValue(tokens, i, fromFile, state);
      if (value.empty()) return;
      int32_t& target = letter == 'M' ? options.singleRecord : options.readStartRecord;
      if (letter == 'M') state.singleRecordFromFile = fromFile;
      if (!parseRecordNumber(value, target))
        usageError(state, std::string("-") + letter + ": '" + value + "' is not a record number (0 to " +
                              std::to_string(kMaxRecordNumber) + ")");
      return;
    }
    case 'P': {
      // "-P", "-PCOUNT" or "-PCOUNT:MS"; the value is optional, so it is never
      // taken from the next token.
      size_t pos = 0;
      int count = 0, ms = 0;  // a missing count is 0
      parseDecimal(arg, pos, count);
      const bool hasMs = pos < arg.size() && arg[pos] == ':';
      if (hasMs) {
        ++pos;
        if (!parseDecimal(arg, pos, ms)) pos = std::string::npos;
      }
      if (pos != arg.size()) {
        usageError(state, "-P: '" + arg + "' is not COUNT or COUNT:MILLISECONDS");
        return;
      }
      if (hasMs) kv::sprofiler::m_level_s = 2;
      kv::sprofiler::m_fOutputResult_s = true;
      kv::sprofiler::m_fOutputForceCountTime_s = false;
      kv::sprofiler::m_iOutputCount_s = count;
      kv::sprofiler::m_iOutputMsec_s = ms;
      return;
    }
    case 'Q': {
      const std::string value = switchValue(tokens, i, fromFile, state);
      if (value.empty()) return;
      const std::string folder = withoutTrailingSlash(value);
      if (isFolderWritable(folder)) state.baseFolder = folder;
      return;
    }
    case 'R':
      // "-R2" or "-R"; the value is optional and never the next token.
      if (arg == "2") options.writeResult2 = true;
      else options.writeResult = true;
      return;
    case 'S': {
      // Opened once every token is read (finishOptions): the last "-S" wins.
      const std::string value = switchValue(tokens, i, fromFile, state);
      if (!value.empty()) state.traceFileAsked = value;
      return;
    }
    default: unknown(); return;
  }
}

// Creates an output file of the run; null with the error set when it cannot be.
// A file the opener refuses (a volume being read, one that holds a volume or a
// disk image, another output of the run) is bad usage: a mistyped switch must not
// truncate it.
FILE* createOutputFile(const std::string& path, const char* what, StartState& state) {
  kv::OsError error;
  bool refused = false;
  FILE* f = kv::openOutputFile(path, "w", &error, &refused);
  if (f) return f;
  if (refused) usageError(state, std::string("will not write the ") + what + " over '" + path + "': " + error.text());
  else openError(state, std::string("cannot create the ") + what + " '" + path + "': " + error.text());
  return nullptr;
}

}  // namespace

std::string getExeDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::vector<std::string> readDefOption(int argc, char** argv, const std::string& exeDir, size_t* fileTokens,
                                       std::string* problem) {
  std::vector<std::string> tokens;
  const std::string optionFile = exeDir + "/" + kOptionFileName;
  // Read as the text tables are: a regular file of bounded size only, never
  // waiting on a FIFO.
  std::vector<kv::TextLine> lines;
  std::string why;
  if (problem) problem->clear();
  if (kv::readTextTable(optionFile, lines, &why)) {
    for (const kv::TextLine& line : lines) {
      if (tokens.size() >= kMaxOptionLines) break;
      const std::string_view trimmed = kv::ttrim_spacetab(std::string_view(line.text));
      if (trimmed.empty() || kv::fromUtf8(trimmed).size() > kMaxOptionLine) continue;
      tokens.emplace_back(trimmed);
    }
  } else if (!why.empty() && problem) {
    *problem = "the option file '" + optionFile + "' " + why + "; its options are not used";
  }
  if (fileTokens) *fileTokens = tokens.size();
  for (int i = 1; i < argc; ++i) tokens.emplace_back(argv[i]);
  return tokens;
}

void interpretOptions(const std::vector<std::string>& tokens, StartOptions& options, StartState& state,
                      size_t optionFileTokens) {
  for (size_t i = 0; i < tokens.size() && !state.errorStatus; ++i) {
    const std::string& t = tokens[i];
    if (t.rfind("--", 0) == 0) {
      if (t == "--help") {
        state.showHelp = true;
      } else if (t == "--version") {
        state.showVersion = true;
      } else {
        state.longOptions.push_back(t);
        if (longOptionTakesValue(t) && i + 1 < tokens.size()) state.longOptions.push_back(tokens[++i]);
      }
    } else if (t.size() >= 2 && t[0] == '-') {
      interpretSwitch(tokens, i, i < optionFileTokens, options, state);
    } else if (isDriveLetterToken(t)) {
      state.driveTokens.emplace_back(t, false);
    } else {
      interpretPath(t, i < optionFileTokens, state);
    }
  }
}

void expandDrives(const StartState& state, StartOptions& options) {
  for (const auto& [token, isPath] : state.driveTokens) {
    if (!isPath) {
      options.drives.push_back(token);
      continue;
    }
    std::string drive;
    uint32_t snapshot = 0;
    if (splitShadowCopySuffix(token, drive, snapshot)) {
      for (const std::string& d : expandDriveString(drive)) options.drives.push_back(shadowCopyDrive(d, snapshot));
      continue;
    }
    for (std::string& d : expandDriveString(token)) options.drives.push_back(std::move(d));
  }
}

void protectDriveFiles(const StartOptions& options) {
  for (const std::string& drive : options.drives) {
    kv::protectInputFile(driveFile(drive));
  }
}

bool isBuildFolder(const std::string& dir) { return ::access((dir + "/CMakeCache.txt").c_str(), F_OK) == 0; }

void finishOptions(StartOptions& options, StartState& state, const std::string& exeDir) {
  // An installed program (~/.local/bin is on PATH) keeps nothing beside itself:
  // without -Q its settings and logs go to the user's configuration folder, which
  // resolveBaseFolder picks for an empty base folder. Only a build folder keeps them.
  if (state.baseFolder.empty() && isBuildFolder(exeDir)) state.baseFolder = exeDir;
  if (!state.traceFileAsked.empty()) {
    kv::closeTraceFile();
    kv::traceFile = createOutputFile(state.traceFileAsked, "trace file", state);
    state.traceFilePath = kv::traceFile ? state.traceFileAsked : std::string();
  }
  if (options.drives.empty()) {
    options.writeResult = false;
    options.writeResult2 = false;
    options.singleRecord = -1;
    options.readStartRecord = -1;
    return;
  }
  if (options.writeResult && !state.errorStatus) {
    const std::string& first = options.drives.front();
    const std::string name = first.size() >= 2 && first[1] == ':' ? std::string(1, first[0]) + "result.txt"
                                                                  : "result.txt";
    kv::resultFile = createOutputFile(name, "result file", state);
    if (kv::resultFile) {
      state.resultFilePath = name;
      static char buffer[32768];
      std::setvbuf(kv::resultFile, buffer, _IOFBF, sizeof buffer);
    }
  }
  // The catalogue dumps are written during the load; a name the opener would
  // refuse is bad usage now, as for "-S" and "-R".
  for (size_t i = 0; options.writeResult2 && !state.errorStatus && i < options.drives.size(); ++i) {
    const std::string name = result2FileName(options, int32_t(i));
    if (kv::OsError why; !kv::mayReplace(name, &why))
      usageError(state, "will not write the catalogue dump over '" + name + "': " + why.text());
  }
}

}  // namespace zv
