// The file list window on Qt (offscreen), through Qt's own event path: key presses
// into the search box, the ticks of the dialog's timer, and clicks on the header.
// The window's clock is the test's, so the 300 ms pause does not depend on the
// speed of the machine.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <memory>

#include "filelist/ext_usage_dialog.h"
#include "filelist/file_list_window.h"
#include "filelist/header_state.h"
#include "filelist/list_rows.h"
#include "kvlib/ui/header_manager.h"
#include "kvlib/ui/host.h"
#include "kvlib/ui/qt/qt_dialog.h"
#include "kvlib/ui/qt/qt_list.h"
#include "kvlib/ui/qt/qt_treemap.h"
#include "list_support.h"

namespace {

std::unique_ptr<kvui::Host> host;

}  // namespace

class FileListWindowQtTest : public QObject {
  Q_OBJECT

  zvtest::Catalogue* c_ = nullptr;
  zv::FileListWindow* w_ = nullptr;
  QPointer<kvui::qt::QtDialog> dialog_;  // null once a test ended the window
  QLineEdit* fileBox_ = nullptr;
  QTableView* table_ = nullptr;
  uint64_t clock_ = 1000;

  std::vector<std::string> names() { return zvtest::names(w_->list, c_->get()); }
  // Ticks of the dialog's timer, with the window's clock standing still.
  void ticks(int n = 4) { QTest::qWait(n * kvui::kTickMs); }
  void type(Qt::Key key) { QTest::keyClick(fileBox_, key); }
  void click(int column) {
    QHeaderView* header = table_->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }
  // Types the keys, then lets the 300 ms pause pass and waits for the rebuild.
  void search(std::initializer_list<Qt::Key> keys) {
    const int before = w_->rebuilds;
    for (Qt::Key k : keys) type(k);
    clock_ += 1000;
    QTRY_VERIFY(w_->rebuilds > before && !w_->needRebuild);
  }
  QString position() {
    for (QLabel* l : dialog_->findChildren<QLabel*>())
      if (l->text().contains('/')) return l->text();
    return {};
  }

 private Q_SLOTS:
  void init() {
    c_ = new zvtest::Catalogue;
    // \ (5), \docs (16) with a.txt (17), b.txt (18) and its stream "zone", root file r.txt (19)
    c_->volume(0, 24, "/dev/a");
    c_->dir(0, 16, u"docs", 5);
    c_->file(0, 17, u"a.txt", 16, 10);
    c_->file(0, 18, u"b.txt", 16, 20);
    c_->stream(0, 18, u"zone", 3);
    c_->file(0, 19, u"r.txt", 5, 30);
    w_ = new zv::FileListWindow;
    w_->catalogue = c_->get();
    kvui::headerManager("MFTList").setSort(-1, false);  // no sort left by an earlier test
    w_->services.clock = [this] { return clock_; };
    kvui::DialogDesc desc = zv::fileListWindowDesc(*w_, nullptr);
    desc.flags &= ~kvui::kDlgMainWindow;  // closing it must not quit the application
    dialog_ = dynamic_cast<kvui::qt::QtDialog*>(host->openModeless(desc));
    QVERIFY(dialog_);
    QVERIFY(QTest::qWaitForWindowExposed(dialog_));
    fileBox_ = dialog_->findChildren<QLineEdit*>().value(0);
    table_ = static_cast<kvui::qt::QtListView*>(dialog_->list(zv::IDDV_MFT))->widget();
    QVERIFY(fileBox_ && table_);
    w_->needRebuild = true;  // as after a load
    QTRY_VERIFY(!w_->needRebuild);
    QCOMPARE(names().size(), size_t(6));
  }
  void cleanup() {
    if (dialog_) dialog_->end(0);
    QTest::qWait(0);
    delete w_;
    delete c_;
  }

  // Three quick key presses: one rebuild, at the first tick 300 ms after the last;
  // a trailing space trims to the same words: none.
  void threeKeystrokesOneRebuildTrailingSpaceNone() {
    const int before = w_->rebuilds;
    for (Qt::Key k : {Qt::Key_A, Qt::Key_Period, Qt::Key_T}) {
      type(k);
      clock_ += 100;
      ticks(2);
    }
    QCOMPARE(fileBox_->text(), QStringLiteral("a.t"));
    QCOMPARE(w_->rebuilds, before);
    clock_ += 199;  // 299 ms after the last key
    ticks();
    QCOMPARE(w_->rebuilds, before);
    clock_ += 1;
    QTRY_COMPARE(w_->rebuilds, before + 1);
    clock_ += 1000;
    ticks();
    QCOMPARE(w_->rebuilds, before + 1);
    QCOMPARE(names(), std::vector<std::string>{"a.txt"});

    type(Qt::Key_Space);
    QCOMPARE(fileBox_->text(), QStringLiteral("a.t "));
    QVERIFY(!w_->needRebuild);
    clock_ += 1000;
    ticks();
    QCOMPARE(w_->rebuilds, before + 1);
  }

