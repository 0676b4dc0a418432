/*
 * Keeps the one settings object that all dialogs share, picks a control's help text from it, and
 * tells from the environment whether Qt has somewhere to draw.
 */
#include "kvlib/ui/library.h"

#include <cstdlib>
#include <cstring>

#include "kvlib/ui/host.h"

namespace kvui {

LibrarySettings& library() {
  static LibrarySettings settings;
  return settings;
}

std::string helpTextFor(const DialogDesc& desc, int controlId) {
  const LibrarySettings& lib = library();
  if (controlId != 0 && lib.help)
    if (const char* name = idName(lib.ids, controlId))
      if (auto text = lib.help(name, desc.name)) return *text;
  return desc.help;
}

bool displayAvailable() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  // A value that matches no prefix, such as xcb, decides nothing by itself: the display variables
  // below still do.
  if (const char* qpa = std::getenv("QT_QPA_PLATFORM"); qpa && *qpa) {
    // Platforms that draw without a display server.
    if (std::strncmp(qpa, "offscreen", 9) == 0 || std::strncmp(qpa, "minimal", 7) == 0 ||
        std::strncmp(qpa, "vnc", 3) == 0 || std::strncmp(qpa, "linuxfb", 7) == 0)
      return true;
  }
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace kvui
