// Writes a whole NTFS 3.1 volume image from a plan: the layout pass sizes every
// region, then worker threads build MFT records and directory indexes chunk by
// chunk and pwrite them; the metadata files are written last. Data clusters of
// user files are allocated but never written, so the image stays sparse.
#pragma once
#include <cstdint>
#include <string>

namespace zv::genvolume {

struct GenOptions {
  uint32_t records = 0;
  std::string out;
  uint64_t seed = 1;
  uint32_t recordSize = 1024;
  unsigned threads = 0;  // 0: one per core
  bool verbose = false;  // phase times on stderr
};

struct GenStats {
  uint64_t dirs = 0;  // user directories, the root not counted
  uint64_t files = 0;
  uint64_t links = 0;    // second names
  uint64_t streams = 0;  // named $DATA streams, counted once per name of their file
  uint32_t maxDepth = 0;
  uint64_t clusters = 0;
  uint64_t indexBlocks = 0;
  uint32_t indexLevels = 0;  // most INDX levels below one root
  uint64_t imageBytes = 0;
  uint64_t writtenBytes = 0;
};

// Writes opts.out + ".tmp" and renames it to opts.out when complete.
// Throws std::runtime_error on an I/O error.
GenStats generateVolume(const GenOptions& opts);

}  // namespace zv::genvolume
