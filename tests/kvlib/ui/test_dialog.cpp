// kvlib/ui on Qt, offscreen: dialogs from descriptors, their events, bound check
// boxes, the virtual list view and its header manager.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <set>
#include <vector>

#include "kvlib/modeinfo.h"
#include "kvlib/profile.h"
#include "kvlib/ui/host.h"
#include "kvlib/ui/library.h"

using namespace kvui;

namespace {

// Runs fn once the event loop is running (inside a modal dialog's loop).
void later(std::function<void()> fn, int ms = 0) { QTimer::singleShot(ms, qApp, std::move(fn)); }

template <class W>
W* findWidget(const QString& text) {
  for (QWidget* top : QApplication::topLevelWidgets())
    for (W* w : top->findChildren<W*>())
      if constexpr (std::is_base_of_v<QAbstractButton, W>) {
        if (w->text() == text && w->isVisible()) return w;
      } else {
        (void)text;
        if (w->isVisible()) return w;
      }
  return nullptr;
}

const char* kindName(EventKind k) {
  switch (k) {
    case EventKind::Init: return "init";
    case EventKind::PostInit: return "postinit";
    case EventKind::Command: return "command";
    case EventKind::List: return "list";
    case EventKind::Timer: return "timer";
    case EventKind::Close: return "close";
    case EventKind::Destroy: return "destroy";
    case EventKind::User: return "user";
  }
  return "?";
}

}  // namespace

class DialogTest : public QObject {
  Q_OBJECT
  std::unique_ptr<Host> host_;

 private slots:
  void initTestCase() {
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    host_ = createQtHost(argc, argv, {"強制終了しました", true});
    QDir().mkpath(ZV_TEST_TMP);
  }

  // Init and PostInit come first; a Command whose handler sets an edit's text sees
  // the edit's own notice only after it returns; ticks arrive steadily; the close
  // box becomes Cancel and ends the dialog with 0, and Destroy is the last event.
  void eventsInOrder() {
    std::vector<std::string> seen;
    int ticks = 0;
    DialogDesc d;
    d.name = "Test";
    d.title = "テスト";
    d.controls = {{ControlKind::Edit, 10, "名前(&N)"}, {ControlKind::Button, 11, "押す(&P)"}};
    bool clicked = false;
    d.proc = [&](Dialog& dlg, const Event& e) {
      if (e.kind == EventKind::Timer) {
        // Ticks count from the click on; the first of them is recorded.
        if (!clicked) return false;
        if (++ticks == 3) later([] { QApplication::activeModalWidget()->close(); });
        if (ticks > 1) return false;
      }
      seen.push_back(std::string(kindName(e.kind)) + (e.id ? ":" + std::to_string(e.id) : ""));
      if (e.kind == EventKind::PostInit) later([] { findWidget<QPushButton>("押す(&P)")->click(); });
      if (e.kind == EventKind::Command && e.id == 11) {
        dlg.setText(10, "abc");
        seen.push_back("text=" + dlg.text(10));
        clicked = true;
      }
      return false;
    };
    const int result = host_->runModal(d, nullptr);
    QCOMPARE(result, 0);
    const std::vector<std::string> want{"init",       "postinit",  "command:11", "text=abc", "command:10",
                                        "timer",      "close",     "command:2",  "destroy"};
    QCOMPARE(seen, want);
  }

  // A check box bound to a flag shows it; OK writes the box back, Cancel does not.
  void boundCheckBoxes() {
    bool flag = false;
    kv::ModeTable table{{4150, kv::ModeType::Flag, &flag, 1, "fFlag"}};
    library().boundSettings = &table;
    DialogDesc d;
    d.name = "Option";
    d.title = "オプション";
    d.controls = {{ControlKind::CheckBox, 4150, "除外"}};
    d.flags = kDlgOkCancel;
    bool shownChecked = true;
    for (const char* button : {"キャンセル", "OK"}) {
      d.proc = [&](Dialog& dlg, const Event& e) {
        if (e.kind == EventKind::PostInit) {
          shownChecked = dlg.isChecked(4150);
          later([button] {
            findWidget<QCheckBox>("除外")->click();
            findWidget<QPushButton>(QString::fromUtf8(button))->click();
          });
        }
        return false;
      };
      const int result = host_->runModal(d, nullptr);
      QCOMPARE(result, std::string_view(button) == "OK" ? 1 : 0);
      QCOMPARE(shownChecked, false);
      QCOMPARE(flag, std::string_view(button) == "OK");
    }
    library().boundSettings = nullptr;
  }

