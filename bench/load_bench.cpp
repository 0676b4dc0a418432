// zv_load_bench: whole-volume load time and memory of Zorvik on generated volumes
// of 100 000, 1 000 000 and 10 000 000 MFT records, against the floor (reading
// $MFT's bytes alone) and against sleuthkit and ntfs-3g on the same image, plus
// two volumes on different disks loaded at once against one after the other, and
// the load with the records not in use (--deleted) against the load without, on a
// copy of each volume in which every tenth file record is deleted.
//
// Every load runs in a fresh child process (this program re-executed with
// --child-load), so that each one starts from the same heap and its peak
// resident memory can be told apart from the program's start-up size.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/failure_boxes.h"
#include "catalogue/paths.h"
#include "catalogue/store.h"
#include "drives/disk_group.h"
#include "filelist/search.h"
#include "kvlib/text.h"
#include "kvlib/msgbox.h"
#include "kvlib/profiler.h"
#include "kvlib/ticks.h"
#include "loading/load_controller.h"
#include "loading/progress.h"
#include "catalogue/runs.h"
#include "ntfs/decode.h"
#include "ntfs/ondisk.h"
#include "volume/record_reader.h"
#include "volume/volume_access.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// An empty list gives 0 rather than an error, so a 0 in the tables can also mean that nothing was
// collected. For {5, 1, 3, 9} the result is (3 + 5) / 2 = 4.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Gives the path the children are started from and from which main derives its default
// directories. Empty when the link can't be read.
std::string selfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".". Applied twice it climbs two levels,
// as main does to reach the build directory.
std::string dirOf(const std::string& p) {
  const size_t s = p.rfind('/');
  return s == std::string::npos ? "." : s == 0 ? "/" : p.substr(0, s);
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// f_bavail counts what an unprivileged user may still write. A failed call gives 0, which the
// callers treat as no room: main then doesn't generate the large volume, and parallelPart uses a
// second name instead of a copy.
uint64_t freeBytes(const std::string& dir) {
  struct statvfs v;
  if (::statvfs(dir.c_str(), &v) != 0) return 0;
  return uint64_t(v.f_bavail) * v.f_frsize;
}

std::string gib(uint64_t bytes) { return fmt::format("{:.1f} GiB", double(bytes) / double(1ull << 30)); }

// 1000000 gives "1m", 100000 gives "100k" and 1500 stays "1500". The label goes into image file
// names and result keys, so changing it orphans kept images and renames the keys.
std::string recordsLabel(uint64_t n) {
  if (n % 1000000 == 0) return fmt::format("{}m", n / 1000000);
  if (n % 1000 == 0) return fmt::format("{}k", n / 1000);
  return std::to_string(n);
}

// Puts a space wherever the number of digits still to come is a multiple of three. For 1234567
// that is before the second digit (six left) and the fifth (three left), giving "1 234 567".
std::string grouped(uint64_t n) {
  std::string s = std::to_string(n), out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i && (s.size() - i) % 3 == 0) out += ' ';
    out += s[i];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Running other programs.

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  double seconds = 0;
  uint64_t maxRssBytes = 0;  // getrusage of the child
  uint64_t outBytes = 0, outLines = 0;
  std::string out;  // standard output when kept
};

