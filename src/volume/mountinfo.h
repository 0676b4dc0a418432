// The mount table of this process (/proc/self/mountinfo): which device is mounted
// where. Used to resolve a mount point named as a drive, and to show the mount
// point of a listed device.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct MountEntry {
  dev_t device = 0;        // "major:minor" of the mounted device
  std::string mountPoint;  // with the \NNN escapes of mountinfo undone
  std::string source;      // the mount source after " - fstype" (escapes undone), may be empty
};
// Parses /proc/self/mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);
std::vector<MountEntry> readMountInfo();
// The mount point of a device: the last one listed (a device mounted twice shows
// its later mount), or empty.
std::string mountPointOf(dev_t device, const std::vector<MountEntry>& mounts);

}  // namespace zv