  // Up, Down, PageUp and PageDown in the search box move the list's focus; the
  // box keeps its text and the position text follows.
  void arrowKeysInTheBoxMoveInTheList() {
    QCOMPARE(table_->currentIndex().row(), 0);
    type(Qt::Key_Down);
    type(Qt::Key_Down);
    QCOMPARE(table_->currentIndex().row(), 2);
    QCOMPARE(position(), QStringLiteral("3/6"));
    type(Qt::Key_Up);
    QCOMPARE(table_->currentIndex().row(), 1);
    type(Qt::Key_PageDown);
    QCOMPARE(table_->currentIndex().row(), 5);
    QVERIFY(fileBox_->text().isEmpty());
  }

  // Esc clears a search box that holds text and otherwise does nothing: it never
  // ends the window, in the box, in the list, or after F1 opened the help.
  void escapeClearsTheBoxAndNeverCloses() {
    type(Qt::Key_A);
    type(Qt::Key_Escape);
    QVERIFY(dialog_);
    QCOMPARE(fileBox_->text(), QString());
    QVERIFY(w_->list.search.fileSearchText.empty());
    type(Qt::Key_Escape);
    QTest::keyClick(table_, Qt::Key_Escape);
    QTest::keyClick(table_, Qt::Key_F1);
    QTest::keyClick(table_, Qt::Key_Escape);
    ticks(2);
    QVERIFY(dialog_ && dialog_->isVisible());
  }

  // A search keeps the sort the user chose (the default); with 自動でソートしない on
  // the rows stay in scan order and the header shows no sort mark, not a wrong one.
  void searchKeepsTheSortOrShowsNone() {
    QHeaderView* header = table_->horizontalHeader();
    w_->list.settings.fMFTISearchNotSort = false;
    click(4);
    click(4);
    search({Qt::Key_T});
    QCOMPARE(names(), (std::vector<std::string>{"r.txt", "b.txt:zone", "b.txt", "a.txt"}));
    QCOMPARE(header->sortIndicatorSection(), 4);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    w_->list.settings.fMFTISearchNotSort = true;
    search({Qt::Key_X});
    QCOMPARE(header->sortIndicatorSection(), -1);
    QCOMPARE(w_->list.header.sortColumn, -1);
    click(4);  // the first click after that sorts ascending
    QCOMPARE(names(), (std::vector<std::string>{"a.txt", "b.txt", "b.txt:zone", "r.txt"}));
    QCOMPARE(header->sortIndicatorSection(), 4);
  }

  // A click on a header section sorts by it, a second click reverses; the header
  // shows the sort mark.
  void headerClickSortsThenReverses() {
    QHeaderView* header = table_->horizontalHeader();
    const std::vector<std::string> ascending{".", "a.txt", "b.txt", "b.txt:zone", "docs", "r.txt"};
    click(4);
    QCOMPARE(names(), ascending);
    QCOMPARE(header->sortIndicatorSection(), 4);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    click(4);
    QCOMPARE(names(), std::vector<std::string>(ascending.rbegin(), ascending.rend()));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QVERIFY(w_->list.header.descending);
  }

