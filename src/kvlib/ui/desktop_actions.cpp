// The Qt-free half of the desktop actions: the path and what to ask for.
#include "kvlib/ui/desktop_actions.h"

#include <algorithm>

namespace kvui {

namespace {
ShellVerbRunner installedRunner;  // set and used on the interface thread only
}  // namespace

void setShellVerbRunner(ShellVerbRunner runner) { installedRunner = std::move(runner); }

void runShellVerb(ShellVerb verb, const std::string& path, bool isDirectory, ShellVerbDone done,
                  const ShellVerbOptions& options) {
  if (!installedRunner) {
    // done runs inside this call, before runShellVerb returns, so a caller must be ready for the
    // outcome by then.
    done(ShellVerbOutcome{false, {}, "no desktop to show " + path});
    return;
  }
  installedRunner(verb, path, isDirectory, std::move(done), options);
}

std::string desktopPath(std::string_view mountPoint, std::string_view cataloguePath) {
  std::string path(mountPoint);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string rest(cataloguePath);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  const size_t start = rest.find_first_not_of('/');
  if (start == std::string::npos) return path.empty() ? "/" : path;  // the root
  // A mount point of "/" already supplies the slash: "/" and "\Windows" give "/Windows", not
  // "//Windows".
  if (path != "/") path += '/';
  path.append(rest, start);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

ShellVerbPlan planShellVerb(ShellVerb verb, const std::string& path, bool isDirectory) {
  ShellVerbPlan plan;
  if (verb == ShellVerb::Properties) {
    plan.method = "ShowItemProperties";
    return plan;
  }
  if (verb == ShellVerb::Open) {
    // Despite the field's name this may be a file; the empty method means it is opened at once.
    plan.fallbackFolder = path;
    return plan;
  }
  plan.method = isDirectory ? "ShowFolders" : "ShowItems";
  if (isDirectory) {
    plan.fallbackFolder = path;
  } else {
    const size_t slash = path.rfind('/');
    // "/mnt/a.txt" gives "/mnt". A slash at position 0 is the root itself and must be kept, as
    // cutting there would leave an empty path; a bare "a.txt" lies in the current directory.
    plan.fallbackFolder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
  return plan;
}

}  // namespace kvui
