// The entry point's error sink: every failure of a load becomes a message box
// with the program's message texts.
#pragma once
#include <string>

#include "catalogue/load_report.h"

namespace zv {

struct VolumeInfo;

// The text of the box (without the error's own text, which the box appends).
std::string loadFailureText(const VolumeInfo& slot, const LoadFailure& failure);

// Shows loadFailureText with the failure's error in a message box.
ErrorSink& messageBoxErrors();

}  // namespace zv