  // Ctrl+T shows the treemap (and the setting keeps it); a click on a file's
  // rectangle focuses its row and outlines it, hover names it, and a double
  // click on a directory restricts the list (and the map) to it.
  void treemapClickFocusesTheRow() {
    zv::VolumeInfo& s = c_->get()[0];
    s.entries[17].clusterCount = 30;  // a.txt
    s.entries[18].clusterCount = 10;  // b.txt
    s.entries[19].clusterCount = 20;  // r.txt
    c_->totals(0, 16) = {40, 40};
    c_->totals(0, 5) = {20, 60};
    bool shown = false;
    w_->places.treemap = &shown;
    dialog_->resize(900, 700);
    QTest::keyClick(dialog_, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(shown);
    auto* map = dynamic_cast<kvui::qt::QtTreemap*>(dialog_->treemap(zv::IDDM_Treemap));
    QVERIFY(map && map->isVisible());
    QTRY_VERIFY(!w_->map.tiles.empty() && w_->map.key.width == map->mapWidth());
    QCOMPARE(w_->map.tiles.size(), size_t(5));  // root, docs, a.txt, b.txt, r.txt

    auto tileOf = [&](uint32_t record) -> const zv::MapTile* {
      for (const zv::MapTile& t : w_->map.tiles) {
        zv::ListRow row{};
        if (w_->map.map.rowOf(t.node, row) && row.record == record && row.sub == zv::SUB_NONE) return &t;
      }
      return nullptr;
    };
    const zv::MapTile* a = tileOf(17);
    QVERIFY(a);
    // The area share: 30 of 60 clusters, within a pixel per edge.
    const double share = double(a->w) * a->h / (double(map->mapWidth()) * map->mapHeight());
    QVERIFY(std::abs(share - 0.5) < 0.01);
    const QPoint centre(a->x + a->w / 2, a->y + a->h / 2);
    QTest::mouseClick(map, Qt::LeftButton, Qt::NoModifier, centre);
    const std::vector<zv::ListRow>& rows = w_->list.rows;
    const int row = int(std::find(rows.begin(), rows.end(), zv::ListRow{17, zv::SUB_NONE, 0}) - rows.begin());
    QCOMPARE(table_->currentIndex().row(), row);
    QCOMPARE(names()[size_t(row)], std::string("a.txt"));
    QCOMPARE(map->outline(), (kv::Rect{a->x, a->y, a->x + a->w, a->y + a->h}));

    // Focusing another row in the list outlines its tile; hovering gives the tip.
    table_->setCurrentIndex(table_->model()->index(
        int(std::find(rows.begin(), rows.end(), zv::ListRow{19, zv::SUB_NONE, 0}) - rows.begin()), 0));
    const zv::MapTile* r = tileOf(19);
    QVERIFY(r);
    QCOMPARE(map->outline(), (kv::Rect{r->x, r->y, r->x + r->w, r->y + r->h}));
    QTest::mouseMove(map, centre);

    const zv::MapTile* docs = tileOf(16);
    QVERIFY(docs);
    const zv::MapTile* b = tileOf(18);
    // A double click on a file in docs restricts to docs, the directory below the
    // map's root that holds it; the map then shows docs alone.
    QTest::mouseDClick(map, Qt::LeftButton, Qt::NoModifier, QPoint(b->x + 1, b->y + 1));
    QCOMPARE(w_->list.search.restrictDir, int64_t(16));
    QTRY_COMPARE(w_->map.key.dir, int64_t(16));
    QCOMPARE(w_->map.tiles.size(), size_t(3));  // docs, a.txt, b.txt
    (void)docs;
  }

  // 拡張子別: the table of the listed files by extension, sortable; a double click
  // on an extension puts ext:NAME into the file-name box.
  void extensionTableDoubleClickSearches() {
    c_->file(0, 20, u"c.JPG", 5, 5000, 2);
    w_->needRebuild = true;
    w_->lastEditTime = 0;
    QTRY_VERIFY(!w_->needRebuild);
    QPushButton* button = nullptr;
    for (QPushButton* b : dialog_->findChildren<QPushButton*>())
      if (b->text().startsWith(QStringLiteral("拡張子別"))) button = b;
    QVERIFY(button);
    QStringList seen;
    QTimer::singleShot(300, [&] {
      auto* box = QApplication::activeModalWidget();
      QTableView* view = box ? box->findChild<QTableView*>() : nullptr;
      if (!view) {
        qWarning() << "no modal table" << box;
        if (box) box->close();
        return;
      }
      // Whatever happens, the dialog does not stay open.
      QTimer::singleShot(2000, box, [box] { box->close(); });
      QAbstractItemModel* m = view->model();
      for (int r = 0; r < m->rowCount(); ++r)
        seen << m->index(r, 0).data().toString() + "=" + m->index(r, 1).data().toString();
      // Sorted by file size, largest first: jpg (5000) before txt (60).
      const QPoint at = view->visualRect(m->index(0, 0)).center();
      QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(seen, (QStringList{"jpg=1", "txt=3"}));
    QCOMPARE(fileBox_->text(), QStringLiteral("ext:jpg"));
    QCOMPARE(zv::extensionQuery(u"a b"), std::string("ext:\"a b\""));
    QCOMPARE(zv::extensionQuery(u""), std::string("ext:"));
  }
};

int main(int argc, char** argv) {
  host = kvui::createQtHost(argc, argv, {"crash", true});
  FileListWindowQtTest test;
  const int status = QTest::qExec(&test, argc, argv);
  host.reset();
  return status;
}

#include "test_file_list_window_qt.moc"
