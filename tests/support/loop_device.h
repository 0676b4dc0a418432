// A read-only loop device over an image (root only), detached however the test
// ends. path stays empty when losetup is missing or fails.
#pragma once
#include <string>

#include "support/fixtures.h"

namespace zvtest {

struct ReadOnlyLoop {
  std::string path;
  // sectorSize 0: the loop driver's default (512 bytes).
  explicit ReadOnlyLoop(const std::string& image, unsigned sectorSize = 0) {
    int status = -1;
    const std::string size = sectorSize ? "-b " + std::to_string(sectorSize) + " " : std::string();
    std::string out = runCommand("losetup -r -f --show " + size + shellQuote(image) + " 2>/dev/null", &status);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (status == 0 && out.rfind("/dev/loop", 0) == 0) path = out;
  }
  ~ReadOnlyLoop() {
    if (!path.empty()) runCommand("losetup -d " + shellQuote(path) + " 2>/dev/null");
  }
  ReadOnlyLoop(const ReadOnlyLoop&) = delete;
  ReadOnlyLoop& operator=(const ReadOnlyLoop&) = delete;
};

}  // namespace zvtest
