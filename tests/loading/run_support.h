// Helpers for tests that run the zorvik binary (and make NTFS images with mkntfs).
#pragma once
#include "support/test_files.h"
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fixtures.h"
#include "support/mkntfs.h"

namespace zvtest {

struct RunResult {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out, err;
};

// Runs zorvik with the arguments (already quoted for the shell), stdin closed.
inline RunResult runZorvik(const std::string& args) {
  const std::string base = testTmp() + "/run." + std::to_string(::getpid());
  const std::string cmd = shellQuote(ZV_ZORVIK_BIN) + " " + args + " </dev/null >" + shellQuote(base + ".out") + " 2>" +
                          shellQuote(base + ".err");
  RunResult r;
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readWholeFile(base + ".out");
  r.err = readWholeFile(base + ".err");
  return r;
}

}  // namespace zvtest
