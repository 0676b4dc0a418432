// The options of one run, built once by the entry point from the command line: the
// load's options, and what only the entry point reads.
#pragma once
#include "catalogue/load_options.h"

namespace zv {

// Switches: "-DM" clears joinRecords, "-DC" joinClusters, "-R2" sets writeResult2,
// "-M" sets singleRecord, "-N" readStartRecord.
struct StartOptions : LoadOptions {
  bool writeResult = false;    // "-R": the result file
  bool redirectionOff = true;  // "-DW" clears (no effect on Linux)
};

}  // namespace zv
