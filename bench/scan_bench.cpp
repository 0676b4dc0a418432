// zv_scan_bench: opening a saved scan against loading the volume it was saved from,
// on generated volumes of 100 000 and 1 000 000 MFT records (10 000 000 with
// --with-10m), warm (the image and the scan file in the page cache).
//
// For each size it loads the volume once and saves its scan (timing the save), then
// times, each in a fresh child process and --runs times (the median is printed),
// the load of the volume and the opening of the scan through the load controller,
// as zorvik --list does before it builds the list. It prints both, their ratio
// (the target is at most 0.5), the file's bytes per record (at most 60) and the
// peak resident memory of each child.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "catalogue/store.h"
#include "drives/saved_scans.h"
#include "kvlib/msgbox.h"
#include "kvlib/profiler.h"
#include "loading/load_controller.h"
#include "loading/progress.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string selfDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p(buf, n > 0 ? size_t(n) : 0);
  return p.substr(0, p.rfind('/'));
}

uint64_t fileSize(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Reads a file whole, to have it in the page cache.
void warm(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    static char buf[1 << 20];
    while (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
    }
    std::fclose(f);
  }
}

// Loads drive through the load controller; the seconds it took, or -1.
double load(const std::string& drive) {
  zv::initVolumeSlots();
  kv::setMessageBoxPresenter([](const std::string&, const std::string& text) {
    std::fprintf(stderr, "zv_scan_bench: %s\n", text.c_str());
    return 1;
  });
  zv::LoadUi ui;
  ui.period = std::chrono::milliseconds(1);
  ui.tick = [] {
    (void)zv::drainProgress();
    return false;
  };
  const auto t0 = Clock::now();
  const zv::LoadOutcome out = zv::readMFTAll(zv::volumeSlots(), {drive}, zv::LoadOptions{}, ui);
  const double s = since(t0);
  return out.loaded ? s : -1;
}

struct Child {
  double seconds = -1;
  double peakMiB = 0;
};

// load(drive) in a child process of its own: the same heap every time, and a peak
// of its own.
Child childLoad(const std::string& drive) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const double s = load(drive);
    (void)!::write(fds[1], &s, sizeof s);
    ::_exit(0);
  }
  ::close(fds[1]);
  Child c;
  if (::read(fds[0], &c.seconds, sizeof c.seconds) != sizeof c.seconds) c.seconds = -1;
  ::close(fds[0]);
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  c.peakMiB = double(ru.ru_maxrss) / 1024;
  return c;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

std::string label(uint64_t n) {
  return n % 1000000 == 0 ? fmt::format("{}m", n / 1000000) : fmt::format("{}k", n / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint64_t> sizes{100000, 1000000};
  int runs = 5;
  const std::string dir = selfDir();
  std::string volDir = dir + "/../bench-vol";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--with-10m") sizes.push_back(10000000);
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--vol-dir" && i + 1 < argc) volDir = argv[++i];
    else if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      for (std::string v = argv[++i]; !v.empty();) {
        const size_t c = v.find(',');
        sizes.push_back(std::strtoull(v.substr(0, c).c_str(), nullptr, 10));
        v = c == std::string::npos ? "" : v.substr(c + 1);
      }
    } else {
      std::fprintf(stderr, "usage: zv_scan_bench [--sizes N,N...] [--with-10m] [--runs N] [--vol-dir DIR]\n");
      return 2;
    }
  }
  ::mkdir(volDir.c_str(), 0755);
  std::printf("%-8s %12s %12s %8s %10s %10s %9s %12s %12s\n", "records", "volume s", "scan s", "ratio", "scan B",
              "B/record", "save s", "volume MiB", "scan MiB");
  for (uint64_t n : sizes) {
    const std::string img = volDir + "/ntfs-" + label(n) + ".img";
    const std::string scan = volDir + "/ntfs-" + label(n) + ".zvscan";
    if (fileSize(img) == 0) {
      std::fprintf(stderr, "generating %s ...\n", img.c_str());
      const std::string cmd = dir + "/zv_genvolume --records " + std::to_string(n) + " --out " + img + " >/dev/null";
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "zv_scan_bench: zv_genvolume failed\n");
        return 1;
      }
    }
    warm(img);
    // Saving: once, in this process, after a load of its own.
    double saveS = -1;
    {
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (load(img) < 0) ::_exit(1);
        const auto t0 = Clock::now();
        std::string error;
        const bool ok = zv::saveLoadedScan(scan, zv::volumeSlots(), error);
        const double s = since(t0);
        if (!ok) std::fprintf(stderr, "zv_scan_bench: %s\n", error.c_str());
        std::FILE* f = std::fopen((scan + ".save-time").c_str(), "w");
        if (f) {
          std::fprintf(f, "%f\n", s);
          std::fclose(f);
        }
        ::_exit(ok ? 0 : 1);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (FILE* f = std::fopen((scan + ".save-time").c_str(), "r")) {
        if (std::fscanf(f, "%lf", &saveS) != 1) saveS = -1;
        std::fclose(f);
      }
      ::unlink((scan + ".save-time").c_str());
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    warm(scan);
    std::vector<double> vol, sc;
    double volPeak = 0, scanPeak = 0;
    for (int r = 0; r < runs; ++r) {
      const Child a = childLoad(img), b = childLoad(scan);
      vol.push_back(a.seconds);
      sc.push_back(b.seconds);
      volPeak = std::max(volPeak, a.peakMiB);
      scanPeak = std::max(scanPeak, b.peakMiB);
    }
    const double v = median(vol), s = median(sc);
    const uint64_t bytes = fileSize(scan);
    std::printf("%-8s %12.4f %12.4f %7.2fx %10llu %10.1f %9.3f %12.1f %12.1f\n", label(n).c_str(), v, s, s / v,
                static_cast<unsigned long long>(bytes), double(bytes) / double(n), saveS, volPeak, scanPeak);
    std::fflush(stdout);
  }
  return 0;
}
