// The batch run: read and dump one MFT record of the first drive, without any
// window. Returns true when the volume could be processed.
#pragma once
#include "app/start_options.h"

namespace zv {

bool runBatch(const StartOptions& options);

}  // namespace zv