// Runs argv with standard output into a pipe (kept when keepOut, else only
// counted) and standard error to stderrPath (empty: /dev/null, "-": this
// program's standard error).
RunResult runProgram(const std::vector<std::string>& argv, bool keepOut, const std::string& stderrPath = {}) {
  RunResult r;
  int fds[2];
  // Close-on-exec closes both original pipe ends in the started program. The copy that dup2 puts
  // on descriptor 1 doesn't inherit the flag, so standard output survives the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  // Taken before the fork, and the time is read after the wait, so seconds covers the program's
  // start-up and its exit as well as its work.
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return r;
  }
  if (pid == 0) {
    ::dup2(fds[1], 1);
    if (stderrPath != "-") {
      // If the file can't be opened, standard error stays where it was and the program still runs.
      const int err = ::open(stderrPath.empty() ? "/dev/null" : stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached when the exec failed. _Exit leaves without flushing the stdio buffers copied from
    // the parent, which would print their contents twice. 127 is the shell's status for a command
    // not found.
    std::_Exit(127);
  }
  ::close(fds[1]);
  std::vector<char> buf(1 << 20);
  // The pipe is drained before the wait, since a program that writes more than the pipe holds
  // would block and never exit. The loop ends once no write end is open, which is why the parent
  // closes its own before it starts.
  for (;;) {
    const ssize_t n = ::read(fds[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.outBytes += uint64_t(n);
    r.outLines += uint64_t(std::count(buf.data(), buf.data() + n, '\n'));
    if (keepOut) r.out.append(buf.data(), size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  rusage ru{};
  // wait4 gives the resource use of this one child, whereas getrusage would mix in the children
  // waited for earlier. Linux reports ru_maxrss in KiB, hence the factor 1024 below.
  while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  r.seconds = since(t0);
  r.maxRssBytes = uint64_t(ru.ru_maxrss) * 1024;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Reads the lines that a child prints. Each line is split at its first '=', a line without one is
// skipped, and a repeated key keeps its last value. The last line needs no newline.
std::map<std::string, std::string> keyValues(const std::string& text) {
  std::map<std::string, std::string> kv;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return kv;
}

// A missing key reads as 0, the same as a real zero. Callers must look at the child's status
// before they trust a figure.
double num(const std::map<std::string, std::string>& kv, const std::string& key) {
  const auto it = kv.find(key);
  return it == kv.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr);
}

// ---------------------------------------------------------------------------
// The child: one load of one or more volumes, figures as key=value lines.

int childLoad(const std::vector<std::string>& vols, bool parallel, bool diskHook, bool deleted) {
  zv::initVolumeSlots();
  // Message boxes become lines on standard error, which childRun passes through, so they don't mix
  // with the key=value lines on standard output.
  kv::setMessageBoxPresenter([](const std::string&, const std::string& text) {
    std::fprintf(stderr, "zv_load_bench: %s\n", text.c_str());
    return 1;
  });
  zv::LoadOptions options;
  options.parallelLoad = parallel;
  options.readDeleted = deleted;
  options.sinks.errors = &zv::messageBoxErrors();
  options.drives = vols;
  zv::LoadUi ui;
  ui.tick = [] {
    (void)zv::drainProgress();
    return false;
  };
  zv::LoadHooks hooks;
  if (diskHook) {
    // Two different disk numbers: the first volume on disk 1, every other on disk 2.
    const std::string first = vols.front();
    hooks.diskOf = [first](const std::string& path) -> int64_t { return path == first ? 1 : 2; };
  }
  // The peak before the load is kept because the process's peak covers start-up too. childRun
  // subtracts it from hwm_end to get what the load added. Both sizes are read before the clock
  // starts.
  const uint64_t hwm0 = kv::getUsedMemorySize64(1);
  const uint64_t rss0 = kv::getUsedMemorySize64(0);
  const auto t0 = Clock::now();
  const zv::LoadOutcome outcome = zv::readMFTAll(zv::volumeSlots(), vols, options, ui, hooks);
  const double seconds = since(t0);
  const uint64_t hwm1 = kv::getUsedMemorySize64(1);
  const uint64_t rss1 = kv::getUsedMemorySize64(0);
  std::printf("loaded=%d\nload_s=%.6f\nhwm_start=%llu\nhwm_end=%llu\nrss_start=%llu\nrss_end=%llu\n",
              outcome.loaded ? 1 : 0, seconds, static_cast<unsigned long long>(hwm0),
              static_cast<unsigned long long>(hwm1), static_cast<unsigned long long>(rss0),
              static_cast<unsigned long long>(rss1));
  // Stops at the first slot that isn't in use, so the volumes are expected in the front slots
  // without a gap. Their position gives the prefix v0, v1 and so on.
  for (int i = 0; i < zv::kVolumeSlots && zv::volumeSlots()[i].inUse(); ++i) {
    const zv::VolumeInfo& s = zv::volumeSlots()[i];
    uint64_t named = 0;
    for (uint32_t r = 0; r < s.entryCount; ++r)
      if (s.entries[r].name) ++named;
    std::printf(
        "v%d.records=%u\nv%d.named=%llu\nv%d.read_s=%.6f\nv%d.read_sleep_s=%.6f\nv%d.process_s=%.6f\n"
        "v%d.process_sleep_s=%.6f\nv%d.modify_s=%.6f\nv%d.total_s=%.6f\n",
        i, s.entryCount, i, static_cast<unsigned long long>(named), i, s.readTime, i, s.readSleepTime, i, s.processTime,
        i, s.processSleepTime, i, s.modifyTime, i, s.totalTime);
  }
  // Where the bytes are: the entry table, the directory totals, the arena, the
  // sub-entry arrays, the names alone; then the search index the first search builds.
  if (outcome.loaded) {
    uint64_t entries = 0, totals = 0, arenaReserved = 0, arenaUsed = 0, arenaResident = 0, subs = 0, subRoom = 0,
             subArrays = 0, nameBytes = 0, dirPathBytes = 0;
    for (int i = 0; i < zv::kVolumeSlots && zv::volumeSlots()[i].inUse(); ++i) {
      const zv::VolumeInfo& s = zv::volumeSlots()[i];
      entries += uint64_t(s.entryCount) * sizeof(zv::MftEntry);
      if (s.dirTotals) totals += s.dirTotals->bytesUsed();
      if (s.arena)
        arenaReserved += s.arena->bytesReserved(), arenaUsed += s.arena->bytesUsed(),
            arenaResident += s.arena->bytesResident();
      for (uint32_t r = 0; r < s.entryCount; ++r) {
        const zv::MftEntry& e = s.entries[r];
        // u16len counts 16-bit units; one more is the terminating zero, at two bytes each. A name
        // of 5 units takes 12 bytes.
        if (e.name) nameBytes += (kv::u16len(e.name) + 1) * 2;
        if (e.dirPath) dirPathBytes += (kv::u16len(e.dirPath) + 1) * 2;
        if (e.subEntries) ++subArrays, subs += e.subEntries->size(), subRoom += e.subEntries->room();
      }
    }
    // The heap: what is allocated and what it keeps free (of every thread's arena).
    const struct mallinfo2 mi = ::mallinfo2();
    // uordblks is what is allocated out of malloc's arenas and hblkhd the blocks mapped on their
    // own, so their sum is the heap in use. fordblks is what the arenas keep free.
    std::printf(
        "mem.entries=%llu\nmem.dir_totals=%llu\nmem.arena_reserved=%llu\nmem.arena_used=%llu\n"
        "mem.arena_resident=%llu\nmem.heap_in_use=%llu\nmem.heap_free=%llu\n"
        "mem.arena_names=%llu\nmem.arena_dir_paths=%llu\nmem.sub_arrays=%llu\nmem.sub_entries=%llu\n"
        "mem.sub_room=%llu\n",
        static_cast<unsigned long long>(entries), static_cast<unsigned long long>(totals),
        static_cast<unsigned long long>(arenaReserved), static_cast<unsigned long long>(arenaUsed),
        static_cast<unsigned long long>(arenaResident), static_cast<unsigned long long>(mi.uordblks + mi.hblkhd),
        static_cast<unsigned long long>(mi.fordblks), static_cast<unsigned long long>(nameBytes),
        static_cast<unsigned long long>(dirPathBytes), static_cast<unsigned long long>(subArrays),
        static_cast<unsigned long long>(subs), static_cast<unsigned long long>(subRoom));
    // The index is built after hwm_end was read, so the load's peak doesn't contain it. hwm_index
    // printed below is the peak with the index included.
    zv::SearchIndexCache cache;
    const zv::SearchIndex* index = zv::currentSearchIndex(cache, zv::volumeSlots(), 0);
    std::printf("mem.search_index=%llu\nhwm_index=%llu\n",
                static_cast<unsigned long long>(index ? index->bytesUsed() : 0),
                static_cast<unsigned long long>(kv::getUsedMemorySize64(1)));
  }
  // _Exit doesn't flush stdio, and standard output is a pipe here, so the figures would be lost
  // without this.
  std::fflush(stdout);
  // Releasing a 10-million-record catalogue takes time that is not the load's.
  std::_Exit(outcome.loaded ? 0 : 1);
}

// The child of the phase split: the steps of a load one after the other on one
// thread, each timed alone, over the same volume.
int childPhases(const std::string& vol) {
  zv::initVolumeSlots();
  kv::OsError err;
  std::unique_ptr<zv::Volume> volume = zv::openVolume(vol, err);
  zv::NtfsVolumeData g{};
  const auto tOpen = Clock::now();
  if (!volume || !volume->getVolumeData(g, err)) return 1;
  volume = zv::openVolume(vol, err);  // the timed open: boot sector, $MFT runs and bitmap, $Bitmap
  if (!volume || !volume->getVolumeData(g, err)) return 1;
  const double openS = since(tOpen);
  zv::VolumeInfo slot;
  slot.volumeName = vol;
  slot.devicePath = vol;
  slot.ntfsData = g;
  slot.maxLcn = g.TotalClusters;
  // The number of records follows from the valid length of $MFT: 1073741824 bytes at 1024 bytes
  // per record are 1048576 records.
  slot.entryCount = uint32_t(uint64_t(g.MftValidDataLength) / g.BytesPerFileRecordSegment);
  slot.arena = std::make_unique<kv::allocfixeddata>(kv::allocfixeddata::kDefaultBlockSize);
  const auto tAlloc = Clock::now();
  slot.entries = zv::allocEntries(slot.entryCount);
  const double allocS = since(tAlloc);
  if (!slot.entries) return 1;
  const size_t bufSize = zv::recordBufferSize(g.BytesPerFileRecordSegment);
  std::vector<std::byte> buf(bufSize);

  // 1. Fetching every record in use, highest first, into one buffer.
  auto fetchAll = [&](auto&& each) {
    // A fetch may return a lower record than the one asked for, and the first 8 bytes of the
    // buffer tell which. The walk goes on just below that one: asked for 100 and given 97, it asks
    // for 96 next. It ends after record 0, where c becomes -1, or at a fetch that fails.
    for (int64_t c = int64_t(slot.entryCount) - 1; c >= 0;) {
      if (!volume->fetchFileRecord(uint32_t(c), buf, err)) break;
      uint64_t got = 0;
      std::memcpy(&got, buf.data(), 8);
      each(uint32_t(got));
      c = int64_t(got) - 1;
    }
  };
  uint64_t fetched = 0;
  auto t = Clock::now();
  fetchAll([&](uint32_t) { ++fetched; });
  const double fetchS = since(t);

  // 2. Analysing each record right after its fetch (only the analysis is timed).
  double analyseS = 0;
  // The volume is walked a second time, so fetchS above stays a pure fetch time and this pass can
  // interleave fetch and analysis.
  fetchAll([&](uint32_t n) {
    const auto a = Clock::now();
    zv::readMFT(buf.data(), n, volume.get(), false, slot);
    analyseS += since(a);
  });

  // 3. Catalogue completion, 4. directory totals.
  zv::LoadOptions options;
  t = Clock::now();
  zv::modifyMFT(slot, options);
  const double modifyS = since(t);
  t = Clock::now();
  zv::calcUsedCluster1(slot);
  const double totalsS = since(t);
  std::printf(
      "records=%u\nfetched=%llu\nopen_s=%.6f\nalloc_s=%.6f\nfetch_s=%.6f\n"
      "analyse_s=%.6f\nmodify_s=%.6f\ntotals_s=%.6f\n",
      slot.entryCount, static_cast<unsigned long long>(fetched), openS, allocS, fetchS, analyseS, modifyS, totalsS);
  // Needed because _Exit drops whatever stdio still holds.
  std::fflush(stdout);
  std::_Exit(0);
}

// ---------------------------------------------------------------------------
// $MFT's extents and the floor.

struct ByteRange {
  uint64_t offset, length;
};

// Where $MFT lies in the image. The same ranges serve the floor reads, the warming, the page-cache
// check and the making of the deleted copy, so these all work on the same bytes.
struct MftLayout {
  bool ok = false;
  bool fromRunList = false;  // false: contiguous from MftStartLcn assumed
  uint64_t validBytes = 0;
  uint32_t recordSize = 0;
  std::vector<ByteRange> ranges;  // clipped to validBytes
  std::string error;
};

// Reads record 0, which describes $MFT itself, walks its attributes to the unnamed non-resident
// $DATA, and turns that run list into byte ranges. If the list doesn't cover the valid length, one
// contiguous range from MftStartLcn stands in and fromRunList stays false. ok is false when the
// volume can't be opened.
MftLayout mftLayout(const std::string& image) {
  MftLayout m;
  kv::OsError err;
  std::unique_ptr<zv::Volume> vol = zv::openVolume(image, err);
  zv::NtfsVolumeData g{};
  if (!vol || !vol->getVolumeData(g, err)) {
    m.error = "cannot open " + image;
    return m;
  }
  m.validBytes = uint64_t(g.MftValidDataLength);
  m.recordSize = g.BytesPerFileRecordSegment;
  const uint64_t cluster = g.BytesPerCluster;
  std::vector<zv::ntfs::Extent> extents;
  std::vector<std::byte> buf(zv::recordBufferSize(g.BytesPerFileRecordSegment));
  uint64_t got = 0;
  if (vol->fetchFileRecord(0, buf, err)) {
    // The fetch may return a record other than the one asked for, so the walk below runs only when
    // the returned number is 0.
    uint64_t ref = 0;
    std::memcpy(&ref, buf.data() + zv::kRecordBufferRefOffset, 8);
    const zv::ntfs::Bytes rec(buf.data() + zv::kRecordBufferHeaderSize, g.BytesPerFileRecordSegment);
    size_t off = zv::ntfs::readLe<uint16_t>(rec, zv::ntfs::rec::kAttrOffset);
    while (ref == 0 && off < rec.size()) {
      const auto a = zv::ntfs::parseAttribute(rec, off);
      // 0xFFFFFFFF is the marker that ends a record's attributes. A length of 0 has to end the
      // walk as well, since off would stop moving and the loop would not finish.
      if (!a || a->type == 0xFFFFFFFF || a->length == 0) break;
      // 0x80 is $DATA. The empty name picks the file's main stream, not a named one.
      if (a->type == 0x80 && a->nameLength == 0 && a->nonResident) {
        // On a failed decode the extents gathered so far are dropped, so that a partial list can't
        // pass for the whole one; the contiguous fallback takes over.
        if (zv::ntfs::decodeExtents(a->runList, a->lowVcn, extents, 4096)) break;
        extents.clear();
        break;
      }
      off += a->length;
    }
  }
  for (const zv::ntfs::Extent& e : extents) {
    if (e.sparse || got >= m.validBytes) continue;
    // Cuts the last range at the valid length. With 4096-byte clusters, extents of 10 and 20
    // clusters and 100000 valid bytes, the ranges are 40960 and 59040 bytes long.
    const uint64_t len = std::min(e.length * cluster, m.validBytes - got);
    m.ranges.push_back({e.lcn * cluster, len});
    got += len;
  }
  // The run list counts only if it covers the valid length exactly; a shorter list means that more
  // extents are kept elsewhere.
  if (got == m.validBytes && !m.ranges.empty()) {
    m.fromRunList = true;
  } else {
    // $DATA continues in an extension record: read it as if contiguous.
    m.ranges = {{uint64_t(g.MftStartLcn) * cluster, m.validBytes}};
  }
  m.ok = true;
  return m;
}

// Reads the ranges with 1 MiB preads; seconds, or a negative value on error.
double readRanges(const std::string& image, const std::vector<ByteRange>& ranges) {
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  constexpr size_t kChunk = 1 << 20;
  void* mem = nullptr;
  if (::posix_memalign(&mem, 4096, kChunk) != 0) {
    ::close(fd);
    return -1;
  }
  const auto t0 = Clock::now();
  bool ok = true;
  for (const ByteRange& r : ranges) {
    // A short read is no error: the next one goes on where it stopped. A result of 0 or less ends
    // the whole read, since a range that can't be read to its end would make the time look too
    // good.
    for (uint64_t done = 0; ok && done < r.length;) {
      const size_t len = size_t(std::min<uint64_t>(kChunk, r.length - done));
      const ssize_t n = ::pread(fd, mem, len, off_t(r.offset + done));
      if (n <= 0) ok = false;
      done += uint64_t(std::max<ssize_t>(n, 0));
    }
  }
  // The clock stops before the buffer is freed and the file closed, and it started after they were
  // set up, so the time is that of the reads alone.
  const double s = since(t0);
  std::free(mem);
  ::close(fd);
  return ok ? s : -1;
}

// The same bytes read from the end down, 1 MiB at a time (the order in which the
// load reads $MFT): shows whether the kernel's read-ahead still helps cold.
// chunk: bytes per pread; ahead: when not 0, posix_fadvise(WILLNEED) asks for the
// next `ahead` bytes below each read before it is made, so that the device is kept
// busy while the records of the window are worked on.
// block: when not 0, the loader's way instead: between ahead - block and ahead
// bytes below each read are kept asked for, a block of `block` bytes at a time,
// each block asked for forwards in 128 KiB pieces.
double readRangesBackwards(const std::string& image, const std::vector<ByteRange>& ranges, uint64_t kChunk = 1 << 20,
                           uint64_t ahead = 0, uint64_t block = 0) {
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  void* mem = nullptr;
  if (::posix_memalign(&mem, 4096, kChunk) != 0) {
    ::close(fd);
    return -1;
  }
  const auto t0 = Clock::now();
  bool ok = true;
  // The ranges are taken last to first and each from its end down, so the whole of $MFT is read in
  // falling order even when it has several extents.
  for (auto r = ranges.rbegin(); ok && r != ranges.rend(); ++r) {
    uint64_t askedFrom = r->length;  // bytes from here up were asked for (block mode)
    for (uint64_t end = r->length; ok && end > 0;) {
      // The piece left at the start of a range is shorter than the others. A range of 2.5 MiB in 1
      // MiB chunks is read as 1.5 to 2.5, 0.5 to 1.5 and 0 to 0.5.
      const uint64_t start = end > kChunk ? end - kChunk : 0;
      if (block) {
        // Traced with ahead 24 MiB, block 8 MiB, chunk 1 MiB and a range of 100 MiB: the first
        // read starts at 99, margin is 16 and lowWater 83. Nothing is asked for yet (askedFrom is
        // 100), and target is 75. The missing 25 MiB round up to 32, so 68 to 100 is requested.
        // The next request comes when start reaches 83, because 83 - 16 is below 68.
        const uint64_t margin = ahead > block ? ahead - block : 0;
        const uint64_t lowWater = start > margin ? start - margin : 0;
        if (askedFrom > lowWater) {
          const uint64_t target = start > ahead ? start - ahead : 0;
          // The inner min stops the rounding at the start of the range, where the unsigned
          // subtraction would otherwise wrap round.
          const uint64_t to = askedFrom - std::min(askedFrom, (askedFrom - target + block - 1) / block * block);
          for (uint64_t at = to; at < askedFrom; at += 128 << 10)
            (void)::posix_fadvise(fd, off_t(r->offset + at), off_t(std::min<uint64_t>(128 << 10, askedFrom - at)),
                                  POSIX_FADV_WILLNEED);
          askedFrom = to;
        }
      } else if (ahead && start > 0) {
        // The window is asked for anew before each read, so most of it overlaps the request
        // before. At the start of the range it shrinks to what is left, and at start 0 nothing is
        // requested.
        const uint64_t from = start > ahead ? start - ahead : 0;
        (void)::posix_fadvise(fd, off_t(r->offset + from), off_t(start - from), POSIX_FADV_WILLNEED);
      }
      // A read that returns fewer bytes than asked for counts as a failure here and ends the walk.
      ok = ::pread(fd, mem, size_t(end - start), off_t(r->offset + start)) == ssize_t(end - start);
      end = start;
    }
  }
  const double s = since(t0);
  std::free(mem);
  ::close(fd);
  return ok ? s : -1;
}

// Share of the ranges' pages that are in the page cache (mincore), 0..1.
double residentShare(const std::string& image, const std::vector<ByteRange>& ranges) {
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  uint64_t pages = 0, resident = 0;
  std::vector<unsigned char> vec;
  for (const ByteRange& r : ranges) {
    // mmap takes only offsets on a page boundary, so the range is widened downwards. With
    // 4096-byte pages, offset 5000 and length 10000 give start 4096 and len 10904, which is 3
    // pages.
    const uint64_t start = r.offset / page * page;
    const uint64_t len = r.offset + r.length - start;
    // Mapping alone reads nothing in, so asking doesn't change the answer. A range that can't be
    // mapped is left out of both counts.
    void* map = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, off_t(start));
    if (map == MAP_FAILED) continue;
    vec.assign((len + page - 1) / page, 0);
    if (::mincore(map, len, vec.data()) == 0) {
      pages += vec.size();
      // Only the lowest bit of each byte tells whether the page is resident; the other bits are
      // reserved.
      for (unsigned char v : vec) resident += v & 1;
    }
    ::munmap(map, len);
  }
  ::close(fd);
  return pages ? double(resident) / double(pages) : 0;
}

// Brings every written byte of a sparse image into the page cache.
void warmWholeImage(const std::string& image) {
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<ByteRange> data;
  off_t pos = 0;
  for (;;) {
    // SEEK_DATA fails once no data follows pos, which ends the loop. Holes are skipped because
    // reading them would only fill the page cache with zero pages.
    const off_t start = ::lseek(fd, pos, SEEK_DATA);
    if (start < 0) break;
    const off_t end = ::lseek(fd, start, SEEK_HOLE);
    if (end <= start) break;
    data.push_back({uint64_t(start), uint64_t(end - start)});
    pos = end;
  }
  ::close(fd);
  (void)readRanges(image, data);
}

// ---------------------------------------------------------------------------
// The benchmark.

struct Config {
  bool quick = false;
  int runs = 3;
  bool peers = true;
  bool parallelPart = true;
  bool diskHook = false;
  std::string volDir, genvolume, zorvik, self;
  std::map<uint64_t, std::string> images;  // --image N=PATH
  std::vector<uint64_t> sizes{100000, 1000000};
  std::vector<uint64_t> ntfs3gSizes{100000, 1000000};
  bool report = true, internals = true, cold = true, warm = true, twoCpus = true, peers10m = false, makeNtfs3g = false,
       deletedPart = true;
  int peerRuns = 1;
  std::string ntfs3gTool;
};

struct SizeFigures {
  uint64_t records = 0;
  std::string image;
  // Set at the end of measureSize. While it is false the figures mean nothing; the tables print
  // note instead and printSizeKeys prints skipped=1.
  bool measured = false;
  std::string note;
  double load = 0, loadMin = 0, loadMax = 0;
  double peakBytes = 0, bytesPerRecord = 0;
  double floor = 0;
  bool floorContiguous = false;
  double cachedBefore = 0, cachedAfter = 0;  // share of $MFT's pages in the page cache
  double readS = 0, processS = 0, modifyS = 0, totalS = 0;
  uint64_t named = 0;
  double listWall = 0;
  std::map<std::string, double> steps;  // the one-thread split (medians)
  // The copy with every tenth file record deleted, loaded without and with --deleted
  // (runs alternating; medians), and its named entries each way.
  std::string deletedNote;
  // plainLoad stays 0 when this part wasn't run or failed, and the printing functions take 0 as
  // the sign to leave the comparison out.
  double plainLoad = 0, deletedLoad = 0;
  uint64_t plainNamed = 0, deletedNamed = 0;
  std::optional<RunResult> fls, ntfsls;
};

// A path given with --image for this size wins over the default name in the volume directory.
std::string imagePath(const Config& c, uint64_t n) {
  const auto it = c.images.find(n);
  if (it != c.images.end()) return it->second;
  return c.volDir + "/ntfs-" + recordsLabel(n) + ".img";
}

// Generates the image unless it is cached; false with a note when it cannot be.
bool ensureImage(const Config& c, uint64_t n, const std::string& path, std::string& note) {
  if (exists(path)) return true;
  // An image the user named with --image isn't generated under that path; if it is missing, the
  // size is skipped with a note.
  if (c.images.count(n)) {
    note = "image " + path + " (from --image) does not exist";
    return false;
  }
  std::fprintf(stderr, "generating %s records into %s ...\n", grouped(n).c_str(), path.c_str());
  // The generator's standard output is kept and saved beside the image as .stats, while its
  // standard error goes to .genlog, so a failed run can still be looked into.
  const RunResult r = runProgram({c.genvolume, "--records", std::to_string(n), "--out", path}, true, path + ".genlog");
  if (r.status != 0 || !exists(path)) {
    note = fmt::format("zv_genvolume failed (status {}; see {}.genlog)", r.status, path);
    return false;
  }
  if (FILE* f = std::fopen((path + ".stats").c_str(), "w")) {
    std::fwrite(r.out.data(), 1, r.out.size(), f);
    std::fclose(f);
  }
  struct stat st;
  // The log is removed when it is empty. One with text in it stays, even after a successful run.
  if (::stat((path + ".genlog").c_str(), &st) == 0 && st.st_size == 0) ::unlink((path + ".genlog").c_str());
  std::fprintf(stderr, "  generated in %.1f s\n", r.seconds);
  return true;
}

struct ChildFigures {
  bool ok = false;
  double load = 0, peak = 0;
  std::map<std::string, std::string> kv;
};

// Starts this program again in its --child-load mode and reads back the figures. The result is ok
// only if the child exited with 0 and also reported loaded=1. peak is the growth from the child's
// start to the end of its load, not its whole resident size.
ChildFigures childRun(const Config& c, const std::vector<std::string>& vols, bool parallel, bool hook,
                      bool deleted = false) {
  std::vector<std::string> argv{c.self, "--child-load"};
  argv.insert(argv.end(), vols.begin(), vols.end());
  argv.push_back(parallel ? "--parallel" : "--serial");
  if (hook) argv.push_back("--disk-hook");
  if (deleted) argv.push_back("--deleted");
  const RunResult r = runProgram(argv, true, "-");
  ChildFigures f;
  f.kv = keyValues(r.out);
  f.ok = r.status == 0 && num(f.kv, "loaded") == 1;
  f.load = num(f.kv, "load_s");
  f.peak = num(f.kv, "hwm_end") - num(f.kv, "hwm_start");
  return f;
}

// A copy of image (made once, cached beside it) in which every tenth file record in
// use from record 64 on has its in-use flag cleared: a deleted file whose record
// still stands. The flag lies in the record's first sector, which the fix-ups do
// not touch. False with why when it cannot be made.
bool makeDeletedCopy(const std::string& image, const MftLayout& mft, const std::string& copy, std::string& why) {
  if (exists(copy)) return true;
  // The copy is built under a .part name and renamed when it is complete. An interrupted run thus
  // leaves no half-made file that the exists check above would accept next time.
  const std::string part = copy + ".part";
  const RunResult cp = runProgram({"cp", "--reflink=auto", "--sparse=always", image, part}, false);
  if (cp.status != 0) return (why = "cannot copy " + image), false;
  const int fd = ::open(part.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return (why = "cannot open " + part), false;
  const uint64_t rs = mft.recordSize;
  // vcnBytes is the position within $MFT at which the current range begins, files counts the
  // records that qualify, and cleared those that were changed.
  uint64_t vcnBytes = 0, files = 0, cleared = 0;
  bool ok = true;
  for (const ByteRange& r : mft.ranges) {
    // Finds the first whole record in the range. With 1024-byte records and 1536 bytes in the
    // ranges before, the half record left over gives at = 512. A record that crosses from one
    // range into the next is passed over.
    for (uint64_t at = (rs - vcnBytes % rs) % rs; at + rs <= r.length && ok; at += rs) {
      // The record's number, from its place in $MFT and not in the image. The n < 64 test below
      // needs it to leave the first 64 records alone.
      const uint64_t n = (vcnBytes + at) / rs;
      uint8_t flags[2];
      // Offset 0x16 in a file record holds its 16-bit flags, little-endian: bit 0 means in use,
      // bit 1 a directory.
      if (n < 64 || ::pread(fd, flags, 2, off_t(r.offset + at + 0x16)) != 2) continue;
      // The order of the tests matters: files grows only for a plain file in use, so it is every
      // tenth of those that loses its flag, starting with the tenth.
      if (flags[0] != 1 || flags[1] != 0 || ++files % 10 != 0) continue;  // in use, no directory
      const uint8_t none[2] = {0, 0};
      ok = ::pwrite(fd, none, 2, off_t(r.offset + at + 0x16)) == 2;
      ++cleared;
    }
    vcnBytes += r.length;
  }
  // close comes first so that the descriptor is released even when a write failed, and its own
  // error counts too. The rename comes last, after the check that at least one record was changed.
  // On any failure the .part file is removed below.
  ok = ::close(fd) == 0 && ok && cleared > 0 && ::rename(part.c_str(), copy.c_str()) == 0;
  if (!ok) {
    ::unlink(part.c_str());
    why = "cannot make " + copy;
  }
  return ok;
}

void measureDeleted(const Config& c, const MftLayout& mft, SizeFigures& f) {
  // Drops the last four characters, the ".img", so "ntfs-1m.img" becomes "ntfs-1m-deleted.img".
  // The min keeps a shorter name from wrapping the subtraction.
  const std::string copy = f.image.substr(0, f.image.size() - std::min<size_t>(4, f.image.size())) + "-deleted.img";
  if (!makeDeletedCopy(f.image, mft, copy, f.deletedNote)) return;
  (void)readRanges(copy, mft.ranges);  // warm, as the original
  std::vector<double> plain, deleted;
  for (int i = 0; i < c.runs; ++i)
    for (const bool d : {false, true}) {
      // The two ways take turns within each run, so that a machine growing slower or faster
      // affects both alike.
      const ChildFigures ch = childRun(c, {copy}, false, false, d);
      if (!ch.ok) {
        // plainLoad is still 0 at this point, so printSizes shows this note instead of a ratio.
        f.deletedNote = "load failed";
        return;
      }
      (d ? deleted : plain).push_back(ch.load);
      (d ? f.deletedNamed : f.plainNamed) = uint64_t(num(ch.kv, "v0.named"));
      std::fprintf(stderr, "  load %d%s: %.3f s\n", i + 1, d ? " --deleted" : "", ch.load);
    }
  f.plainLoad = median(plain);
  f.deletedLoad = median(deleted);
}

// Measures one volume with the page cache warm: the floor, the loads in fresh children, the single
// steps, the program itself and then the deleted copy. A failed load returns early with a note and
// measured still false, whereas a failed step run only leaves the steps out.
void measureSize(const Config& c, SizeFigures& f) {
  std::fprintf(stderr, "== %s records: %s\n", grouped(f.records).c_str(), f.image.c_str());
  const MftLayout mft = mftLayout(f.image);
  if (!mft.ok) {
    f.note = mft.error;
    return;
  }
  f.floorContiguous = !mft.fromRunList;
  // Zorvik alone needs $MFT (and $Bitmap, which its own first run brings in);
  // the peers run in the report (runReport).
  (void)readRanges(f.image, mft.ranges);
  // Checked before the runs and again after them. A share below 99 % at either end makes
  // printSizes warn that the times include disk reads.
  f.cachedBefore = residentShare(f.image, mft.ranges);

  std::vector<double> floors;
  for (int i = 0; i < c.runs; ++i) floors.push_back(readRanges(f.image, mft.ranges));
  f.floor = median(floors);

  std::vector<double> loads, peaks, reads, procs, mods, totals;
  for (int i = 0; i < c.runs; ++i) {
    const ChildFigures ch = childRun(c, {f.image}, false, false);
    if (!ch.ok) {
      f.note = "load failed";
      return;
    }
    std::fprintf(stderr, "  load %d: %.3f s, peak +%.0f MB\n", i + 1, ch.load, ch.peak / 1e6);
    loads.push_back(ch.load);
    peaks.push_back(ch.peak);
    reads.push_back(num(ch.kv, "v0.read_s"));
    procs.push_back(num(ch.kv, "v0.process_s"));
    mods.push_back(num(ch.kv, "v0.modify_s"));
    totals.push_back(num(ch.kv, "v0.total_s"));
    f.named = uint64_t(num(ch.kv, "v0.named"));
  }
  f.load = median(loads);
  f.loadMin = *std::min_element(loads.begin(), loads.end());
  f.loadMax = *std::max_element(loads.begin(), loads.end());
  f.peakBytes = median(peaks);
  // The peak growth divided by the nominal record count: 150000000 bytes over 1000000 records are
  // 150 bytes each.
  f.bytesPerRecord = f.peakBytes / double(f.records);
  f.readS = median(reads);
  f.processS = median(procs);
  f.modifyS = median(mods);
  f.totalS = median(totals);

  // The steps one after the other on one thread, each timed alone.
  std::map<std::string, std::vector<double>> steps;
  for (int i = 0; i < c.runs; ++i) {
    const RunResult r = runProgram({c.self, "--child-phases", f.image}, true, "-");
    if (r.status != 0) break;
    // Every key of the child is collected, the counts "records" and "fetched" among them;
    // printSizeKeys leaves those two out because they aren't times.
    for (const auto& [key, value] : keyValues(r.out)) steps[key].push_back(std::strtod(value.c_str(), nullptr));
  }
  for (const auto& [key, values] : steps) f.steps[key] = median(values);

  // The program as a user runs it (one run: start-up, load, the figures line).
  if (exists(c.zorvik)) f.listWall = runProgram({c.zorvik, "--list", f.image}, false).seconds;

  f.cachedAfter = residentShare(f.image, mft.ranges);
  if (c.deletedPart) measureDeleted(c, mft, f);
  f.measured = true;
}

void printSizes(const std::vector<SizeFigures>& all) {
  std::printf(
      "\nIn-process load (readMFTAll in a fresh child process: no start-up, no search index; page cache\n"
      "warm; median of the runs)\n\n");
  std::printf("%-11s %9s %9s %9s %7s %10s %7s %9s %7s %9s %7s\n", "records", "load s", "floor s", "load/flr", "us/rec",
              "peak MB", "B/rec", "ntfsls s", "x", "fls s", "x");
  for (const SizeFigures& f : all) {
    if (!f.measured) {
      std::printf("%-11s skipped: %s\n", grouped(f.records).c_str(), f.note.c_str());
      continue;
    }
    // Fills two buffers of 16 bytes: the time and how many times the load's time it is. A peer
    // that wasn't run shows "-", and one that failed shows its exit status.
    auto peer = [&](const std::optional<RunResult>& r, char* s, char* x) {
      if (!r) {
        std::snprintf(s, 16, "-");
        std::snprintf(x, 16, "-");
      } else if (r->status != 0) {
        std::snprintf(s, 16, "fail %d", r->status);
        std::snprintf(x, 16, "-");
      } else {
        std::snprintf(s, 16, "%.2f", r->seconds);
        std::snprintf(x, 16, "%.1f", r->seconds / f.load);
      }
    };
    char ns[16], nx[16], fs[16], fx[16];
    peer(f.ntfsls, ns, nx);
    peer(f.fls, fs, fx);
    std::printf("%-11s %9.3f %9.3f %8.2fx %7.3f %10.1f %7.0f %9s %7s %9s %7s\n", grouped(f.records).c_str(), f.load,
                f.floor, f.load / f.floor, f.load / double(f.records) * 1e6, f.peakBytes / 1e6, f.bytesPerRecord, ns,
                nx, fs, fx);
  }
  for (const SizeFigures& f : all)
    if (f.measured && (f.cachedBefore < 0.99 || f.cachedAfter < 0.99))
      std::printf(
          "note: %s records: only %.0f%% of $MFT's pages were in the page cache before the runs, %.0f%% "
          "after: its figures include disk reads\n",
          grouped(f.records).c_str(), f.cachedBefore * 100, f.cachedAfter * 100);
  std::printf(
      "\nDeleted records (a copy with every tenth file record deleted; in-process load as above, the runs\n"
      "without and with --deleted alternating; median)\n\n");
  std::printf("%-11s %9s %11s %9s %11s %13s\n", "records", "load s", "--deleted s", "ratio", "named", "with deleted");
  for (const SizeFigures& f : all) {
    if (!f.measured) continue;
    if (f.plainLoad <= 0) {
      std::printf("%-11s skipped: %s\n", grouped(f.records).c_str(), f.deletedNote.c_str());
      continue;
    }
    std::printf("%-11s %9.3f %11.3f %8.2fx %11s %13s\n", grouped(f.records).c_str(), f.plainLoad, f.deletedLoad,
                f.deletedLoad / f.plainLoad, grouped(f.plainNamed).c_str(), grouped(f.deletedNamed).c_str());
  }
  std::printf(
      "\ntargets: load/floor <= 2.5x, peak <= 200 B/record, ntfsls -R -l / load >= 10x, "
      "fls -r -p -l / load >= 30x\n");
  for (const SizeFigures& f : all) {
    if (!f.measured) continue;
    // The verdicts are text for the reader; a missed target doesn't change the program's exit
    // status.
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::string line = fmt::format("{:<11} load/floor {:.2f}x {}, memory {:.0f} B/record {}", grouped(f.records),
                                   f.load / f.floor, verdict(f.load / f.floor <= 2.5), f.bytesPerRecord,
                                   verdict(f.bytesPerRecord <= 200));
    if (f.ntfsls && f.ntfsls->status == 0)
      line += fmt::format(", ntfsls {:.1f}x {}", f.ntfsls->seconds / f.load, verdict(f.ntfsls->seconds / f.load >= 10));
    if (f.fls && f.fls->status == 0)
      line += fmt::format(", fls {:.1f}x {}", f.fls->seconds / f.load, verdict(f.fls->seconds / f.load >= 30));
    if (f.plainLoad > 0)
      line += fmt::format(", --deleted {:.2f}x {}", f.deletedLoad / f.plainLoad,
                          verdict(f.deletedLoad <= 1.2 * f.plainLoad));
    std::printf("%s\n", line.c_str());
  }

  std::printf(
      "\nPhases (median; read and process overlap; modify = catalogue completion; "
      "totals = load - total)\n\n");
  std::printf("%-11s %9s %9s %9s %9s %9s %9s %11s %12s\n", "records", "read s", "process s", "modify s", "total s",
              "totals s", "min..max", "named", "--list wall");
  for (const SizeFigures& f : all) {
    if (!f.measured) continue;
    std::printf("%-11s %9.3f %9.3f %9.3f %9.3f %9.3f %4.2f..%-4.2f %11s %11.3f\n", grouped(f.records).c_str(), f.readS,
                f.processS, f.modifyS, f.totalS, f.load - f.totalS, f.loadMin, f.loadMax, grouped(f.named).c_str(),
                f.listWall);
  }

  std::printf(
      "\nOne thread, each step alone (median; fetch = copy out of the 1 MiB read window and fix-ups;\n"
      "analyse = readMFT of each record just fetched; sum = open + fetch + analyse + modify + totals)\n\n");
  std::printf("%-11s %8s %8s %9s %8s %8s %8s %9s %9s\n", "records", "open s", "fetch s", "analyse s", "modify s",
              "totals s", "sum s", "sum/flr", "load/sum");
  for (const SizeFigures& f : all) {
    if (!f.measured || f.steps.empty()) continue;
    auto st = [&](const char* k) {
      const auto it = f.steps.find(k);
      return it == f.steps.end() ? 0.0 : it->second;
    };
    // The allocation time alloc_s isn't part of the sum, matching the formula printed above the
    // table. A step that is missing from the map counts as 0.
    const double sum = st("open_s") + st("fetch_s") + st("analyse_s") + st("modify_s") + st("totals_s");
    std::printf("%-11s %8.3f %8.3f %9.3f %8.3f %8.3f %8.3f %8.2fx %8.2fx\n", grouped(f.records).c_str(), st("open_s"),
                st("fetch_s"), st("analyse_s"), st("modify_s"), st("totals_s"), sum, sum / f.floor, f.load / sum);
  }

  std::printf("\nGrowth (load time per record, relative to the smallest volume measured)\n\n");
  const SizeFigures* base = nullptr;
  for (const SizeFigures& f : all) {
    if (!f.measured) continue;
    if (!base) base = &f;
    const double per = f.load / double(f.records), basePer = base->load / double(base->records);
    std::printf("%-11s %8.3f us/record  %5.2fx\n", grouped(f.records).c_str(), per * 1e6, per / basePer);
  }

  bool anyPeer = false;
  for (const SizeFigures& f : all)
    if (f.fls || f.ntfsls) anyPeer = true;
  if (anyPeer) {
    std::printf("\nPeers (one run each, output to a pipe and counted)\n\n");
    std::printf("%-11s %-16s %9s %10s %12s\n", "records", "command", "seconds", "peak MB", "lines");
    for (const SizeFigures& f : all) {
      // Walks pointers to the two results, so that comparing the address with &f.fls can tell
      // which command's name to print.
      for (const auto* p : {&f.ntfsls, &f.fls}) {
        if (!*p) continue;
        std::printf("%-11s %-16s %9.2f %10.1f %12s%s\n", grouped(f.records).c_str(),
                    p == &f.fls ? "fls -r -p -l" : "ntfsls -R -l", (*p)->seconds, double((*p)->maxRssBytes) / 1e6,
                    grouped((*p)->outLines).c_str(), (*p)->status == 0 ? "" : "  (failed)");
      }
    }
    std::printf("(ntfsls lists all files when neither -a nor -s is given, so -R -l equals -R -a -l)\n");
  }
}

// Prints the same figures as key=value lines for scripts, each key starting with the nominal
// record count, as in n1000000.load_s. Optional parts are left out entirely, so a reader of the
// keys must allow for missing ones.
void printSizeKeys(const std::vector<SizeFigures>& all) {
  for (const SizeFigures& f : all) {
    const std::string k = "n" + std::to_string(f.records) + ".";
    if (!f.measured) {
      std::printf("%sskipped=1\n", k.c_str());
      continue;
    }
    std::printf("%sload_s=%.6f\n%sload_min_s=%.6f\n%sload_max_s=%.6f\n%sfloor_s=%.6f\n%sload_over_floor=%.3f\n",
                k.c_str(), f.load, k.c_str(), f.loadMin, k.c_str(), f.loadMax, k.c_str(), f.floor, k.c_str(),
                f.load / f.floor);
    std::printf("%sfloor_contiguous_assumed=%d\n%smft_cached_before=%.3f\n%smft_cached_after=%.3f\n", k.c_str(),
                f.floorContiguous ? 1 : 0, k.c_str(), f.cachedBefore, k.c_str(), f.cachedAfter);
    std::printf("%speak_bytes=%.0f\n%sbytes_per_record=%.1f\n%sus_per_record=%.4f\n", k.c_str(), f.peakBytes, k.c_str(),
                f.bytesPerRecord, k.c_str(), f.load / double(f.records) * 1e6);
    for (const auto& [key, value] : f.steps)
      if (key != "records" && key != "fetched") std::printf("%sstep_%s=%.6f\n", k.c_str(), key.c_str(), value);
    std::printf("%sread_s=%.6f\n%sprocess_s=%.6f\n%smodify_s=%.6f\n%stotal_s=%.6f\n%snamed=%llu\n%slist_wall_s=%.6f\n",
                k.c_str(), f.readS, k.c_str(), f.processS, k.c_str(), f.modifyS, k.c_str(), f.totalS, k.c_str(),
                static_cast<unsigned long long>(f.named), k.c_str(), f.listWall);
    if (f.plainLoad > 0)
      std::printf("%sdeleted_copy_load_s=%.6f\n%sdeleted_load_s=%.6f\n%sdeleted_over_load=%.3f\n", k.c_str(),
                  f.plainLoad, k.c_str(), f.deletedLoad, k.c_str(), f.deletedLoad / f.plainLoad);
    if (f.ntfsls && f.ntfsls->status == 0)
      std::printf("%sntfsls_s=%.6f\n%sntfsls_over_load=%.2f\n", k.c_str(), f.ntfsls->seconds, k.c_str(),
                  f.ntfsls->seconds / f.load);
    if (f.fls && f.fls->status == 0)
      std::printf("%sfls_s=%.6f\n%sfls_over_load=%.2f\n", k.c_str(), f.fls->seconds, k.c_str(),
                  f.fls->seconds / f.load);
  }
}

std::string diskText(const std::string& path) {
  // A negative number means that no block device stands behind the path, as with a file on tmpfs.
  const int64_t d = zv::wholeDiskNumber(path);
  if (d < 0) return "none (no block device: a disk of its own)";
  return fmt::format("{}:{}", major(dev_t(d)), minor(dev_t(d)));
}

// Two volumes on different disks: both at once against one after the other.
void parallelPart(const Config& c, const std::vector<SizeFigures>& sizes) {
  // The largest of 1M and 100k that was measured, with a copy on tmpfs.
  const SizeFigures* src = nullptr;
  // Keeps the largest measured volume of at most 1000000 records, which bounds the memory that a
  // copy on tmpfs would take.
  for (const SizeFigures& f : sizes)
    if (f.measured && f.records <= 1000000 && (!src || f.records > src->records)) src = &f;
  std::printf("\nTwo volumes on different disks\n\n");
  if (!src) {
    std::printf("skipped: no volume of at most 1 000 000 records was measured\n");
    return;
  }
  struct stat st;
  ::stat(src->image.c_str(), &st);
  // st_blocks counts 512-byte units that are really allocated. The file's nominal size would be
  // far too large here, since the image is sparse.
  const uint64_t written = uint64_t(st.st_blocks) * 512;
  std::string second;
  bool hook = c.diskHook;
  bool madeCopy = false, madeLink = false;
  // The copy must leave at least 1 GiB free, since /dev/shm is memory that the loads need as well.
  // Without that room, or if the copy fails, the code below falls back to a second name and the
  // disk hook.
  if (!hook && freeBytes("/dev/shm") > written + (1ull << 30)) {
    second = "/dev/shm/zv-bench-" + recordsLabel(src->records) + ".img";
    std::fprintf(stderr, "copying %s to %s ...\n", src->image.c_str(), second.c_str());
    if (runProgram({"cp", "--sparse=always", src->image, second}, false).status == 0) {
      madeCopy = true;
    } else {
      ::unlink(second.c_str());
      hook = true;
    }
  } else {
    hook = true;
  }
  if (hook) {
    // Same file under a second name, told apart by the disk hook.
    second = src->image + ".second";
    ::unlink(second.c_str());
    // A hard link gives the same file a second path without copying any data. A leftover of that
    // name was removed just above, since link refuses a name that exists.
    if (::link(src->image.c_str(), second.c_str()) != 0) {
      std::printf("skipped: cannot link %s\n", second.c_str());
      return;
    }
    madeLink = true;
  }
  const std::vector<std::string> vols{src->image, second};
  // Both volumes are warmed in full, so the comparison shows the loads working side by side and
  // not the speed of the disks.
  warmWholeImage(src->image);
  warmWholeImage(second);
  std::vector<double> serial, parallel;
  bool ok = true;
  for (int i = 0; i < c.runs && ok; ++i) {
    const ChildFigures s = childRun(c, vols, false, hook);
    const ChildFigures p = childRun(c, vols, true, hook);
    ok = s.ok && p.ok;
    std::fprintf(stderr, "  serial %.3f s, parallel %.3f s\n", s.load, p.load);
    serial.push_back(s.load);
    parallel.push_back(p.load);
  }
  // Done before the check of ok, so the copy or link is removed after a failed load too. A copy
  // left behind in /dev/shm would go on taking up memory.
  if (madeCopy || madeLink) ::unlink(second.c_str());
  if (!ok) {
    std::printf("failed: a load did not complete\n");
    return;
  }
  // The speed-up is serial over parallel: 1.2 s one after the other and 0.8 s at once print as
  // 1.50x.
  const double ms = median(serial), mp = median(parallel);
  std::printf("volume A: %s (disk %s)\n", src->image.c_str(), diskText(src->image).c_str());
  if (hook)
    std::printf("volume B: %s, a second name of A; LoadHooks.diskOf gives A disk 1 and B disk 2\n", second.c_str());
  else std::printf("volume B: %s, a copy of A (disk %s)\n", second.c_str(), diskText(second).c_str());
  std::printf("\n%-34s %9s\n", "", "seconds");
  std::printf("%-34s %9.3f\n", "one after the other (parallel off)", ms);
  std::printf("%-34s %9.3f\n", "at once (fDriveParallelLoad)", mp);
  std::printf("%-34s %8.2fx\n", "speed-up", ms / mp);
  std::printf(
      "\nparallel.records=%llu\nparallel.disk_hook=%d\nparallel.serial_s=%.6f\nparallel.parallel_s=%.6f\n"
      "parallel.speedup=%.3f\n",
      static_cast<unsigned long long>(src->records), hook ? 1 : 0, ms, mp, ms / mp);
}

// ---------------------------------------------------------------------------
// The report: each volume warm and cold, on all cores and on two, the program as
// a user runs it against the floor and the peers.

constexpr const char* kNoMatch = "zvbench-matches-nothing-7f3a";

// Writing 3 frees the page cache as well as cached directory entries and inodes. Only clean pages
// can be dropped, hence the sync first. The write is buffered, so an error may show only at
// fclose, whose result therefore counts. False without the right to write the file.
bool dropCaches() {
  ::sync();
  FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (!f) return false;
  const bool wrote = std::fputs("3\n", f) >= 0;
  return std::fclose(f) == 0 && wrote;
}

// The processors this program was started on (taskset's mask): "all" in the report.
std::vector<int> startCpus() {
  // The mask is read once, at the first call, and kept. main makes that call before any setCpus,
  // otherwise a narrowed mask would be taken for the one the program was started with.
  static const std::vector<int> cpus = [] {
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
      for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) out.push_back(i);
    return out;
  }();
  return cpus;
}

// Runs this process (and so every child) on cpus, or on the processors it was
// started on.
bool setCpus(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // An empty list restores the starting processors. Programs started later inherit the mask
  // through fork and exec, which is how the measured commands are confined.
  for (int c : cpus.empty() ? startCpus() : cpus) CPU_SET(c, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// nominal is the size that was asked for and names the volume in the keys; records is worked out
// from $MFT in runReport and is the divisor for the per-record figures.
struct ReportVolume {
  std::string kind;  // "genvolume" or "ntfs-3g"
  uint64_t nominal = 0;
  std::string path;
  uint64_t records = 0;  // $MFT's valid length / record size
  MftLayout mft;
};

// A time of -1 means not run or failed; secs and ratio print it as "-", and printReport leaves out
// its key. note tells why a cell has no figures.
struct ReportCell {
  bool measured = false;
  std::string note;
  double floor = 0, floorBack = 0, load = 0, list = 0;
  double floorBack8 = -1, floorBackAhead = -1, floorBackBlocks = -1;  // cold only: other ways of reading backwards
  double loadRss = 0, listRss = 0, listBytes = 0, listLines = 0;
  double ntfsls = -1, fls = -1;  // -1: not run
};

// An empty cpus list means all the starting processors. printReport relies on that to pick the
// cells for its growth table.
struct ReportConfig {
  const char* cpusName;
  std::vector<int> cpus;
  bool cold;
};

// Median of runs of fn, each after prepare(); fn returns seconds (< 0: failed).
template <class Prepare, class Fn>
double medianOf(int runs, Prepare prepare, Fn fn) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const double t = fn();
    // One failed run makes the whole result -1; a median over the remaining runs could pass for a
    // full one.
    if (t < 0) return -1;
    v.push_back(t);
  }
  return median(v);
}

// Fills one cell: one volume, one set of processors, cache warm or cold. The affinity set at the
// start is undone on each later way out, since the next cell and the other parts share this
// process.
void measureCell(const Config& c, const ReportVolume& vol, const ReportConfig& rc, bool peers, ReportCell& cell) {
  std::fprintf(stderr, "  %s cpus, %s ...\n", rc.cpusName, rc.cold ? "cold" : "warm");
  if (!setCpus(rc.cpus)) {
    cell.note = "cannot set the processor affinity";
    return;
  }
  // Tried once up front, so that a missing right shows as a note before any time is spent on runs
  // that wouldn't be cold.
  if (rc.cold && !dropCaches()) {
    cell.note = "cold: cannot write /proc/sys/vm/drop_caches (needs root)";
    setCpus({});
    return;
  }
  auto prepare = [&] {
    if (rc.cold) dropCaches();
  };
  if (!rc.cold) {
    // The peers read more of the volume than $MFT and $Bitmap, so the whole image is brought in
    // when they will run.
    if (peers) warmWholeImage(vol.path);
    (void)runProgram({c.zorvik, "--list", vol.path, "--name", kNoMatch}, false);  // brings in $MFT and $Bitmap
  }
  // Each run measures every way once, one after the other, so that a device
  // whose speed drifts (a shared or throttled disk) shifts all of them alike.
  std::vector<double> floor, back, back8, backAhead, backBlocks, load, list, loadRss, listRss, bytes, lines;
  bool failed = false;
  // Stores the time and remembers a failure. The loop then ends after the current run, and mid
  // turns all the cell's times into -1.
  auto take = [&](std::vector<double>& into, double seconds) {
    if (seconds < 0) failed = true;
    into.push_back(seconds);
  };
  for (int i = 0; i < c.runs && !failed; ++i) {
    prepare();
    take(floor, readRanges(vol.path, vol.mft.ranges));
    prepare();
    take(back, readRangesBackwards(vol.path, vol.mft.ranges));
    // The other ways of reading backwards differ in how they use the device, which shows only when
    // the data isn't cached, so a warm cell skips them.
    if (rc.cold) {
      prepare();
      take(back8, readRangesBackwards(vol.path, vol.mft.ranges, 8 << 20));
      prepare();
      take(backAhead, readRangesBackwards(vol.path, vol.mft.ranges, 1 << 20, 8 << 20));
      prepare();
      take(backBlocks, readRangesBackwards(vol.path, vol.mft.ranges, 1 << 20, 24 << 20, 8 << 20));
    }
    prepare();
    // The name matches no file, so hardly any output is written and the time is that of start-up,
    // load and search. The run below without it adds the listing of the rows.
    const RunResult l = runProgram({c.zorvik, "--list", vol.path, "--name", kNoMatch}, false);
    take(load, l.status == 0 ? l.seconds : -1);
    loadRss.push_back(double(l.maxRssBytes));
    prepare();
    const RunResult r = runProgram({c.zorvik, "--list", vol.path}, false);
    take(list, r.status == 0 ? r.seconds : -1);
    listRss.push_back(double(r.maxRssBytes));
    bytes.push_back(double(r.outBytes));
    lines.push_back(double(r.outLines));
  }
  auto mid = [&](const std::vector<double>& v) { return failed || v.empty() ? -1.0 : median(v); };
  cell.floor = mid(floor);
  cell.floorBack = mid(back);
  if (rc.cold) {
    cell.floorBack8 = mid(back8);
    cell.floorBackAhead = mid(backAhead);
    cell.floorBackBlocks = mid(backBlocks);
  }
  cell.load = mid(load);
  cell.list = mid(list);
  cell.loadRss = median(loadRss);
  cell.listRss = median(listRss);
  cell.listBytes = median(bytes);
  cell.listLines = median(lines);
  if (cell.load < 0 || cell.list < 0) {
    cell.note = "zorvik --list failed";
    setCpus({});
    return;
  }
  if (peers) {
    auto peer = [&](const std::vector<std::string>& argv) {
      if (!rc.cold) warmWholeImage(vol.path);
      // The peers are repeated peerRuns times, not c.runs times, and a peer that fails gives -1
      // without failing the cell.
      return medianOf(c.peerRuns, prepare, [&] {
        const RunResult r = runProgram(argv, false);
        return r.status == 0 ? r.seconds : -1;
      });
    };
    cell.ntfsls = peer({"ntfsls", "-R", "-l", vol.path});
    cell.fls = peer({"fls", "-r", "-p", "-l", vol.path});
  }
  setCpus({});
  cell.measured = true;
}

struct ReportRow {
  ReportVolume vol;
  std::vector<std::pair<ReportConfig, ReportCell>> cells;
};

// Either value at 0 or below gives "-", which covers the -1 of a way that wasn't run and avoids a
// division by zero. 3.0 against 1.5 gives "2.00x".
std::string ratio(double a, double b) { return a > 0 && b > 0 ? fmt::format("{:.2f}x", a / b) : "-"; }
std::string secs(double s) { return s >= 0 ? fmt::format("{:.3f}", s) : "-"; }

void printReport(const std::vector<ReportRow>& rows) {
  std::printf(
      "\nThe program as a user runs it (zorvik --list VOL --name <no match>: start-up, load, search index;\n"
      "list = zorvik --list VOL, every row as TSV into a pipe), against reading $MFT's extents (floor:\n"
      "1 MiB preads forwards; back: the same from the end down, as the load reads) and the peers.\n"
      "Medians of the runs; cold = after echo 3 > /proc/sys/vm/drop_caches before every run.\n");
  std::string cpus;
  for (int c : startCpus()) cpus += (cpus.empty() ? "" : ",") + std::to_string(c);
  std::printf("cpus all = the %zu processors the program was started on (%s); two = the first two of them.\n",
              startCpus().size(), cpus.c_str());
  for (const ReportRow& row : rows) {
    std::printf("\n%s, %s records (%s), $MFT %.0f MiB in %zu extents\n", row.vol.kind.c_str(),
                grouped(row.vol.records).c_str(), row.vol.path.c_str(), double(row.vol.mft.validBytes) / 1048576.0,
                row.vol.mft.ranges.size());
    std::printf("%-5s %-5s %8s %8s %8s %9s %8s %9s %9s %11s %11s %8s %9s %8s %6s %8s\n", "cpus", "cache", "floor s",
                "back s", "load s", "load/flr", "list s", "list/load", "ntfsls s", "ntfsls/load", "ntfsls/list",
                "fls s", "fls/load", "load MB", "B/rec", "list MB");
    for (const auto& [rc, cell] : row.cells) {
      if (!cell.measured) {
        std::printf("%-5s %-5s skipped: %s\n", rc.cpusName, rc.cold ? "cold" : "warm", cell.note.c_str());
        continue;
      }
      std::printf("%-5s %-5s %8.3f %8.3f %8.3f %9s %8.3f %9s %9s %11s %11s %8s %9s %8.1f %6.0f %8.1f\n", rc.cpusName,
                  rc.cold ? "cold" : "warm", cell.floor, cell.floorBack, cell.load,
                  ratio(cell.load, cell.floor).c_str(), cell.list, ratio(cell.list, cell.load).c_str(),
                  secs(cell.ntfsls).c_str(), ratio(cell.ntfsls, cell.load).c_str(),
                  ratio(cell.ntfsls, cell.list).c_str(), secs(cell.fls).c_str(), ratio(cell.fls, cell.load).c_str(),
                  cell.loadRss / 1e6, cell.loadRss / double(row.vol.records), cell.listRss / 1e6);
    }
  }
  std::printf(
      "\nReading $MFT cold (seconds; median): forwards and backwards in 1 MiB preads, backwards in 8 MiB\n"
      "preads, backwards in 1 MiB preads with posix_fadvise(WILLNEED) on the 8 MiB below each, and\n"
      "backwards in 1 MiB preads with 16-24 MiB below asked for in forward blocks of 8 MiB (as the load does)\n");
  std::printf("%-10s %11s %-5s %9s %9s %9s %12s %12s %9s\n", "kind", "records", "cpus", "fwd 1M", "back 1M", "back 8M",
              "back 1M+adv", "back 1M+blk", "load");
  for (const ReportRow& row : rows)
    for (const auto& [rc, cell] : row.cells)
      if (cell.measured && rc.cold)
        std::printf("%-10s %11s %-5s %9.3f %9.3f %9.3f %12.3f %12.3f %9.3f\n", row.vol.kind.c_str(),
                    grouped(row.vol.records).c_str(), rc.cpusName, cell.floor, cell.floorBack, cell.floorBack8,
                    cell.floorBackAhead, cell.floorBackBlocks, cell.load);
  // Growth: warm load per record against the smallest volume of the same kind.
  std::printf("\nGrowth (warm load per record, all cpus, against the smallest volume of its kind)\n");
  // One base per kind of volume, set by the first warm all-processor cell of that kind in the
  // list, so that cell shows 1.00x. Volumes of different kinds aren't compared with each other.
  std::map<std::string, double> base;
  for (const ReportRow& row : rows)
    for (const auto& [rc, cell] : row.cells) {
      if (!cell.measured || rc.cold || !rc.cpus.empty()) continue;
      const double per = cell.load / double(row.vol.records);
      if (!base.count(row.vol.kind)) base[row.vol.kind] = per;
      std::printf("%-10s %11s %8.3f us/record %6.2fx\n", row.vol.kind.c_str(), grouped(row.vol.records).c_str(),
                  per * 1e6, per / base[row.vol.kind]);
    }
  std::printf("\n");
  for (const ReportRow& row : rows)
    for (const auto& [rc, cell] : row.cells) {
      if (!cell.measured) continue;
      // Builds the key prefix, for example "report.genvolume.1m.all.warm.", to which load_s and
      // the others are added. The nominal size is used, so the keys stay the same when the real
      // record count is slightly different.
      const std::string k = fmt::format("report.{}.{}.{}.{}.", row.vol.kind == "ntfs-3g" ? "ntfs3g" : "genvolume",
                                        recordsLabel(row.vol.nominal), rc.cpusName, rc.cold ? "cold" : "warm");
      std::printf(
          "%srecords=%llu\n%sfloor_s=%.6f\n%sfloor_back_s=%.6f\n%sload_s=%.6f\n%slist_s=%.6f\n"
          "%sload_rss_bytes=%.0f\n%sload_bytes_per_record=%.1f\n%slist_rss_bytes=%.0f\n%slist_bytes=%.0f\n",
          k.c_str(), static_cast<unsigned long long>(row.vol.records), k.c_str(), cell.floor, k.c_str(), cell.floorBack,
          k.c_str(), cell.load, k.c_str(), cell.list, k.c_str(), cell.loadRss, k.c_str(),
          cell.loadRss / double(row.vol.records), k.c_str(), cell.listRss, k.c_str(), cell.listBytes);
      // The three values are set together in a cold cell, so testing the first is enough.
      if (cell.floorBack8 >= 0)
        std::printf("%sfloor_back8_s=%.6f\n%sfloor_back_fadvise_s=%.6f\n%sfloor_back_blocks_s=%.6f\n", k.c_str(),
                    cell.floorBack8, k.c_str(), cell.floorBackAhead, k.c_str(), cell.floorBackBlocks);
      if (cell.ntfsls >= 0) std::printf("%sntfsls_s=%.6f\n", k.c_str(), cell.ntfsls);
      if (cell.fls >= 0) std::printf("%sfls_s=%.6f\n", k.c_str(), cell.fls);
    }
}

// Gathers the volumes, the generated ones and those made by ntfs-3g, and measures each under every
// configuration. A volume that doesn't exist is passed over, and one whose $MFT layout can't be
// read gets no row.
std::vector<ReportRow> runReport(const Config& c, const std::vector<SizeFigures>& sizes) {
  std::vector<ReportVolume> vols;
  for (const SizeFigures& f : sizes) {
    if (!exists(f.image)) continue;
    // The record count and the layout are left empty here and filled in the loop below, once the
    // image has been opened.
    vols.push_back({"genvolume", f.records, f.image, 0, {}});
  }
  for (uint64_t n : c.ntfs3gSizes) {
    const std::string path = c.volDir + "/ntfs3g-" + recordsLabel(n) + ".img";
    if (!exists(path) && c.makeNtfs3g) {
      std::fprintf(stderr, "making %s with mkntfs and ntfs-3g (%s files; slow) ...\n", path.c_str(),
                   grouped(n).c_str());
      (void)runProgram({c.ntfs3gTool, std::to_string(n), path}, false, "-");
    }
    if (exists(path)) vols.push_back({"ntfs-3g", n, path, 0, {}});
    else
      std::fprintf(stderr, "no %s (make it with: %s %llu %s, or pass --make-ntfs3g)\n", path.c_str(),
                   c.ntfs3gTool.c_str(), static_cast<unsigned long long>(n), path.c_str());
  }
  std::vector<ReportConfig> configs;
  // "all": the processors the program was started on; "two": the first two of them.
  const std::vector<int> all = startCpus();
  // The min guards against a machine, or a mask, with a single processor.
  const std::vector<int> two(all.begin(), all.begin() + std::min<size_t>(2, all.size()));
  for (bool cold : {false, true}) {
    configs.push_back({"all", {}, cold});
    // With two processors or fewer, "two" would only repeat "all", so it is left out.
    if (c.twoCpus && all.size() > 2) configs.push_back({"two", two, cold});
  }
  std::vector<ReportRow> rows;
  for (ReportVolume& v : vols) {
    v.mft = mftLayout(v.path);
    if (!v.mft.ok) continue;
    v.records = v.mft.validBytes / v.mft.recordSize;
    std::fprintf(stderr, "== report: %s %s records\n", v.kind.c_str(), grouped(v.records).c_str());
    ReportRow row{v, {}};
    // The peers are skipped above 1000000 nominal records unless --peers-10m asks for them.
    const bool peers = c.peers && (v.nominal <= 1000000 || c.peers10m);
    for (const ReportConfig& rc : configs) {
      ReportCell cell;
      // A part switched off still gets its cell, with the option as the note, so the table shows
      // that it was skipped and why.
      if (rc.cold && !c.cold) cell.note = "--no-cold";
      else if (!rc.cold && !c.warm) cell.note = "--no-warm";
      else measureCell(c, v, rc, peers, cell);
      row.cells.push_back({rc, cell});
    }
    rows.push_back(row);
  }
  return rows;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: zv_load_bench [--quick] [--with-10m] [--runs N] [--peer-runs N] [--no-peers] [--peers-10m]\n"
      "                     [--no-cold] [--no-warm] [--no-two-cpus] [--no-report] [--no-internals] [--no-parallel] [--no-deleted] [--disk-hook]\n"
      "                     [--vol-dir DIR] [--image RECORDS=PATH]... [--sizes N,N,...]\n"
      "                     [--ntfs3g-sizes N,N,...] [--make-ntfs3g] [--ntfs3g-tool PATH]\n"
      "                     [--genvolume PATH] [--zorvik PATH]\n"
      "       zv_load_bench --child-load VOL... [--parallel|--serial] [--disk-hook] [--deleted]\n");
  return 2;
}

// Empty parts are dropped, so "100000,,1000000," gives two numbers. A part that isn't a number
// reads as 0, as strtoull gives it.
std::vector<uint64_t> numberList(const std::string& v) {
  std::vector<uint64_t> out;
  for (size_t p = 0; p < v.size();) {
    size_t e = v.find(',', p);
    if (e == std::string::npos) e = v.size();
    if (e > p) out.push_back(std::strtoull(v.substr(p, e - p).c_str(), nullptr, 10));
    p = e + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  kv::tuneAllocator();
  (void)startCpus();  // before any change of the affinity
  std::vector<std::string> args(argv + 1, argv + argc);
  // The child modes are handled before the options of the benchmark itself. A child must do its
  // one load and nothing else, and print nothing but its figures on standard output.
  if (args.size() == 2 && args[0] == "--child-phases") return childPhases(args[1]);
  if (!args.empty() && args[0] == "--child-load") {
    std::vector<std::string> vols;
    bool parallel = false, hook = false, deleted = false;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--parallel") parallel = true;
      else if (args[i] == "--serial") parallel = false;
      else if (args[i] == "--disk-hook") hook = true;
      else if (args[i] == "--deleted") deleted = true;
      else vols.push_back(args[i]);
    }
    if (vols.empty()) return usage();
    return childLoad(vols, parallel, hook, deleted);
  }

  Config c;
  c.self = selfPath();
  // The defaults follow from where the program lies. For /src/build/bench/zv_load_bench the
  // volumes go to /src/build/bench-vol, the program under test is /src/build/zorvik and the volume
  // script is looked for in /src/tools.
  const std::string exeDir = dirOf(c.self);
  const std::string buildDir = dirOf(exeDir);
  c.volDir = buildDir + "/bench-vol";
  c.genvolume = exeDir + "/zv_genvolume";
  c.zorvik = buildDir + "/zorvik";
  c.ntfs3gTool = dirOf(buildDir) + "/tools/make-bench-volume.sh";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Returns the argument after the option and steps over it, so the loop doesn't take the value
    // for another option. A missing value ends the program with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "zv_load_bench: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return args[++i];
    };
    if (a == "--quick") c.quick = true;
    else if (a == "--runs") c.runs = std::max(1, std::atoi(value().c_str()));
    else if (a == "--no-peers") c.peers = false;
    else if (a == "--no-parallel") c.parallelPart = false;
    else if (a == "--no-deleted") c.deletedPart = false;
    else if (a == "--disk-hook") c.diskHook = true;
    else if (a == "--vol-dir") c.volDir = value();
    else if (a == "--genvolume") c.genvolume = value();
    else if (a == "--zorvik") c.zorvik = value();
    else if (a == "--image") {
      const std::string v = value();
      // Split at the first '=', so the path itself may contain one.
      const size_t eq = v.find('=');
      if (eq == std::string::npos) return usage();
      c.images[std::strtoull(v.substr(0, eq).c_str(), nullptr, 10)] = v.substr(eq + 1);
    } else if (a == "--sizes") {
      c.sizes = numberList(value());
    } else if (a == "--ntfs3g-sizes") {
      c.ntfs3gSizes = numberList(value());
    } else if (a == "--with-10m") {
      // The size is added only if --sizes hasn't named it already, otherwise it would be measured
      // twice.
      if (std::find(c.sizes.begin(), c.sizes.end(), 10000000) == c.sizes.end()) c.sizes.push_back(10000000);
    } else if (a == "--peer-runs") {
      c.peerRuns = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--peers-10m") {
      c.peers10m = true;
    } else if (a == "--no-cold") {
      c.cold = false;
    } else if (a == "--no-warm") {
      c.warm = false;
    } else if (a == "--no-two-cpus") {
      c.twoCpus = false;
    } else if (a == "--no-report") {
      c.report = false;
    } else if (a == "--no-internals") {
      c.internals = false;
    } else if (a == "--make-ntfs3g") {
      c.makeNtfs3g = true;
    } else if (a == "--ntfs3g-tool") {
      c.ntfs3gTool = value();
    } else {
      return usage();
    }
  }
  ::mkdir(c.volDir.c_str(), 0755);

  std::vector<SizeFigures> all;
  for (uint64_t n : c.sizes) {
    SizeFigures f;
    f.records = n;
    f.image = imagePath(c, n);
    all.push_back(f);
  }
  for (SizeFigures& f : all) {
    // A volume of 10000000 records or more is generated only with 30 GiB free, and --quick skips
    // it even when its image exists. The note set here appears in the tables as the reason.
    if (f.records >= 10000000 && !exists(f.image)) {
      if (c.quick) {
        f.note = "--quick";
        continue;
      }
      const uint64_t avail = freeBytes(c.volDir);
      if (avail < (30ull << 30)) {
        f.note = "only " + gib(avail) + " free in " + c.volDir + " (30 GiB needed)";
        continue;
      }
    } else if (f.records >= 10000000 && c.quick) {
      f.note = "--quick";
      continue;
    }
    // A failure leaves its reason in f.note and the loop goes on, so one missing volume doesn't
    // stop the others.
    if (!ensureImage(c, f.records, f.image, f.note)) continue;
    if (c.internals) measureSize(c, f);
  }
  std::vector<ReportRow> report;
  // The report is measured before any table is printed, so the tables come out together; progress
  // goes to standard error meanwhile. It uses the images that the loop above has made.
  if (c.report) report = runReport(c, all);
  if (c.internals) {
    printSizes(all);
    if (c.parallelPart) parallelPart(c, all);
  }
  if (c.report) printReport(report);
  std::printf("\n");
  if (c.internals) printSizeKeys(all);
  return 0;
}
