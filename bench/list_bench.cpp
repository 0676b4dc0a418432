// zv_list_bench: the file list's rebuild, search and sorts on generated volumes
// of 1 000 000 and 10 000 000 MFT records, each figure beside its floor from the
// same run: a plain case-sensitive memmem over the same names, one contiguous
// UTF-8 buffer, one thread (and split over all threads).
//
//   zv_list_bench [--vol-dir DIR] [--genvolume PATH] [--threads N] [--runs R] [RECORDS...]
//
// Volumes are DIR/ntfs-1m.img, DIR/ntfs-10m.img ... (DIR defaults to "vol" beside
// this program); a missing one is generated with zv_genvolume and kept. Every
// figure is the median of R runs (default 5), with all threads and with one.
// Memory: the peak resident size above the size before each step (the kernel's
// peak is reset through /proc/self/clear_refs), and the bytes of the list's rows and of
// the search index.
#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "catalogue/store.h"
#include "filelist/file_list_state.h"
#include "filelist/list_filter.h"
#include "kvlib/ui/list_control.h"
#include "filelist/search.h"
#include "filelist/sort.h"
#include "kvlib/msgbox.h"
#include "kvlib/pool.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"
#include "kvlib/ticks.h"
#include "loading/load_controller.h"
#include "loading/progress.h"

