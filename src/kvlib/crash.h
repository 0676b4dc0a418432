// The crash policy for fatal signals: SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT
// write a crash report (the signal, the fault address and a backtrace) and end the
// process with exit status 1. The handler uses only async-signal-safe calls and
// runs on its own stack, so a stack overflow is reported too. Nothing else runs:
// no settings are written, no destructor is called.
#pragma once
#include <string>

namespace kv {

// reportPath: the file the report goes to, created when a signal arrives (a
// symbolic link there is not followed). Call once, early; later calls replace the path.
void installFatalSignalHandlers(const std::string& reportPath);

}  // namespace kv
