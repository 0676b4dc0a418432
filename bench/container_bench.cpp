// zv_container_bench: the load of one generated volume as a raw image, inside the
// disk image containers (VHDX, QCOW2, VMDK made by qemu-img, E01 made by
// ewfacquire), as a bare $MFT extract (sleuthkit's icat of record 0) and as a
// volume shadow copy (vss1, against the live volume of the same file), each
// timed as `zorvik --list` to /dev/null in a fresh process, warm (one untimed
// run first, then the median of RUNS), with the ratio to the raw image measured
// in the same run.
//
//   zv_container_bench [--records N] [--dir DIR] [--runs R] [--zorvik PATH] [--genvolume PATH]
//                      [--inputs raw,vhdx,...]   (these inputs alone)
//
// The volume (zv_genvolume, default 1 000 000 records) and its containers are
// made in DIR (default /tmp/zv-container-bench) unless they are there already;
// the tools the containers need are qemu-utils, ewf-tools and sleuthkit.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run(const std::string& cmd) {
  const int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The raw volume with one shadow copy added, for the load of a snapshot: the
// shadow-copy header at 0x1E00 (inside $Boot, as Windows puts it), and past the
// end of the NTFS volume a catalog, a store header, a range list and a block list
// that copies every 16 KiB block of the volume to itself. Each read of the
// snapshot then goes through the library's block lookup, as a snapshot whose
// store holds everything would, and gives the volume's own bytes: its list is the
// raw volume's list.
bool addShadowCopy(const std::string& raw, const std::string& out, uint64_t copied, bool shuffled) {
  constexpr uint64_t kBlock = 0x4000;
  const unsigned char kId[16] = {0x6b, 0x87, 0x08, 0x38, 0x76, 0xc1, 0x48, 0x4e,
                                 0xb7, 0xae, 0x04, 0x04, 0x6e, 0x6c, 0xc7, 0x52};
  const std::string tmp = out + ".tmp";
  if (run("cp --sparse=always " + quote(raw) + " " + quote(tmp)) != 0) return false;
  FILE* f = std::fopen(tmp.c_str(), "r+b");
  if (!f) return false;
  unsigned char boot[512] = {};
  if (std::fread(boot, 1, sizeof boot, f) != sizeof boot) return std::fclose(f), false;
  uint64_t sectors = 0;
  std::memcpy(&sectors, boot + 0x28, 8);
  const uint64_t volume = (sectors + 1) * 512;  // the backup boot sector is the last one
  const uint64_t at = (volume + kBlock - 1) / kBlock * kBlock;
  auto put64 = [](std::vector<unsigned char>& b, size_t o, uint64_t v) { std::memcpy(b.data() + o, &v, 8); };
  auto put32 = [](std::vector<unsigned char>& b, size_t o, uint32_t v) { std::memcpy(b.data() + o, &v, 4); };
  auto header = [&](std::vector<unsigned char>& b, uint32_t type, uint64_t relative, uint64_t offset, uint64_t next) {
    std::memcpy(b.data(), kId, 16);
    put32(b, 16, 1);
    put32(b, 20, type);
    put64(b, 24, relative);
    put64(b, 32, offset);
    put64(b, 40, next);
  };
  auto write = [&](uint64_t offset, const std::vector<unsigned char>& b) {
    return ::fseeko(f, off_t(offset), SEEK_SET) == 0 && std::fwrite(b.data(), 1, b.size(), f) == b.size();
  };
  const unsigned char store[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint64_t catalog = at, storeHeader = at + kBlock, ranges = at + 2 * kBlock, list = at + 3 * kBlock;
  std::vector<unsigned char> h(512);
  header(h, 1, 0x1E00, 0x1E00, 0);
  put64(h, 48, catalog);
  std::vector<unsigned char> c(kBlock);
  header(c, 2, 0, catalog, 0);
  put64(c, 128, 2);  // the snapshot
  put64(c, 128 + 8, volume);
  std::memcpy(c.data() + 128 + 16, store, 16);
  put64(c, 128 + 48, 0x01d6627ec3c6b4ffull);  // 2020-07-25 12:26:04 UTC
  put64(c, 256, 3);                           // where its store lies
  put64(c, 256 + 8, list);
  std::memcpy(c.data() + 256 + 16, store, 16);
  put64(c, 256 + 32, storeHeader);
  put64(c, 256 + 40, ranges);
  std::vector<unsigned char> sh(kBlock);
  header(sh, 4, 0, storeHeader, 0);
  put32(sh, 128 + 48, 0x0d);        // type
  put32(sh, 128 + 52, 2);           // provider
  put32(sh, 128 + 56, 0x0042000d);  // attribute flags
  std::vector<unsigned char> r(kBlock);
  header(r, 5, 0, ranges, 0);
  put64(r, 128 + 16, volume);  // one range: the whole volume
  bool ok = write(0x1E00, h) && write(catalog, c) && write(storeHeader, sh) && write(ranges, r);
  const uint64_t perBlock = (kBlock - 128) / 32, volumeBlocks = (volume + kBlock - 1) / kBlock;
  const uint64_t blocks = std::min(copied, volumeBlocks), stride = volumeBlocks / blocks;
  // The copied blocks spread over the volume, in their order or in the order of a
  // fixed permutation (as writes after the snapshot would copy them).
  std::vector<uint64_t> order(blocks);
  for (uint64_t i = 0; i < blocks; ++i) order[i] = i * stride;
  if (shuffled)
    for (uint64_t i = blocks; i > 1; --i) std::swap(order[i - 1], order[(i * 2654435761u) % i]);
  for (uint64_t first = 0, n = 0; ok && first < blocks; first += perBlock, ++n) {
    const uint64_t here = list + n * kBlock;
    std::vector<unsigned char> b(kBlock);
    header(b, 3, n * kBlock, here, first + perBlock < blocks ? here + kBlock : 0);
    for (uint64_t i = 0; i < perBlock && first + i < blocks; ++i) {
      const uint64_t original = order[first + i] * kBlock;
      put64(b, 128 + i * 32, original);
      put64(b, 128 + i * 32 + 8, original);
      put64(b, 128 + i * 32 + 16, original);
    }
    ok = write(here, b);
  }
  ok = std::fclose(f) == 0 && ok;
  return ok && run("mv " + quote(tmp) + " " + quote(out)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/zv-container-bench";
  const fs::path self = fs::canonical("/proc/self/exe");
  std::string zorvik = (self.parent_path().parent_path() / "zorvik").string();
  std::string genvolume = (self.parent_path() / "zv_genvolume").string();
  long records = 1000000;
  int runs = 3;
  std::string only;  // ",raw,vss1,": these inputs alone
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--records") records = std::atol(v.c_str());
    else if (a == "--dir") dir = v;
    else if (a == "--runs") runs = std::max(1, std::atoi(v.c_str()));
    else if (a == "--zorvik") zorvik = v;
    else if (a == "--genvolume") genvolume = v;
    else if (a == "--inputs") only = "," + v + ",";
    else {
      std::fprintf(stderr, "zv_container_bench: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  fs::create_directories(dir);
  const std::string raw = dir + "/v" + std::to_string(records) + ".img";
  if (!fs::exists(raw) &&
      run(quote(genvolume) + " --records " + std::to_string(records) + " --out " + quote(raw) + " >/dev/null") != 0) {
    std::fprintf(stderr, "zv_container_bench: zv_genvolume failed\n");
    return 1;
  }
  struct Input {
    const char* name;
    std::string path;
    std::string make;  // shell command, run when path is missing
  };
  const std::string base = dir + "/v" + std::to_string(records);
  const std::vector<Input> inputs = {
      {"raw", raw, ""},
      {"vhdx", base + ".vhdx", "qemu-img convert -q -f raw -O vhdx " + quote(raw) + " " + quote(base + ".vhdx")},
      {"qcow2", base + ".qcow2", "qemu-img convert -q -f raw -O qcow2 " + quote(raw) + " " + quote(base + ".qcow2")},
      {"vmdk", base + ".vmdk", "qemu-img convert -q -f raw -O vmdk " + quote(raw) + " " + quote(base + ".vmdk")},
      {"e01", base + ".E01",
       "ewfacquire -u -q -t " + quote(base) + " -c fast -S 4GiB " + quote(raw) + " >/dev/null 2>&1"},
      {"mft-extract", base + ".mft", "icat " + quote(raw) + " 0 > " + quote(base + ".mft")},
      // A snapshot against its own live volume (the same file), in the same run:
      // its store holds copies of 4096 or 65536 blocks of 16 KiB (64 MiB, 1 GiB).
      {"vss-live", base + ".vss4k.img", ""},
      {"vss1-4k", base + ".vss4k.img#vss1", ""},
      {"vss1-64k", base + ".vss64k.img#vss1", ""},
  };
  for (uint64_t copied : {4096, 65536}) {
    const std::string file = base + ".vss" + std::to_string(copied / 1024) + "k.img";
    if ((only.empty() || only.find(",vss") != std::string::npos) && !fs::exists(file) &&
        !addShadowCopy(raw, file, copied, true))
      std::fprintf(stderr, "zv_container_bench: the volume with a shadow copy was not made\n");
  }
  std::printf("zorvik --list of a %ld-record volume (warm, median of %d runs, fresh process each)\n", records, runs);
  std::printf("%-12s %12s %10s %8s\n", "input", "file MiB", "seconds", "x raw");
  double rawSeconds = 0;
  for (const Input& in : inputs) {
    if (!only.empty() && only.find("," + std::string(in.name) + ",") == std::string::npos) continue;
    const std::string file = in.path.substr(
        0, in.path.rfind("#vss") == std::string::npos ? in.path.size() : in.path.rfind("#vss"));
    if (!fs::exists(file) && (in.make.empty() || run(in.make) != 0)) {
      std::printf("%-12s not made (%s)\n", in.name, in.make.c_str());
      continue;
    }
    const std::string cmd = quote(zorvik) + " --list " + quote(in.path) + " >/dev/null 2>&1";
    if (run(cmd) != 0) {
      std::printf("%-12s zorvik failed\n", in.name);
      continue;
    }
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      run(cmd);
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const double s = median(times);
    if (rawSeconds == 0) rawSeconds = s;
    std::error_code ec;
    const double mib = double(fs::file_size(file, ec)) / (1 << 20);
    std::printf("%-12s %12.0f %10.3f %8.2f\n", in.name, mib, s, s / rawSeconds);
    std::fflush(stdout);
  }
  return 0;
}
