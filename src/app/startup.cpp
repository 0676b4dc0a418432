/*
 * Finds the places the program writes to and prepares them: a base folder, the user's profile
 * inside it, and a log folder with a dated file name. The base folder comes first, since the
 * profile, log and table paths are built from it. Failures are logged and a fallback path is still
 * returned, so callers get no error result.
 */
#include "app/startup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>

#include "kvlib/debuglog.h"
#include "kvlib/profile.h"
#include "kvlib/textfile.h"

namespace zv {

namespace {

bool writableFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) == 0;
}

bool makeFolders(const std::string& path) {
  // Creates one level per pass: "/a/b/c" gives "/a", "/a/b", then the whole path, when find
  // returns npos and ends the loop.
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    // EEXIST also covers a plain file of that name, which the final check rejects.
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return writableFolder(path);
}

}  // namespace

std::string userName() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}

std::string resolveBaseFolder(const std::string& baseFolder) {
  if (writableFolder(baseFolder)) return baseFolder;
  std::string config;
  // Relative values are passed over, so the result never depends on the current directory.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    config = x;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    config = std::string(home) + "/.config";
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) {
    config = std::string(pw->pw_dir) + "/.config";
  }
  const std::string folder = config + "/zorvik";
  if (!config.empty() && makeFolders(folder)) return folder;
  ZV_INTERNAL_ERROR();
  // Last resort: this folder already failed the write test, so later writes there may fail too.
  return baseFolder;
}

std::string openUserProfile(const std::string& baseFolder, const std::string& user, kv::Profile& profile) {
  const std::string path = baseFolder + "/" + user + "-zvFSProf.ini";
  if (::access(path.c_str(), R_OK) != 0) {
    std::vector<kv::TextLine> lines;
    std::string text;
    if (kv::readTextTable(tablePath(baseFolder, "zvFSProf.ini"), lines)) {
      // Each line gets its newline back before the copy is written.
      for (const kv::TextLine& l : lines) text += l.text + '\n';
      if (!kv::writeFileAtomically(path, text)) ZV_DLOG("profile %s cannot be created", path);
    }
  }
  profile.open(path);
  return path;
}

std::string chooseLogFolder(const std::string& baseFolder) {
  const std::string log = baseFolder + "/log";
  if (::access(log.c_str(), R_OK) != 0 && ::mkdir(log.c_str(), 0755) != 0) ZV_INTERNAL_ERROR();
  if (writableFolder(log)) return log;
  if (!writableFolder(baseFolder)) ZV_INTERNAL_ERROR();
  return baseFolder;
}

std::string datedLogName(const std::string& logFolder, const std::tm& day) {
  // tm_year counts from 1900 and tm_mon from 0, so year 124 prints as 2024 and month 0 as 01.
  return fmt::format("{}/ZVFS_{}{:02}{:02}.log", logFolder, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
}

std::string tablePath(const std::string& baseFolder, const std::string& name) {
  const std::string own = baseFolder + "/" + name;
  if (::access(own.c_str(), F_OK) == 0) return own;
  return std::string(ZV_DATA_DIR) + "/" + name;
}

}  // namespace zv
