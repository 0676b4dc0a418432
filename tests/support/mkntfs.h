// NTFS images made by mkntfs at test time.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fixtures.h"
#include "support/test_files.h"

namespace zvtest {

// A fresh NTFS image of sizeMiB made by mkntfs; empty when mkntfs is missing or fails.
inline std::string makeNtfsImage(const std::string& name, int sizeMiB, const std::string& label) {
  const std::string path = testTmp() + "/" + name;
  std::filesystem::remove(path);
  const std::string cmd = "truncate -s " + std::to_string(sizeMiB) + "M " + shellQuote(path) +
                          " && mkntfs -F -q -f -L " + shellQuote(label) + " " + shellQuote(path) + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

// The basic fixture image, or a mkntfs image when the fixture is not there.
inline std::string someNtfsImage() {
  std::string img = fixtureImage("basic");
  if (img.empty()) img = makeNtfsImage("loading-fallback.img", 16, "Fallback");
  return img;
}

}  // namespace zvtest
