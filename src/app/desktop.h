// The interactive path: start-up (profile, log folder, debug log, crash policy,
// message, dialog and menu tables), the main window and Qt's main loop, and the
// shutdown that writes the settings and gives the debug log its dated name.
#pragma once
#include <memory>

#include "app/options.h"
#include "kvlib/ui/host.h"

namespace zv {

using HostFactory = std::unique_ptr<kvui::Host> (*)(int& argc, char** argv, const kvui::HostOptions& options);

// Returns the exit status: 0 after the main window was closed, 1 when no display
// can be used. A crash ends the process with 1 from inside.
// finalLogName: the dated name the debug log is to be closed under at the end of
// the run (empty when the log was not opened here).
int runDesktop(const StartOptions& options, StartState& state, int& argc, char** argv, HostFactory makeHost,
               std::string& finalLogName);

}  // namespace zv
