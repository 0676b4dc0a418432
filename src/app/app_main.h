// The program: start-up, the chosen path (batch run, headless command or the
// interface) and the common teardown. Returns the exit status.
#pragma once

namespace zv {

int zorvikMain(int argc, char** argv);

}  // namespace zv
