// Helpers for tests that run the zorvik binary or make NTFS images with mkntfs.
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

namespace zvtest {

struct RunResult {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out, err;
};


// Runs zorvik with the arguments (already quoted for the shell), stdin closed.
inline RunResult runZorvik(const std::string& args) {
  const std::string base = testTmp() + "/run." + std::to_string(::getpid());
  const std::string cmd = shellQuote(ZV_ZORVIK_BIN) + " " + args + " </dev/null >" + shellQuote(base + ".out") +
                          " 2>" + shellQuote(base + ".err");
  RunResult r;
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readWholeFile(base + ".out");
  r.err = readWholeFile(base + ".err");
  return r;
}

// A fresh NTFS image of sizeMiB made by mkntfs; empty when mkntfs is missing or fails.
inline std::string makeNtfsImage(const std::string& name, int sizeMiB, const std::string& label) {
  const std::string path = testTmp() + "/" + name;
  std::filesystem::remove(path);
  const std::string cmd = "truncate -s " + std::to_string(sizeMiB) + "M " + shellQuote(path) +
                          " && mkntfs -F -q -f -L " + shellQuote(label) + " " + shellQuote(path) +
                          " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

// The basic fixture image, or a mkntfs image when the fixture is not there.
inline std::string someNtfsImage() {
  std::string img = fixtureImage("basic");
  if (img.empty()) img = makeNtfsImage("loading-fallback.img", 16, "Fallback");
  return img;
}

}  // namespace zvtest
