/*
 * Hands the window its start options and the callbacks through which it reaches both dialogs and
 * the settings.
 */
#include "filelist/main_window.h"

#include "dialogs/options_dialog.h"
#include "dialogs/version_dialog.h"
#include "kvlib/debuglog.h"

namespace zv {

void makeMainWindow(FileListWindow& window, const LoadOptions& options, const MainWindowSettings& settings) {
  window.options = options;
  window.places = settings.places;
  window.driveListAtStart = true;
  // The window is captured by reference and must outlive its services at the same address; apply
  // is a copy, independent of settings.
  window.services.options = [apply = settings.applyListSettings, &window](kvui::Dialog& d) {
    if (!Option(d)) return false;
    ZV_DLOG("options confirmed ");
    if (apply) apply(window.list.settings);
    return true;
  };
  window.services.version = [](kvui::Dialog& d) { VersionDialog(d); };
  window.services.beforeLoad = [parallel = settings.parallelLoad](LoadOptions& o) {
    if (parallel) o.parallelLoad = parallel();
  };
}

}  // namespace zv
