// The result2 dump ("-R2"): one UTF-8 line per catalogue entry after linking,
// coalescing and cleanup, for comparing the catalogue with other readers.
//
// File name: "%cresult2.txt" with the first drive's letter when the first drive
// named at start has ':' as its second character, else "result2.txt", in the
// current directory. Several volumes loaded at once would all write that one name,
// possibly at the same moment; so slot 0 writes the plain name and slot k (k >= 1)
// inserts "-k" before ".txt" (result2-1.txt, Cresult2-2.txt). Every dump is whole
// and belongs to exactly one volume.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/load_options.h"
#include "catalogue/store.h"

namespace zv {

std::string result2FileName(const LoadOptions& options, int32_t slotIndex);

// The line of entry index with its line break, or "" for an entry that is not
// dumped (no name and never filled). Example: "   42: a.txt 37 -1\t\\x\tc=1000(2){1}\n".
std::string result2Line(const VolumeInfo& slot, uint32_t index);

// Writes the dump of slot. The file is created through kv::openOutputFile (never
// through a planted link, never over a volume); false when it cannot be created or
// a write or its close failed. Every failure is also kept, as a message naming the
// file and the reason, for takeResult2Failures.
bool writeResult2(const VolumeInfo& slot, const LoadOptions& options);

// The failures of the dumps written since the last call ("cannot write the
// catalogue dump 'result2.txt': No space left on device"), in the order met.
std::vector<std::string> takeResult2Failures();

}  // namespace zv
