/*
 * Fills a file list window with its start options and with hooks that run later, when a dialog is
 * opened or a load begins. The options hook holds window by reference, so window must stay in
 * place while the hook can run.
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
  window.services.options = [apply = settings.applyListSettings, deleted = settings.readDeleted,
                             &window](kvui::Dialog& d) {
    // Read before the dialog opens, as the comparison after it needs the old value.
    const bool readDeleted = deleted && deleted();
    if (!Option(d)) return false;
    ZV_DLOG("options confirmed ");
    if (apply) apply(window.list.settings);
    // The deleted records are read by the load: a change loads the drives again.
    if (deleted && deleted() != readDeleted) reloadLoadedDrives(window, d);
    return true;
  };
  window.services.version = [](kvui::Dialog& d) { VersionDialog(d); };
  window.services.beforeLoad = [parallel = settings.parallelLoad, deleted = settings.readDeleted](LoadOptions& o) {
    if (parallel) o.parallelLoad = parallel();
    if (deleted) o.readDeleted = deleted();
  };
}

}  // namespace zv
