// zv_genvolume: writes a large, valid NTFS 3.1 volume image for the benchmarks.
//   zv_genvolume --records N --out PATH [--seed S] [--record-size 1024|4096] [--threads T] [--verbose]
// The same arguments always give the same image. Prints what it made as
// key=value lines (the check script reads them).
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "genvolume/volume_writer.h"

namespace {
void usage() {
  std::fputs(
      "usage: zv_genvolume --records N --out PATH [--seed S] [--record-size 1024|4096] [--threads T] "
      "[--verbose]\n"
      "  N: MFT records in all, the 27 system records included (28 .. 1000000000)\n",
      stderr);
}

// Accepts a string only if all of it is a decimal number that fits in 64 bits. errno is cleared
// first because strtoull sets it on overflow but does not reset it on success. The end check
// refuses trailing text such as "10k", and a leading minus is refused because strtoull would wrap
// it to a huge value. v is overwritten even when the result is false.
bool parseNumber(const char* s, uint64_t& v) {
  char* end = nullptr;
  errno = 0;
  v = std::strtoull(s, &end, 10);
  return errno == 0 && end && *end == 0 && *s != '-' && *s != 0;
}
}  // namespace

int main(int argc, char** argv) {
  zv::genvolume::GenOptions opts;
  uint64_t records = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    }
    if (a == "--verbose" || a == "-v") {
      opts.verbose = true;
      continue;
    }
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const char* v = argv[++i];
    uint64_t n = 0;
    if (a == "--out") {
      opts.out = v;
    } else if (a == "--records" && parseNumber(v, n) && n > 27 && n <= 1000000000ull) {
      records = n;
    } else if (a == "--seed" && parseNumber(v, n)) {
      opts.seed = n;
    } else if (a == "--record-size" && parseNumber(v, n) && (n == 1024 || n == 4096)) {
      opts.recordSize = static_cast<uint32_t>(n);
    } else if (a == "--threads" && parseNumber(v, n) && n > 0 && n <= 1024) {
      opts.threads = static_cast<unsigned>(n);
    } else {
      fmt::print(stderr, "zv_genvolume: bad option {} {}\n", a, v);
      usage();
      return 2;
    }
  }
  if (records == 0 || opts.out.empty()) {
    usage();
    return 2;
  }
  opts.records = static_cast<uint32_t>(records);
  const auto t0 = std::chrono::steady_clock::now();
  try {
    const zv::genvolume::GenStats st = zv::genvolume::generateVolume(opts);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fmt::print(
        "records={}\ndirs={}\nfiles={}\nlinks={}\nstreams={}\nmax_depth={}\nclusters={}\n"
        "index_blocks={}\nindex_levels={}\nimage_bytes={}\nwritten_bytes={}\nseconds={:.2f}\n",
        records, st.dirs, st.files, st.links, st.streams, st.maxDepth, st.clusters, st.indexBlocks, st.indexLevels,
        st.imageBytes, st.writtenBytes, secs);
  } catch (const std::exception& e) {
    fmt::print(stderr, "zv_genvolume: {}\n", e.what());
    return 1;
  }
  return 0;
}
