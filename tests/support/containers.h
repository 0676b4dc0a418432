// Disk image containers made at test time from a raw image by qemu-img (VHDX, VHD
// dynamic and fixed, VMDK sparse, stream-optimised, split and flat, QCOW2 plain and
// compressed) and ewfacquire (E01 in 1 MiB segments).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kvlib/msgbox.h"
#include "support/fixtures.h"
#include "support/test_files.h"
#include "volume/volume_access.h"

namespace zvtest {

inline bool haveTool(const std::string& name) { return !runCommand("command -v " + name + " 2>/dev/null").empty(); }

struct Format {
  const char* name;
  const char* qemuArgs;  // null: ewfacquire
};

inline const Format kFormats[] = {
    {"vhdx", "-O vhdx"},
    {"vhd", "-O vpc"},
    {"vhd-fixed", "-O vpc -o subformat=fixed"},
    {"vmdk", "-O vmdk"},
    {"vmdk-stream", "-O vmdk -o subformat=streamOptimized"},
    {"vmdk-split", "-O vmdk -o subformat=twoGbMaxExtentSparse"},
    {"vmdk-flat", "-O vmdk -o subformat=monolithicFlat"},
    {"qcow2", "-O qcow2"},
    {"qcow2-compressed", "-c -O qcow2"},
    {"e01", nullptr},
};

inline std::filesystem::path workDir(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(testTmp()) / "containers" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The container of raw in format f, made in dir; the path to open (empty when the
// tool failed).
inline std::string makeContainer(const std::string& raw, const Format& f, const std::filesystem::path& dir) {
  int status = -1;
  if (!f.qemuArgs) {
    const std::filesystem::path target = dir / "disk";
    runCommand("ewfacquire -u -q -t " + shellQuote(target.string()) + " -f encase6 -c fast -S 1MiB " + shellQuote(raw) +
                   " >/dev/null 2>&1",
               &status);
    return status == 0 ? target.string() + ".E01" : std::string();
  }
  const std::filesystem::path out = dir / (std::string("disk-") + f.name);
  runCommand("qemu-img convert -q -U -f raw " + std::string(f.qemuArgs) + " " + shellQuote(raw) + " " +
                 shellQuote(out.string()) + " 2>&1",
             &status);
  return status == 0 ? out.string() : std::string();
}

inline void requireTools() {
  if (!haveTool("qemu-img") || !haveTool("ewfacquire"))
    GTEST_SKIP() << "qemu-img or ewfacquire missing (apt-get install qemu-utils ewf-tools)";
}

// The whole disk read through a byte source in 1 MiB pieces; empty with why on
// the first failed read.
inline std::string readAll(const zv::ByteSource& s, std::string& why) {
  std::string out(s.size(), '\0');
  for (uint64_t at = 0; at < s.size(); at += 1 << 20) {
    const size_t n = size_t(std::min<uint64_t>(1 << 20, s.size() - at));
    kv::OsError e;
    if (!s.readAt(at, out.data() + at, n, e)) {
      why = "at " + std::to_string(at) + ": " + e.text();
      return {};
    }
  }
  return out;
}

}  // namespace zvtest
