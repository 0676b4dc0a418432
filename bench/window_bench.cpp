// zv_window_bench: the file list window on Qt (offscreen) over generated volumes
// of 1 000 000 and 10 000 000 MFT records, printed after the headless figures of
// zv_list_bench from the same run (same volumes):
//   - from the end of the 300 ms pause to the repainted list with the new rows,
//   - a header click to the repainted list (full sorts, and the reversal),
//   - scrolling one page of the list,
//   - from the program's start to the first painted window with the demo volume
//     loaded (a child process that runs the real start-up path of the window),
//   - the window's memory beyond the catalogue and the list.
// Every time is the median of R runs (default 5).
//
//   zv_window_bench [--vol-dir DIR] [--genvolume PATH] [--runs R] [--no-list-bench]
//                   [--screenshots DIR] [RECORDS...]
//
// --screenshots DIR writes the file list (also with a wildcard, with filters and
// with a word that cannot be used), the drive list and the loading dialog at
// the first size (default 1M) as PNG files into DIR and measures nothing.
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <fmt/format.h>

#include "app/zv_messages.h"
#include "drives/drive_list_dialog.h"
#include "filelist/file_list_window.h"
#include "filelist/list_filter.h"
#include "kvlib/ticks.h"
#include "kvlib/ui/qt/qt_dialog.h"
#include "kvlib/ui/qt/qt_list.h"
#include "kvlib/ui/host.h"
#include "loading/load_controller.h"
#include "loading/loading_dialog.h"
#include "loading/progress.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

std::string exeDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, size_t(n));
  return p.substr(0, p.rfind('/'));
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string sizeName(uint64_t n) {
  return n % 1000000 == 0 ? std::to_string(n / 1000000) + "m" : std::to_string(n / 1000) + "k";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void pump() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The file list window open on Qt over the loaded catalogue.
struct Window {
  zv::FileListWindow state;
  kvui::qt::QtDialog* dialog = nullptr;
  QTableView* table = nullptr;
  QLineEdit* fileBox = nullptr;

  void open(kvui::Host& host) {
    state.catalogue = zv::volumeSlots();
    kvui::Dialog* d = host.openModeless(zv::fileListWindowDesc(state, nullptr));
    dialog = dynamic_cast<kvui::qt::QtDialog*>(d);
    dialog->resize(1200, 700);
    table = static_cast<kvui::qt::QtListView*>(dialog->list(zv::IDDV_MFT))->widget();
    fileBox = dialog->findChildren<QLineEdit*>().value(0);
    pump();
  }
  void repaint() { table->viewport()->repaint(); }
  // The rebuild as the tick after the pause runs it, and the repaint.
  void rebuildNow() {
    state.needRebuild = true;
    state.lastEditTime = 0;
    dialog->deliver({kvui::EventKind::Timer});
    repaint();
  }
  void columnClick(int column) {
    dialog->deliver({kvui::EventKind::List, zv::IDDV_MFT, kvui::kListColumnClick, -1, column});
    repaint();
  }
};

// Child mode: the program's start-up path of the window, until the first paint of
// the list with the demo volume's rows; prints "painted" and ends.
int firstPaint(int argc, char** argv, const std::string& demo) {
  zv::initVolumeSlots();
  std::unique_ptr<kvui::Host> host = kvui::createQtHost(argc, argv, {"crash", true});
  Window w;
  w.state.options.drives = {demo};
  w.state.catalogue = zv::volumeSlots();
  kvui::Dialog* d = host->openModeless(zv::fileListWindowDesc(w.state, nullptr));
  auto* dialog = dynamic_cast<kvui::qt::QtDialog*>(d);
  QTableView* table = static_cast<kvui::qt::QtListView*>(dialog->list(zv::IDDV_MFT))->widget();
  struct PaintWatch : QObject {
    explicit PaintWatch(const zv::FileList& l) : list(l) {}
    const zv::FileList& list;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint && !list.rows.empty()) {
        std::printf("painted %zu\n", list.rows.size());
        std::fflush(stdout);
        std::_Exit(0);
      }
      return false;
    }
  } watch(w.state.list);
  table->viewport()->installEventFilter(&watch);
  QTimer::singleShot(20000, [] { std::_Exit(1); });
  return host->exec();
}

double timeFirstPaint(const std::string& self, const std::string& demo, int runs) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    FILE* p = ::popen(fmt::format("'{}' --first-paint '{}' 2>/dev/null", self, demo).c_str(), "r");
    if (!p) return -1;
    char line[128] = {};
    const bool ok = std::fgets(line, sizeof line, p) != nullptr;
    v.push_back(ok ? msSince(t0) : -1);
    ::pclose(p);
  }
  return median(v);
}

bool loadImage(const std::string& image) {
  zv::LoadUi ui;
  ui.tick = [] {
    (void)zv::drainProgress();
    return false;
  };
  return zv::readMFTAll(zv::volumeSlots(), {image}, zv::LoadOptions{}, ui).loaded;
}

