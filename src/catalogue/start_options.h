// The options of one run, built once by the entry point and read by the loader,
// the volume processing and the catalogue completion.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

struct StartOptions {
  bool joinRecords = true;     // "-DM" clears: link extension records into their base
  bool joinClusters = true;    // "-DC" clears: coalesce adjacent runs
  bool writeResult = false;    // "-R": the result file
  bool writeResult2 = false;   // "-R2": the catalogue dump after linking
  bool redirectionOff = true;  // "-DW" clears (no effect on Linux)
  std::vector<std::string> drives;  // drive strings named at start
  int32_t singleRecord = -1;   // "-M": the batch run reads only this record
  int32_t readStartRecord = -1;  // "-N": the read section starts here instead of the last record
};

}  // namespace zv
