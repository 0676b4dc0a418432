// The pieces of the interactive start-up and shutdown that need no window: the
// folders, the per-user profile, the help font rule and the dated log name.
#pragma once
#include <ctime>
#include <string>

#include "kvlib/profile.h"

namespace zv {

// The effective user's name (empty when it is unknown).
std::string userName();

// baseFolder when writable, else $XDG_CONFIG_HOME/zorvik (~/.config/zorvik), created.
std::string resolveBaseFolder(const std::string& baseFolder);

// "<user>-zvFSProf.ini" in baseFolder; when it is not readable, first a copy of
// baseFolder's "zvFSProf.ini" (a failure is ignored). Opens it into profile and
// returns its path.
std::string openUserProfile(const std::string& baseFolder, const std::string& user, kv::Profile& profile);

// The folder "log" in baseFolder, created when missing; baseFolder itself when the
// log folder cannot be made or written; an internal-error entry when neither works.
std::string chooseLogFolder(const std::string& baseFolder);

// "<logFolder>/ZVFS_<yyyymmdd>.log" for the local date of day.
std::string datedLogName(const std::string& logFolder, const std::tm& day);

// A stored help font height of 10 or less becomes 18.
inline int helpFontHeightFor(int stored) { return stored <= 10 ? 18 : stored; }

// A default table: name in baseFolder when it exists there, else in the data
// folder installed beside the program.
std::string tablePath(const std::string& baseFolder, const std::string& name);

}  // namespace zv