std::string ensureVolume(uint64_t records, const std::string& volDir, const std::string& genvolume) {
  const std::string image = volDir + "/ntfs-" + sizeName(records) + ".img";
  if (!exists(image)) {
    std::printf("generating %s ...\n", image.c_str());
    std::fflush(stdout);
    ::mkdir(volDir.c_str(), 0755);
    const std::string cmd = fmt::format("'{}' --records {} --out '{}' >/dev/null", genvolume, records, image);
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return image;
}

void setSearch(Window& w, const QString& text) {
  w.fileBox->setText(text);  // the box's change: the rebuild is scheduled
  pump();
}

int measure(kvui::Host& host, const std::string& image, int runs, double firstPaintMs) {
  if (!loadImage(image)) {
    std::fprintf(stderr, "zv_window_bench: %s did not load\n", image.c_str());
    return 1;
  }
  zv::VolumeInfo* slots = zv::volumeSlots();
  Window w;
  zv::FileList& list = w.state.list;  // the settings before a profile is read
  zv::NullListView nv;
  zv::insertMFTList(list, nv, false, false, slots);  // the list and its search index, as headless
  list.search.fileSearchText = u"資料";
  zv::insertMFTList(list, nv, false, false, slots);
  list.search.fileSearchText.clear();
  zv::insertMFTList(list, nv, false, false, slots);
  const size_t rows = list.rows.size();
  resetPeak();
  const uint64_t rss0 = kv::getUsedMemorySize64(0);
  w.open(host);
  w.rebuildNow();
  pump();
  const uint64_t rss1 = kv::getUsedMemorySize64(0), peak1 = kv::getUsedMemorySize64(1);

  struct Row {
    std::string what;
    double ms;
    size_t rows;
  };
  std::vector<Row> out;
  auto timed = [&](const std::string& what, const std::function<void()>& prep, const std::function<void()>& fn) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
      prep();
      const auto t0 = Clock::now();
      fn();
      v.push_back(msSince(t0));
    }
    out.push_back({what, median(v), list.rows.size()});
  };
  timed(
      "pause end -> repainted, one word \"資料\"",
      [&] {
        setSearch(w, "");
        w.rebuildNow();
        setSearch(w, QStringLiteral("資料"));
      },
      [&] { w.rebuildNow(); });
  timed(
      "pause end -> repainted, no words (all rows)",
      [&] {
        setSearch(w, QStringLiteral("資料"));
        w.rebuildNow();
        setSearch(w, "");
      },
      [&] { w.rebuildNow(); });
  timed(
      "header click name -> repainted (full sort)", [&] { w.rebuildNow(); }, [&] { w.columnClick(4); });
  timed(
      "header click name again -> repainted (reversal)", [] {}, [&] { w.columnClick(4); });
  timed(
      "header click size -> repainted (full sort)", [&] { w.rebuildNow(); }, [&] { w.columnClick(7); });
  {
    std::vector<double> v;
    QScrollBar* bar = w.table->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    w.repaint();
    for (int i = 0; i < runs * 20; ++i) {
      const auto t0 = Clock::now();
      bar->setValue(bar->value() + bar->pageStep());
      w.repaint();
      v.push_back(msSince(t0));
    }
    out.push_back({"scroll one page -> repainted", median(v), list.rows.size()});
  }
  std::printf("\nwindow, %s (%u records, %zu rows in the full list), offscreen, median of %d\n", image.c_str(),
              slots[0].entryCount, rows, runs);
  std::printf("%-52s %10s %10s\n", "operation", "ms", "rows");
  for (const Row& r : out) std::printf("%-52s %10.2f %10zu\n", r.what.c_str(), r.ms, r.rows);
  if (firstPaintMs >= 0) std::printf("%-52s %10.2f\n", "start -> first painted window, demo volume", firstPaintMs);
  std::printf("window memory beyond catalogue and list: resident +%.1f MiB, peak +%.1f MiB (%.2f bytes per row)\n",
              mib(double(rss1) - double(rss0)), mib(double(peak1) - double(rss0)),
              (double(rss1) - double(rss0)) / double(std::max<size_t>(rows, 1)));
  // Ended as the window ends: its tick stops and its Destroy releases the catalogue
  // and the list (the state w goes out of scope here, before Qt deletes the widget).
  w.dialog->end(0);
  pump();
  return 0;
}

