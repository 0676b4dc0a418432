// The desktop's actions on a path of a mounted volume: its properties and its
// folder in the file manager (org.freedesktop.FileManager1 on the session bus),
// for the folder falling back to xdg-open when no file manager answers in time;
// and the file itself opened with xdg-open. Properties have no fallback: the
// caller shows its own.
// The path always travels as one argument (a D-Bus string, an argv entry), never
// through a shell. Qt-free: the Qt implementation is in kvlib/ui/qt.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvui {

enum class ShellVerb {
  Properties,  // the file manager's properties window of the item
  Explore,     // the folder: a directory opened, a file shown selected in its folder
  Open,        // the file (or directory) itself, in the program the desktop chooses (xdg-open)
};

// The local path the desktop receives for a catalogue path ("\Windows\System32")
// of a volume mounted at mountPoint ("/mnt/win"): the two joined with one slash,
// backslashes turned into slashes ("/mnt/win/Windows/System32"). The root ("\")
// gives the mount point itself.
std::string desktopPath(std::string_view mountPoint, std::string_view cataloguePath);

// What is asked of the desktop for a verb on a path.
struct ShellVerbPlan {
  std::string method;          // FileManager1 method: ShowItemProperties, ShowFolders, ShowItems;
                               // empty: none is asked (Open)
  std::string fallbackFolder;  // what xdg-open opens when the file manager does not answer (or at
                               // once without a method); empty: nothing (Properties)
};
// isDirectory: the path names a directory; a file's fallback is the folder that
// holds it. Properties fall back to nothing: opening the folder instead would
// answer a question the user did not ask.
ShellVerbPlan planShellVerb(ShellVerb verb, const std::string& path, bool isDirectory);

struct ShellVerbOutcome {
  bool ok = false;
  std::string how;    // "FileManager1.ShowItems", "xdg-open", ...: what did it
  std::string error;  // when !ok: what failed, naming the path
};

struct ShellVerbOptions {
  int fileManagerTimeoutMs = 3000;  // a file manager that does not answer by then is given up
  int fallbackWaitMs = 3000;        // xdg-open still running then counts as started
};

using ShellVerbDone = std::function<void(const ShellVerbOutcome&)>;

// Runs the verb without blocking the interface thread; done is called once, on the
// interface thread, with the outcome. Goes to the installed runner: the Qt host
// installs the real one; without a runner done gets a failure at once.
void runShellVerb(ShellVerb verb, const std::string& path, bool isDirectory, ShellVerbDone done,
                  const ShellVerbOptions& options = {});

// The runner behind runShellVerb (empty: none). Tests of window procedures install
// one that records the calls.
using ShellVerbRunner = std::function<void(ShellVerb verb, const std::string& path, bool isDirectory,
                                           ShellVerbDone done, const ShellVerbOptions& options)>;
void setShellVerbRunner(ShellVerbRunner runner);

// The file manager and xdg-open on Qt (kvlib/ui/qt); the Qt host installs it.
void runShellVerbOnQt(ShellVerb verb, const std::string& path, bool isDirectory, ShellVerbDone done,
                      const ShellVerbOptions& options);

}  // namespace kvui
