#include "app/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "app/headless.h"
#include "kvlib/outfile.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"
#include "kvlib/trace.h"
#include "volume/volume_access.h"

namespace zv {

namespace {

constexpr size_t kMaxOptionLine = 256;    // longer option-file lines are dropped
constexpr size_t kMaxOptionLines = 32;    // reading stops after this many kept lines
constexpr const char* kOptionFileName = "zvFSOption.txt";

// Reads a number like wcstoul with base 0 (decimal, 0x hexadecimal, leading-zero
// octal) into 32 bits: an out-of-range magnitude saturates to 0xFFFFFFFF, a minus
// sign negates in 32 bits.
int32_t parseNumber32(const std::string& s) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(p, &end, 0);
  if (end == p) return 0;
  if (errno == ERANGE || v > 0xFFFFFFFFull) return int32_t(0xFFFFFFFFu);
  uint32_t u = uint32_t(v);
  if (negative) u = uint32_t(0u - u);
  return int32_t(u);
}

// Leading decimal digits (0 when there are none).
int parseDecimal(const std::string& s, size_t& pos) {
  long long v = 0;
  bool any = false;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
    if (v < INT_MAX) v = v * 10 + (s[pos] - '0');
    ++pos;
    any = true;
  }
  return any ? int(std::min<long long>(v, INT_MAX)) : 0;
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

bool namesExistingFile(const std::string& t) {
  struct stat st;
  return ::stat(t.c_str(), &st) == 0;
}

void interpretSwitch(const std::string& token, StartOptions& options, StartState& state) {
  if (token.size() < 2) return;
  const char letter = char(std::toupper(static_cast<unsigned char>(token[1])));
  const std::string arg = token.substr(2);
  switch (letter) {
    case 'D': {
      if (arg.empty()) return;
      switch (std::toupper(static_cast<unsigned char>(arg[0]))) {
        case 'A': kv::dumpShowAddress = false; break;
        case 'C': options.joinClusters = false; break;
        case 'I': state.writeKeywordFile = true; break;
        case 'M': options.joinRecords = false; break;
        case 'W': options.redirectionOff = false; break;
        default: break;
      }
      return;
    }
    case 'M': options.singleRecord = parseNumber32(arg); return;
    case 'N': options.readStartRecord = parseNumber32(arg); return;
    case 'P': {
      size_t pos = 0;
      const int count = parseDecimal(arg, pos);
      int ms = 0;
      if (pos < arg.size() && arg[pos] == ':') {
        ++pos;
        ms = parseDecimal(arg, pos);
        kv::sprofiler::m_level_s = 2;
      }
      kv::sprofiler::m_fOutputResult_s = true;
      kv::sprofiler::m_fOutputForceCountTime_s = false;
      if (count >= 0) kv::sprofiler::m_iOutputCount_s = count;
      if (ms >= 0) kv::sprofiler::m_iOutputMsec_s = ms;
      return;
    }
    case 'Q': {
      const std::string folder = withoutTrailingSlash(arg);
      if (isFolderWritable(folder)) state.baseFolder = folder;
      return;
    }
    case 'R':
      if (arg == "2")
        options.writeResult2 = true;
      else
        options.writeResult = true;
      return;
    case 'S': {
      if (arg.empty()) return;
      if (kv::traceFile) std::fclose(kv::traceFile);
      kv::traceFile = kv::openOutputFile(arg, "w");
      state.traceFilePath = kv::traceFile ? arg : std::string();
      return;
    }
    default: return;  // letters outside D..S, and E, F, ... select nothing
  }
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

std::vector<std::string> readDefOption(int argc, char** argv, const std::string& exeDir) {
  std::vector<std::string> tokens;
  const std::string optionFile = exeDir + "/" + kOptionFileName;
  if (::access(optionFile.c_str(), R_OK) == 0) {
    std::ifstream in(optionFile, std::ios::binary);
    std::string line;
    size_t kept = 0;
    bool first = true;
    while (kept < kMaxOptionLines && std::getline(in, line)) {
      if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // UTF-8 byte order mark
      first = false;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const std::string_view trimmed = kv::ttrim_spacetab(std::string_view(line));
      if (trimmed.empty() || kv::fromUtf8(trimmed).size() > kMaxOptionLine) continue;
      tokens.emplace_back(trimmed);
      ++kept;
    }
  }
  for (int i = 1; i < argc; ++i) tokens.emplace_back(argv[i]);
  return tokens;
}

void interpretOptions(const std::vector<std::string>& tokens, StartOptions& options, StartState& state) {
  for (size_t i = 0; i < tokens.size(); ++i) {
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
      interpretSwitch(t, options, state);
    } else if (isDriveLetterToken(t)) {
      options.drives.push_back(t);
    } else if (t.find('/') != std::string::npos || namesExistingFile(t)) {
      for (std::string& d : expandDriveString(t)) options.drives.push_back(std::move(d));
    }
  }
}

void finishOptions(StartOptions& options, StartState& state, const std::string& exeDir) {
  if (state.baseFolder.empty()) state.baseFolder = exeDir;
  if (options.drives.empty()) {
    options.writeResult = false;
    options.writeResult2 = false;
    options.singleRecord = -1;
    options.readStartRecord = -1;
    return;
  }
  if (options.writeResult) {
    const std::string& first = options.drives.front();
    const std::string name = first.size() >= 2 && first[1] == ':' ? std::string(1, first[0]) + "result.txt" : "result.txt";
    kv::resultFile = kv::openOutputFile(name, "w");
    if (kv::resultFile) {
      state.resultFilePath = name;
      static char buffer[32768];
      std::setvbuf(kv::resultFile, buffer, _IOFBF, sizeof buffer);
    }
  }
}

}  // namespace zv
