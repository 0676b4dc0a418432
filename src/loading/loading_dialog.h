// The loading dialog: one row per volume with its status, percentage and a bar,
// and the stop button. The load itself (readMFTAll and its workers) runs on a
// controller thread of the dialog, so the interface thread only drains the
// progress queue on each tick and always answers: the stop button, Esc and the
// close box ask for the stop, and the dialog ends when the controller has
// returned.
#pragma once
#include <string>
#include <vector>

#include "catalogue/load_options.h"
#include "kvlib/rect.h"
#include "kvlib/ui/control_ids.h"
#include "kvlib/ui/descriptor.h"
#include "kvlib/ui/dialog.h"
#include "loading/load_controller.h"

namespace zv {

#define ZV_LOADING_IDS(X) X(IDDV_LoadingMFT, 4250)

enum LoadingIds : int { ZV_LOADING_IDS(KVUI_ID_ENUM) };
inline constexpr kvui::IdName kLoadingIdNames[] = {ZV_LOADING_IDS(KVUI_ID_ROW)};
inline constexpr kvui::DialogIds kLoadingDialog{"loadingMFT", kLoadingIdNames};

// Loads drives into the catalogue (volumeSlots()) behind the modal dialog over owner. Returns the
// load's outcome; the catalogue holds the volumes when outcome.loaded. rect: the
// setting that keeps the dialog's rectangle (may be null).
LoadOutcome LoadingMFT(kvui::Dialog& owner, const std::vector<std::string>& drives, const LoadOptions& options,
                       kv::Rect* rect = nullptr, const LoadHooks& hooks = {});

// The dialog's descriptor and procedure over a load's state (for tests).
struct LoadingDialogState;
kvui::DialogDesc loadingDialogDesc(LoadingDialogState& state, kv::Rect* rect);

}  // namespace zv