// The screenshots: the file list sorted by name with a search word, the drive
// list over it, and the loading dialog during a load.
int screenshots(kvui::Host& host, const std::string& image, const std::string& dir) {
  if (!loadImage(image)) return 1;
  Window w;
  w.open(host);
  w.rebuildNow();
  w.columnClick(4);
  setSearch(w, QStringLiteral("報告書"));
  w.rebuildNow();
  w.table->selectRow(3);
  pump();
  w.dialog->deliver({kvui::EventKind::List, zv::IDDV_MFT, kvui::kListFocusChanged, 3});
  pump();
  bool ok = w.dialog->grab().save(QString::fromStdString(dir + "/file-list-1m.png"));

  // The query language: a wildcard, filters together, and a word that cannot be
  // used (the list stays as it was and the status line says why).
  const struct {
    QString text;
    const char* file;
  } queries[] = {
      {QStringLiteral("IMG_*.jpg"), "file-list-query-wildcard.png"},
      {QStringLiteral("ext:jpg;png size:>1mb dm:2020..2025 !draft"), "file-list-query-filter.png"},
      {QStringLiteral("ext:jpg;png size:>1mbb dm:2020..2025"), "file-list-query-error.png"},
  };
  for (const auto& q : queries) {
    setSearch(w, q.text);
    w.rebuildNow();
    pump();
    ok = w.dialog->grab().save(QString::fromStdString(dir + "/" + q.file)) && ok;
  }
  setSearch(w, QStringLiteral("報告書"));
  w.rebuildNow();

  // The drive list, modal over the window: grabbed, then cancelled.
  QTimer::singleShot(600, [&] {
    if (QWidget* m = QApplication::activeModalWidget()) {
      pump();
      ok = m->grab().save(QString::fromStdString(dir + "/drive-list.png")) && ok;
      static_cast<QDialog*>(m)->reject();
    }
  });
  zv::DriveListSource source;
  source.loadedDrives = [&] { return std::vector<std::string>{image}; };
  std::vector<std::string> chosen;
  zv::DriveList(*w.dialog, chosen, source);

  // The loading dialog: the image again, grabbed while its row is part-way.
  QTimer poll;
  bool shot = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* m = nullptr;  // the loading dialog leaves the window closable: not an application-modal one
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top->windowTitle() == QStringLiteral("MFT読み込み中")) m = top;
    auto* t = m ? m->findChild<QTableView*>() : nullptr;
    if (!t || shot) return;
    const QString pct = t->model()->index(0, 2).data().toString();
    const int percent = QString(pct).remove(QLatin1Char('%')).toInt();
    if (pct.isEmpty() || percent <= 0 || percent >= 100) return;
    shot = true;
    ok = m->grab().save(QString::fromStdString(dir + "/loading-1m.png")) && ok;
  });
  poll.start(10);
  zv::LoadingMFT(*w.dialog, {image}, zv::LoadOptions{});
  poll.stop();
  w.dialog->end(0);
  std::printf("screenshots in %s: file-list-1m.png, file-list-query-*.png, drive-list.png, loading-1m.png%s\n",
              dir.c_str(), ok && shot ? "" : " (some failed)");
  return ok && shot ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string volDir = exeDir() + "/vol", genvolume = exeDir() + "/zv_genvolume", shots;
  int runs = 5;
  bool listBench = true;
  std::vector<uint64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--first-paint") return firstPaint(argc, argv, value());
    if (a == "--vol-dir") volDir = value();
    else if (a == "--genvolume") genvolume = value();
    else if (a == "--runs") runs = std::max(1, std::atoi(value().c_str()));
    else if (a == "--no-list-bench") listBench = false;
    else if (a == "--screenshots") shots = value();
    else if (!a.empty() && a[0] >= '0' && a[0] <= '9') sizes.push_back(std::strtoull(a.c_str(), nullptr, 10));
    else {
      std::fprintf(stderr,
                   "usage: zv_window_bench [--vol-dir DIR] [--genvolume PATH] [--runs R] [--no-list-bench] "
                   "[--screenshots DIR] [RECORDS...]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = shots.empty() ? std::vector<uint64_t>{1000000, 10000000} : std::vector<uint64_t>{1000000};
  std::vector<std::string> images;
  for (uint64_t n : sizes) {
    images.push_back(ensureVolume(n, volDir, genvolume));
    if (images.back().empty()) return 1;
  }
  if (listBench && shots.empty()) {
    std::string cmd = fmt::format("'{}/zv_list_bench' --vol-dir '{}' --runs {}", exeDir(), volDir, runs);
    for (uint64_t n : sizes) cmd += " " + std::to_string(n);
    std::printf("== zv_list_bench (headless, same volumes)\n");
    std::fflush(stdout);
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "zv_window_bench: zv_list_bench failed\n");
    std::printf("\n== zv_window_bench\n");
  }
  int qargc = 1;
  std::unique_ptr<kvui::Host> host = kvui::createQtHost(qargc, argv, {"crash", true});
  zv::initVolumeSlots();
  zv::installMessageTexts();  // the loading rows' status texts
  if (!shots.empty()) return screenshots(*host, images.front(), shots);
  const std::string demo = volDir + "/demo.img";
  if (!exists(demo))
    std::system(fmt::format("xz -dc '{}/tests/fixtures/basic.img.xz' > '{}'", ZV_SOURCE_DIR, demo).c_str());
  const double firstPaintMs = timeFirstPaint(exeDir() + "/zv_window_bench", demo, runs);
  for (size_t i = 0; i < sizes.size(); ++i)
    if (measure(*host, images[i], runs, i == 0 ? firstPaintMs : -1) != 0) return 1;
  return 0;
}
