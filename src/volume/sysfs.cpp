/*
 * Finds the disk behind a device number by following sysfs links, then reads its properties from
 * small text files. wholeDiskSysfsDir supplies the folder that the other functions take as dir. A
 * file that cannot be read counts as empty text, which each of them turns into its own answer for
 * unknown.
 */
#include "volume/sysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace zv {

namespace fs = std::filesystem;

namespace {

// Stacked devices (dm on md on a partition) are followed at most this deep, so a
// strange sysfs cannot make the walk go on for ever.
constexpr int kMaxStackDepth = 8;

std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  return line;
}

std::string trimmed(std::string s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A partition's folder lies inside its disk's folder and has a "partition" file.
fs::path diskOf(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir / "partition", ec)) return dir.parent_path();
  return dir;
}

}  // namespace

// For partition 8:1 the link leads to a folder such as sda/sda1, whose "partition" file moves the
// result up to sda.
std::string wholeDiskSysfsDir(dev_t dev) {
  std::error_code ec;
  fs::path link = fmt::format("/sys/dev/block/{}:{}", major(dev), minor(dev));
  fs::path dir = fs::canonical(link, ec);
  if (ec) return {};
  dir = diskOf(dir);
  for (int depth = 0; depth < kMaxStackDepth; ++depth) {
    fs::path only;
    int members = 0;
    for (const auto& e : fs::directory_iterator(dir / "slaves", ec)) {
      only = e.path();
      // A second member settles it: no single disk lies behind the device, so the walk stays at
      // the stacked device itself.
      if (++members > 1) break;
    }
    if (ec || members != 1) break;
    fs::path next = fs::canonical(only, ec);
    if (ec) break;
    // The member may be a partition too, so it is lifted to its disk before the next round.
    dir = diskOf(next);
  }
  return dir.string();
}

long long sysfsDeviceNumber(const std::string& dir) {
  unsigned maj = 0, min = 0;
  const std::string text = firstLine(fs::path(dir) / "dev");
  // Empty text makes sscanf return EOF, which also differs from 2.
  if (std::sscanf(text.c_str(), "%u:%u", &maj, &min) != 2) return -1;
  return static_cast<long long>(makedev(maj, min));
}

std::string sysfsProductText(const std::string& dir) {
  const std::string model = trimmed(firstLine(fs::path(dir) / "device" / "model"));
  const std::string vendor = trimmed(firstLine(fs::path(dir) / "device" / "vendor"));
  const bool vendorIsName = !vendor.empty() && vendor != "ATA" && vendor.rfind("0x", 0) != 0;
  if (model.empty()) return vendorIsName ? vendor : std::string();
  // Avoids a doubled name: vendor "Foo" with model "Foo X1" stays "Foo X1", and with model "X1"
  // also becomes "Foo X1".
  if (vendorIsName && model.rfind(vendor, 0) != 0) return vendor + " " + model;
  return model;
}

std::optional<bool> sysfsSolidState(const std::string& dir) {
  const std::string text = trimmed(firstLine(fs::path(dir) / "queue" / "rotational"));
  if (text == "0") return true;
  if (text == "1") return false;
  return std::nullopt;
}

}  // namespace zv
