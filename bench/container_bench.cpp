// zv_container_bench: the load of one generated volume as a raw image, inside the
// disk image containers (VHDX, QCOW2, VMDK made by qemu-img, E01 made by
// ewfacquire) and as a bare $MFT extract (sleuthkit's icat of record 0), each
// timed as `zorvik --list` to /dev/null in a fresh process, warm (one untimed
// run first, then the median of RUNS), with the ratio to the raw image measured
// in the same run.
//
//   zv_container_bench [--records N] [--dir DIR] [--runs R] [--zorvik PATH] [--genvolume PATH]
//
// The volume (zv_genvolume, default 1 000 000 records) and its containers are
// made in DIR (default /tmp/zv-container-bench) unless they are there already;
// the tools the containers need are qemu-utils, ewf-tools and sleuthkit.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/zv-container-bench";
  const fs::path self = fs::canonical("/proc/self/exe");
  std::string zorvik = (self.parent_path().parent_path() / "zorvik").string();
  std::string genvolume = (self.parent_path() / "zv_genvolume").string();
  long records = 1000000;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--records") records = std::atol(v.c_str());
    else if (a == "--dir") dir = v;
    else if (a == "--runs") runs = std::max(1, std::atoi(v.c_str()));
    else if (a == "--zorvik") zorvik = v;
    else if (a == "--genvolume") genvolume = v;
    else {
      std::fprintf(stderr, "zv_container_bench: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  fs::create_directories(dir);
  const std::string raw = dir + "/v" + std::to_string(records) + ".img";
  if (!fs::exists(raw) && run(quote(genvolume) + " --records " + std::to_string(records) + " --out " + quote(raw) +
                              " >/dev/null") != 0) {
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
  };
  std::printf("zorvik --list of a %ld-record volume (warm, median of %d runs, fresh process each)\n", records, runs);
  std::printf("%-12s %12s %10s %8s\n", "input", "file MiB", "seconds", "x raw");
  double rawSeconds = 0;
  for (const Input& in : inputs) {
    if (!fs::exists(in.path) && (in.make.empty() || run(in.make) != 0)) {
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
    const double mib = double(fs::file_size(in.path, ec)) / (1 << 20);
    std::printf("%-12s %12.0f %10.3f %8.2f\n", in.name, mib, s, s / rawSeconds);
    std::fflush(stdout);
  }
  return 0;
}
