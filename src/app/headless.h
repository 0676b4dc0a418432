// The headless commands: the drive list as a table (--drives) and the loading of
// drives without a window (--list). Exit status: 0 done, 1 a volume failed or the
// load was stopped, 2 bad usage, 3 the list misses records that could not be read.
#pragma once
#include "app/options.h"
#include <string>

#include "app/start_options.h"

namespace zv {

// True for a long option that takes the next token as its value (the list
// options --name, --dir, --in-dir, --sort, --format); the option parser keeps that
// token after it in StartState::longOptions.
bool longOptionTakesValue(const std::string& option);

// True when the long options name a headless command.
bool namesHeadlessCommand(const StartState& state);

// Runs the command the long options name; unknown long options, two commands at
// once or a missing DRIVE are bad usage. Returns the exit status.
int runHeadlessCommand(const StartOptions& options, StartState& state);

}  // namespace zv