  // The list asks for the texts of the visible cells only, also with ten million
  // rows, and keeps its columns' order, widths and sort across a restart.
  void virtualListAndHeader() {
    std::set<int64_t> rowsAsked;
    int64_t calls = 0;
    QColor barLeft, barRight;
    DialogDesc d;
    d.name = "List";
    d.title = "一覧";
    d.flags = kDlgResizable;
    d.width = 500;
    d.height = 300;
    ControlDesc list{ControlKind::ListView, 100};
    list.columns = {{"名前", 120}, {"サイズ", 80, Align::Right}, {"進捗", 100, Align::Left, CellKind::Progress}};
    list.headerName = "TestList";
    list.listFlags = kListSortMark;
    d.controls = {list};
    d.proc = [&](Dialog& dlg, const Event& e) {
      ListView* l = dlg.list(100);
      if (e.kind == EventKind::Init) {
        l->setCellText([&](int64_t row, int column, std::string& out) {
          ++calls;
          rowsAsked.insert(row);
          out = column == 2 ? "9250" : std::to_string(row);
        });
        l->setItemCount(10'000'000);
      }
      if (e.kind == EventKind::PostInit)
        later([&dlg, l, &barLeft, &barRight] {
          QTableView* view = findWidget<QTableView>("");
          view->horizontalHeader()->moveSection(2, 0);  // progress column first
          view->horizontalHeader()->resizeSection(0, 150);
          view->horizontalHeader()->sectionClicked(1);  // as a click on the size header
          l->ensureVisible(5'000'000);
          const QImage shot = view->grab().toImage();  // paints the visible cells
          // The progress column (now first) is a bar: dark blue for 92.5 %, then white.
          const int y = view->rowViewportPosition(view->rowAt(view->viewport()->height() / 2)) +
                        view->horizontalHeader()->height() + 3;
          barLeft = shot.pixelColor(10, y);
          barRight = shot.pixelColor(145, y);
          dlg.end(1);
        });
      return false;
    };
    QCOMPARE(host_->runModal(d, nullptr), 1);
    QCOMPARE(barLeft, QColor(0, 0, 127));
    QCOMPARE(barRight, QColor(Qt::white));
    QVERIFY(calls > 0);
    QVERIFY2(rowsAsked.size() < 200, std::to_string(rowsAsked.size()).c_str());
    QVERIFY(rowsAsked.count(5'000'000));

    HeaderManager& m = headerManager("TestList");
    QCOMPARE(m.sortColumn(), 1);
    QCOMPARE(m.order(3), (std::vector<int>{2, 0, 1}));
    QCOMPARE(m.widths({120, 80, 100}), (std::vector<int>{150, 80, 100}));
    // A restart: the profile written at exit gives the next run the same layout.
    kv::Profile written;
    m.writeProfile(written, "global");
    HeaderManager next("TestList");
    kv::Profile read;
    QVERIFY(kv::writeFileAtomically(ZV_TEST_TMP "/header.ini", written.text()));
    read.open(ZV_TEST_TMP "/header.ini");
    next.readProfile(read, "global");
    QCOMPARE(next.order(3), m.order(3));
    QCOMPARE(next.widths({1, 1, 1}), m.widths({1, 1, 1}));
    QCOMPARE(next.sortColumn(), 1);
    QCOMPARE(next.descending(), false);
  }
};

QTEST_GUILESS_MAIN(DialogTest)
#include "test_dialog.moc"
