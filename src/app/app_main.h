// The program: start-up, the chosen path (batch run, headless command or the
// interface) and the common teardown. Returns the exit status.
#pragma once
#include "app/desktop.h"

namespace zv {

// makeHost: the desktop interface's host (null in a build without it).
int zorvikMain(int argc, char** argv, HostFactory makeHost = nullptr);

}  // namespace zv