namespace {

using Clock = std::chrono::steady_clock;

// The clock sums the processor time of every thread in the process, so a run over several threads
// can report more than its wall time. tv_sec = 2 with tv_nsec = 500000000 gives 2500 ms.
double cpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// v is a copy, so sorting it leaves the caller's run order alone. It must hold at least one value,
// which timeIt ensures as long as runs is 1 or more; main clamps --runs to that. For {5, 1, 3, 9}
// the middle pair is 3 and 5, so the result is 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// readlink writes no terminating zero, so the string is built from the returned length. When the
// link can't be read, "./x" stands in for the path and the directory comes out as ".".
std::string exeDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p = n > 0 ? std::string(buf, size_t(n)) : std::string("./x");
  return p.substr(0, p.rfind('/'));
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Lowers the recorded peak to the current resident size, so the next peak read belongs to the step
// in between. A failed write is silent, and the peak then still covers earlier steps.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double mib(uint64_t b) { return double(b) / (1024.0 * 1024.0); }

// 1000000 gives "1m" and 250000 gives "250k". The result is part of the image's file name, so a
// change of format makes runSize miss the images already kept and generate them again.
std::string sizeName(uint64_t n) {
  return n % 1000000 == 0 ? fmt::format("{}m", n / 1000000) : fmt::format("{}k", n / 1000);
}

// One table row. The index into ms is the pass number of runSize: 0 with the chosen thread count,
// 1 with one thread. cpu1 is filled in pass 1 and extraPeakMiB in pass 0, while rows is written in
// both.
struct Figure {
  std::string what;
  double ms[2] = {0, 0};  // all threads, one thread
  double cpu1 = 0;        // processor time with one thread
  double extraPeakMiB = 0;
  size_t rows = 0;
};

zv::NullListView view;
// Shared state of the whole program: rebuild and the sort steps work on it in place, so each timed
// step starts from the rows and header that the step before it left.
zv::FileList list;  // the benchmark's file list

// Median time of fn over runs; before each run prep (not timed). cpu: the median
// processor time of the process over the same runs.
double timeIt(int runs, const std::function<void()>& prep, const std::function<void()>& fn, double* cpu = nullptr) {
  std::vector<double> t, c;
  for (int i = 0; i < runs; ++i) {
    prep();
    // The processor clock is read outside the wall-clock interval on both sides, so its system
    // calls don't count as wall time. prep has finished before either clock starts.
    const double c0 = cpuMs();
    const auto t0 = Clock::now();
    fn();
    t.push_back(msSince(t0));
    c.push_back(cpuMs() - c0);
  }
  if (cpu) *cpu = median(c);
  return median(t);
}

// Puts the two search texts into the shared list and fills list.rows anew from the loaded volumes.
// Callers read list.rows.size() afterwards as the number of matches.
void rebuild(const std::u16string& file, const std::u16string& dir) {
  list.search.fileSearchText = file;
  list.search.dirSearchText = dir;
  zv::insertMFTList(list, view, false, false, zv::volumeSlots());
}

// The names as rows of the list: every named entry and its sub-entries, UTF-8, one
// after the other with a zero between.
std::string plainNames(const zv::VolumeInfo& s) {
  std::string out;
  for (uint32_t j = 0; j < s.entryCount; ++j) {
    const zv::MftEntry& e = s.entries[j];
    // An entry without a name is left out together with its sub-entries.
    if (!e.name) continue;
    out += kv::toUtf8(e.name);
    out.push_back(0);
    if (e.subEntries)
      for (const zv::MftEntry& sub : *e.subEntries) {
        // A sub-entry without a name still adds its zero, an empty name that a non-empty needle
        // can't match.
        if (sub.name) out += kv::toUtf8(sub.name);
        out.push_back(0);
      }
  }
  return out;
}

// memmem of needle over buffer, counting the hits (each name at most once).
size_t plainScan(const std::string& buf, const std::string& needle, size_t from, size_t to) {
  // from must be a name's start. After a hit the scan jumps past the name's closing zero, so a
  // second hit in the same name isn't counted: for "ab" in "abab\0ab\0" the hits are at 0 and 5,
  // giving 2. The zeros also keep a hit from spanning two names.
  size_t hits = 0, pos = from;
  while (pos < to) {
    const void* h = ::memmem(buf.data() + pos, to - pos, needle.data(), needle.size());
    if (!h) break;
    ++hits;
    const size_t at = size_t(static_cast<const char*>(h) - buf.data());
    const void* z = ::memchr(buf.data() + at, 0, to - at);
    pos = z ? size_t(static_cast<const char*>(z) - buf.data()) + 1 : to;
  }
  return hits;
}

volatile size_t sink = 0;  // keeps the floor's scans from being optimised away

double floorScan(const std::string& buf, const std::string& needle, unsigned threads, int runs, double* cpu) {
  return timeIt(
      runs, [] {},
      [&] {
        if (threads <= 1) {
          sink = sink + plainScan(buf, needle, 0, buf.size());
          return;
        }
        const size_t parts = threads * 4;
        std::vector<size_t> bound(parts + 1);
        for (size_t p = 0; p <= parts; ++p) {
          // Moves each cut forward to just after a zero, so no name is split between two parts.
          // With "abc\0def\0" cut in four, the raw cuts 0, 2, 4, 6, 8 become 0, 4, 4, 8, 8: two
          // parts hold one name each and two are empty, which plainScan takes as no hits.
          size_t b = buf.size() * p / parts;
          while (b > 0 && b < buf.size() && buf[b - 1] != 0) ++b;  // at a name's start
          bound[p] = std::min(b, buf.size());
        }
        kv::parallelFor(parts, [&](size_t p) { sink = sink + plainScan(buf, needle, bound[p], bound[p + 1]); });
      },
      cpu);
}

// Measures one volume from start to end: generate it if missing, load it, choose a search word,
// time the index build, time each operation in two passes, then time the query forms. The list and
// the catalogue are released at the end, so the next size doesn't carry this one's memory. Returns
// 1 when the volume can't be generated or loaded, which makes main stop.
int runSize(uint64_t records, const std::string& volDir, const std::string& genvolume, unsigned threads, int runs) {
  const std::string image = volDir + "/ntfs-" + sizeName(records) + ".img";
  if (!exists(image)) {
    std::printf("generating %s ...\n", image.c_str());
    std::fflush(stdout);
    // The single quotes keep paths with spaces as one shell word. The generator's standard output
    // is dropped so it doesn't mix with the tables.
    const std::string cmd = fmt::format("'{}' --records {} --out '{}' >/dev/null", genvolume, records, image);
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "zv_list_bench: %s failed\n", cmd.c_str());
      return 1;
    }
  }
  zv::initVolumeSlots();
  zv::LoadUi ui;
  ui.tick = [] {
    (void)zv::drainProgress();
    return false;
  };
  const auto tl = Clock::now();
  const zv::LoadOutcome outcome = zv::readMFTAll(zv::volumeSlots(), {image}, zv::LoadOptions{}, ui);
  if (!outcome.loaded) {
    std::fprintf(stderr, "zv_list_bench: %s did not load\n", image.c_str());
    return 1;
  }
  const double loadSeconds = msSince(tl) / 1000;
  zv::VolumeInfo* slots = zv::volumeSlots();
  const uint64_t rssLoaded = kv::getUsedMemorySize64(0);
  std::printf("\n%s: %u records loaded in %.1f s, resident %.0f MiB\n", image.c_str(), slots[0].entryCount, loadSeconds,
              mib(rssLoaded));

  list.settings = zv::ListSettings{};                      // the values before a profile is read
  // The rebuild before the printf keeps first-search work out of the timed runs. It also fills
  // list.rows, so the row count is right whichever printf argument is evaluated first.
  if (const char* only = std::getenv("ZV_BENCH_QUERY")) {  // one query, for a profiler
    const std::u16string q = kv::fromUtf8(only);
    rebuild(q, u"");
    std::printf("%s: %.2f ms, %zu rows\n", only,
                timeIt(
                    runs, [] {}, [&] { rebuild(q, u""); }),
                list.rows.size());
    return 0;
  }
  const std::string names = plainNames(slots[0]);

  // A word that about 1 % of the rows hold.
  rebuild(u"", u"");
  const size_t allRows = list.rows.size();
  std::u16string word;
  // Larger than any possible distance, so the first candidate is taken and later ones must come
  // strictly closer to 1 %. With 1000000 rows, 12000 hits lie 0.002 away and beat 30000 hits,
  // which lie 0.02 away.
  double best = 1e9;
  for (const char16_t* w : {u"café", u"résumé", u"документ", u"αναφορά", u"dvořák", u"übersicht", u"資料", u"報告書",
                            u"議事録", u"見積書", u"写真", u"meeting_1", u"report_2", u"budget_1"}) {
    rebuild(w, u"");
    const double share = double(list.rows.size()) / double(allRows);
    if (std::abs(share - 0.01) < best) best = std::abs(share - 0.01), word = w;
  }
  const std::u16string three = word + u" _ .";
  const std::u16string dirWord = u"project";
  // The floor's needle: the word as the names spell it (case-sensitive).
  std::string plainWord = kv::toUtf8(word);
  // Names are expected to start with a capital, while the floor's memmem compares bytes.
  // "meeting_1" becomes "Meeting_1"; a word whose first byte isn't a to z, such as "документ",
  // stays as it is.
  if (plainWord == "café") plainWord = "Café";
  else if (plainWord == "résumé") plainWord = "Résumé";
  else if (!plainWord.empty() && plainWord[0] >= 'a' && plainWord[0] <= 'z') plainWord[0] = char(plainWord[0] - 32);

  std::vector<Figure> figs;
  // The reference points into figs, and a later add may move the vector's storage, so it must be
  // used up before the next add.
  auto add = [&](std::string what) -> Figure& {
    Figure g;
    g.what = std::move(what);
    figs.push_back(std::move(g));
    return figs.back();
  };
  resetPeak();
  const uint64_t before = kv::getUsedMemorySize64(0);
  // Dropping the index makes the following rebuild create it again, so indexMs holds the index
  // build plus one search for the word.
  zv::resetSearchIndex(list.searchIndex);
  const auto ti = Clock::now();
  rebuild(word, u"");
  const double indexMs = msSince(ti);
  const size_t indexBytes = list.searchIndex.index->bytesUsed();
  const uint64_t peakAfter = kv::getUsedMemorySize64(1);
  const double indexPeak = peakAfter > before ? mib(peakAfter - before) : 0.0;

  for (int pass = 0; pass < 2; ++pass) {
    kv::ScopedThreadConfig config({.threads = pass == 0 ? threads : 1});
    // Pass 0 appends the figures and pass 1 walks them again by position. Both passes must
    // therefore make the same measure and fig calls in the same order, or the one-thread times
    // land in the wrong rows.
    size_t f = 0;
    auto fig = [&](const std::string& what) -> Figure& {
      if (pass == 0) return add(what);
      return figs[f++];
    };
    auto measure = [&](const std::string& what, const std::function<void()>& prep, const std::function<void()>& fn) {
      Figure& g = fig(what);
      resetPeak();
      const uint64_t rss0 = kv::getUsedMemorySize64(0);
      // prep runs inside timeIt too, so its memory counts towards the peak although its time
      // doesn't count towards the figure.
      g.ms[pass] = timeIt(runs, prep, fn, pass == 1 ? &g.cpu1 : nullptr);
      const uint64_t peak = kv::getUsedMemorySize64(1);
      if (pass == 0) g.extraPeakMiB = peak > rss0 ? mib(peak - rss0) : 0.0;
      g.rows = list.rows.size();
    };
    measure(
        "rebuild, no words", [] {}, [] { rebuild(u"", u""); });
    measure(
        "rebuild, one word \"" + kv::toUtf8(word) + "\"", [] {}, [&] { rebuild(word, u""); });
    measure(
        "rebuild, three words \"" + kv::toUtf8(three) + "\"", [] {}, [&] { rebuild(three, u""); });
    measure(
        "rebuild, directory word \"" + kv::toUtf8(dirWord) + "\"", [] {}, [&] { rebuild(u"", dirWord); });
    zv::HeaderState& h = list.header;
    // Column 4 is the name and column 7 the size, as the labels tell. The rebuild in prep puts the
    // rows back in list order, so no run sorts what an earlier run has already sorted.
    measure(
        "first sort by name (all rows)", [&] { rebuild(u"", u""); },
        [&] {
          h.click(4);
          zv::sortMFT(list, view, 4, -1, slots);
        });
    // prep sorts by size first, so the timed sort has to move the rows back into name order in
    // each run.
    measure(
        "sort by name, ranks valid",
        [&] {
          h.click(7);
          zv::sortMFT(list, view, 7, 4, slots);
        },
        [&] {
          h.click(4);
          zv::sortMFT(list, view, 4, 7, slots);
        });
    // Starts from the name order that the step before left, and each run reverses the result of
    // the previous run. Moving this step changes what it reverses.
    measure(
        "reversal", [] {},
        [&] {
          h.click(4);
          zv::sortMFTReverse(list, view);
        });
    measure(
        "sort by size (biggest first)", [&] { h.click(0); },
        [&] {
          h.click(7);
          zv::sortMFT(list, view, 7, 0, slots);
        });
    // Must stay the last figure of the pass: the floor values below are taken from figs.back().
    Figure& fl = fig("floor: memmem \"" + plainWord + "\", case-sensitive");
    fl.ms[pass] = floorScan(names, plainWord, pass == 0 ? threads : 1, runs, pass == 1 ? &fl.cpu1 : nullptr);
    fl.rows = plainScan(names, plainWord, 0, names.size());
  }
  const double floor1 = figs.back().ms[1];
  const double floorN = figs.back().ms[0];
  const double floorCpu = figs.back().cpu1;

  std::printf("names: %zu rows, %.1f MiB as UTF-8; %u threads\n", allRows, mib(names.size()), threads);
  std::printf(
      "search index: built in %.1f ms (first search after the load, %u threads), %.1f MiB (%.1f bytes "
      "per row), peak +%.1f MiB\n",
      indexMs, threads, mib(indexBytes), double(indexBytes) / double(allRows), indexPeak);
  std::printf("%-46s %9s %9s %9s %7s %7s %7s %9s %9s\n", "operation", "ms", "ms 1thr", "cpu 1thr", "x floor", "x fl 1t",
              "x fl cpu", "rows", "peak+MiB");
  for (const Figure& g : figs) {
    // The ratios to the floor are printed for the word searches, which are picked out by the start
    // of their label. A reworded label loses its ratios.
    const bool search = g.what.rfind("rebuild, one", 0) == 0 || g.what.rfind("rebuild, three", 0) == 0;
    auto ratio = [&](double a, double b) { return search ? fmt::format("{:.2f}", a / b) : std::string(); };
    std::printf("%-46s %9.2f %9.2f %9.2f %7s %7s %7s %9zu %9.1f\n", g.what.c_str(), g.ms[0], g.ms[1], g.cpu1,
                ratio(g.ms[0], floorN).c_str(), ratio(g.ms[1], floor1).c_str(), ratio(g.cpu1, floorCpu).c_str(), g.rows,
                g.extraPeakMiB);
  }
  std::printf("listRows: %.1f MiB (capacity %zu rows of 8 bytes)\n", mib(list.rows.capacity() * 8),
              list.rows.capacity());

  // The query language: each form's rebuild against the plain word's, in the same
  // run, all threads; the target is the ratio (or the time) that it should keep.
  kv::ScopedThreadConfig config({.threads = threads});
  std::u16string thousand = u"regex:";
  // Builds "regex:w0x0|w1x7|w2x14" and so on up to w999x6993, a thousand alternatives.
  for (int i = 0; i < 1000; ++i) thousand += (i ? u"|" : u"") + kv::fromUtf8(fmt::format("w{}x{}", i, i * 7));
  std::u16string wild32, wild32b;
  for (int i = 0; i < 32; ++i) {
    // wild32 repeats one word 32 times. wild32b gives each copy a different last character, from 0
    // to 9 and then a to v, so no two of its words are equal.
    wild32 += i ? u" *a*a*a*" : u"*a*a*a*";
    wild32b += kv::fromUtf8(fmt::format("{}*a*a*a*{}", i ? " " : "", "0123456789abcdefghijklmnopqrstuv"[i]));
  }
  const struct {
    std::u16string query;
    const char* target;
  } queries[] = {
      {word, "plain word"},
      {u".jpg", "(the literal of the next two: same rows)"},
      {u"*.jpg", "<= 2x"},
      {u"ext:jpg", "<= 2x"},
      {u"size:>1mb", "<= 2x"},
      {u"dm:2024", "<= 2x"},
      {u"report !draft jpg|png", "<= 3x"},
      {u"regex:^img_[0-9]{8}", "<= 30 ms at 1M"},
      {u"regex:(a|b)c.*d", "<= 30 ms at 1M"},
      {u"regex:(a*)*b", "<= 100 ms at 1M"},
      {thousand, "<= 100 ms at 1M"},
      {wild32, "<= 100 ms at 1M"},
      {wild32b, "(32 different words)"},
  };
  std::printf("\nqueries (median of %d, %u threads)     %9s %9s %9s %9s  %s\n", runs, threads, "ms", "x word", "rows",
              "peak+MiB", "target");
  double plainMs = 0;
  for (const auto& q : queries) {
    resetPeak();
    const uint64_t rss0 = kv::getUsedMemorySize64(0);
    const double ms = timeIt(
        runs, [] {}, [&] { rebuild(q.query, u""); });
    const uint64_t peak = kv::getUsedMemorySize64(1);
    // The first query sets the divisor for the "x word" column, so the plain word must stay first
    // in the array. The targets are printed beside the figures, not checked.
    if (plainMs == 0) plainMs = ms;
    std::string shown = kv::toUtf8(q.query);
    if (shown.size() > 36) shown = shown.substr(0, 28) + fmt::format("... ({} B)", shown.size());
    std::printf("  %-38s %9.2f %9.2f %9zu %9.1f  %s\n", shown.c_str(), ms, ms / plainMs, list.rows.size(),
                peak > rss0 ? mib(peak - rss0) : 0.0, q.target);
    if (list.queryError) std::printf("    error: %s\n", zv::queryErrorMessageEn(list.queryError).c_str());
  }
  zv::NullListView v;
  zv::resetMFTList(list, v);
  // Swapping with an empty vector gives the rows' capacity back, which clear would keep.
  std::vector<zv::ListRow>().swap(list.rows);
  zv::freeMFT(slots);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  kv::setMessageBoxPresenter([](const std::string&, const std::string& text) {
    std::fprintf(stderr, "zv_list_bench: %s\n", text.c_str());
    return 1;
  });
  std::string volDir = exeDir() + "/vol", genvolume = exeDir() + "/zv_genvolume";
  unsigned threads = kv::listThreads();
  int runs = 5;
  std::vector<uint64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop doesn't read an option's value as
    // an option of its own.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zv_list_bench: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--vol-dir") volDir = value();
    else if (a == "--genvolume") genvolume = value();
    else if (a == "--threads") threads = unsigned(std::stoul(value()));
    else if (a == "--runs") runs = std::max(1, std::stoi(value()));
    else if (!a.empty() && a[0] != '-') sizes.push_back(std::stoull(a));
    else {
      std::fprintf(stderr,
                   "usage: zv_list_bench [--vol-dir DIR] [--genvolume PATH] [--threads N] [--runs R] [RECORDS...]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {1000000, 10000000};
  ::mkdir(volDir.c_str(), 0755);
  std::printf("zv_list_bench: %u threads, median of %d runs\n", threads, runs);
  for (uint64_t n : sizes)
    if (runSize(n, volDir, genvolume, threads, runs) != 0) return 1;
  return 0;
}
