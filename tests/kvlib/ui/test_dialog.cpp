// kvlib/ui on Qt, offscreen: dialogs from descriptors, their events, bound check
// boxes, the virtual list view and its header manager.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPlainTextEdit>
#include <QClipboard>
#include <QScreen>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <atomic>
#include <cstdint>
#include <QPushButton>
#include <QRadioButton>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTextLayout>
#include <QGlyphRun>
#include <QRawFont>
#include <QSet>
#include <QTimer>
#include <functional>
#include <set>
#include <vector>

#include "kvlib/modeinfo.h"
#include "kvlib/msgbox.h"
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
    const std::vector<std::string> want{"init",  "postinit", "command:11", "text=abc", "command:10",
                                        "timer", "close",    "command:2",  "destroy"};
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

    // A procedure that handles OK itself (the drive list) and ends with 1: the
    // boxes' states are still stored; ended with 0 they are not.
    for (const int result : {0, 1}) {
      flag = false;
      d.proc = [&](Dialog& dlg, const Event& e) {
        if (e.kind == EventKind::PostInit)
          later([] {
            findWidget<QCheckBox>("除外")->click();
            findWidget<QPushButton>("OK")->click();
          });
        if (e.kind == EventKind::Command && e.id == kIdOk) {
          dlg.end(result);
          return true;
        }
        return false;
      };
      QCOMPARE(host_->runModal(d, nullptr), result);
      QCOMPARE(flag, result == 1);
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

  // A box asked for by a worker thread is shown on the interface thread, owned by
  // the modal dialog open over the main window, while the worker waits; the
  // interface keeps running (ticks go on).
  void messageBoxFromWorker() {
    std::atomic<int> answer{-1};
    int ticksWhileBoxUp = 0;
    QString caption, text;
    bool warningIcon = false, ownedByDialog = false;
    std::thread worker;
    DialogDesc d;
    d.name = "Owner";
    d.title = "持ち主";
    d.controls = {{ControlKind::Label, 0, "待機中"}};
    d.proc = [&](Dialog& dlg, const Event& e) {
      if (e.kind == EventKind::PostInit)
        worker = std::thread([&] { answer = kv::zvMessageBox(kv::OsError::of(2), "ファイルがありません"); });
      if (e.kind == EventKind::Timer) {
        auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && ++ticksWhileBoxUp == 3) {
          caption = box->windowTitle();
          text = box->text();
          warningIcon = box->icon() == QMessageBox::Warning;
          ownedByDialog = box->parentWidget() && box->parentWidget()->windowTitle() == "持ち主";
          box->accept();
        }
        if (answer != -1) dlg.end(1);
      }
      return false;
    };
    QCOMPARE(host_->runModal(d, nullptr), 1);
    worker.join();
    QCOMPARE(answer.load(), 1);
    QCOMPARE(ticksWhileBoxUp, 3);
    QCOMPARE(caption, QString("Zorvik"));
    QCOMPARE(text, QString("ファイルがありません\n") + QString::fromLocal8Bit(strerror(2)));
    QVERIFY(warningIcon);
    QVERIFY(ownedByDialog);
  }

  // F1 shows the help text of the control with the focus in the help font; a
  // control without one shows the dialog's text.
  void helpWindows() {
    library().ids = {{4150, "IDDT_A"}, {4151, "IDDT_B"}};
    library().helpFontHeight = 24;
    library().help = [](std::string_view control, std::string_view dialog) -> std::optional<std::string> {
      if (control == "IDDT_A" && dialog == "Help") return std::string("Aの説明");
      return std::nullopt;
    };
    std::vector<QString> shown;
    int pixelSize = 0;
    DialogDesc d;
    d.name = "Help";
    d.title = "ヘルプ試験";
    d.help = "ダイアログの説明";
    d.controls = {{ControlKind::CheckBox, 4150, "A"}, {ControlKind::CheckBox, 4151, "B"}};
    d.flags = kDlgHelpButton;
    d.proc = [&](Dialog& dlg, const Event& e) {
      if (e.kind == EventKind::PostInit)
        later([&dlg, &shown, &pixelSize] {
          QWidget* top = QApplication::activeModalWidget();
          QApplication::setActiveWindow(top);  // offscreen activates no window by itself
          for (int id : {4150, 4151}) {
            dlg.setFocus(id);
            if (id == 4150) dlg.showHelp();  // as F1 does
            else findWidget<QPushButton>("ヘルプ")->click();
            auto* text = top->findChild<QPlainTextEdit*>("helpText");
            shown.push_back(text ? text->toPlainText() : "none");
            if (text) pixelSize = text->font().pixelSize();
          }
          dlg.end(0);
        });
      return false;
    };
    host_->runModal(d, nullptr);
    QCOMPARE(shown, (std::vector<QString>{"Aの説明", "ダイアログの説明"}));
    QCOMPARE(pixelSize, 24);
    library() = LibrarySettings{};
  }

  // Ctrl+C copies the
  // selected rows; arrow keys typed in an edit box move in the list; a key press
  // waiting for an edit box is seen by pendingKeystroke and still reaches the box.
  void menuCopyAndKeys() {
    std::string copied;
    int64_t focusAfterDown = -2;
    bool pending = false;
    int pendingKey = 0;
    QString typed;
    DialogDesc d;
    d.name = "Keys";
    d.title = "キー";
    ControlDesc edit{ControlKind::Edit, 20, "検索(&S)"};
    edit.flags = kCtlForwardKeys;
    edit.forwardTo = 21;
    ControlDesc list{ControlKind::ListView, 21};
    list.columns = {{"a", 50}, {"b", 50}};
    list.listFlags = kListCopySelected | kListMultiSelect;
    d.controls = {edit, list};
    d.proc = [&](Dialog& dlg, const Event& e) {
      if (e.kind == EventKind::Init) {
        dlg.list(21)->setCellText(
            [](int64_t row, int col, std::string& out) { out = (col ? "b" : "a") + std::to_string(row); });
        dlg.list(21)->setItemCount(5);
      }
      if (e.kind == EventKind::PostInit)
        later([&] {
          ListView* l = dlg.list(21);
          auto* view = findWidget<QTableView>("");
          l->setFocusedRow(1);
          view->selectionModel()->select(view->model()->index(3, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
          view->setFocus();
          QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
          copied = QGuiApplication::clipboard()->text().toStdString();
          dlg.setFocus(20);
          l->setFocusedRow(0);
          auto* box = findWidget<QLineEdit>("");
          QTest::keyClick(box, Qt::Key_Down);
          focusAfterDown = l->focusedRow();
          QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
          pending = dlg.pendingKeystroke(pendingKey);
          QCoreApplication::processEvents();
          typed = box->text();
          dlg.end(0);
        });
      return false;
    };
    host_->runModal(d, nullptr);
    QCOMPARE(copied, std::string("a1\tb1\na3\tb3\n"));
    QCOMPARE(focusAfterDown, int64_t(1));
    QVERIFY(pending);
    QCOMPARE(pendingKey, int(Qt::Key_X));
    QCOMPARE(typed, QString("x"));
  }

  // The list's own keys: Ctrl+C with the header line, Ctrl+Shift+C, Enter,
  // Shift+F10 and the menu key reach the procedure with the focused row, Home and
  // End go to the first and last row; a menu opened from the keyboard shows its
  // greyed items greyed and cannot choose them.
  void listKeysAndMenu() {
    std::string copied;
    std::vector<std::string> seen;
    QStringList menuItems;
    int64_t afterHome = -2, afterEnd = -2;
    int chosen = -1;
    DialogDesc d;
    d.name = "ListKeys";
    d.title = "一覧キー";
    ControlDesc list{ControlKind::ListView, 21};
    list.columns = {{"名前", 50}, {"大きさ", 50}};
    list.listFlags = kListCopySelected | kListCopyHeader | kListMultiSelect;
    d.controls = {list};
    d.proc = [&](Dialog& dlg, const Event& e) {
      if (e.kind == EventKind::Init) {
        dlg.list(21)->setCellText(
            [](int64_t row, int col, std::string& out) { out = (col ? "b" : "a") + std::to_string(row); });
        dlg.list(21)->setItemCount(5);
      }
      if (e.kind == EventKind::List && e.code != kListFocusChanged) {
        seen.push_back(std::to_string(e.code) + ":" + std::to_string(e.row) + ":" + std::to_string(e.value));
        if (e.code == kListRightClick) {
          later(
              [&] {
                if (auto* menu = dynamic_cast<QMenu*>(QApplication::activePopupWidget())) {
                  for (QAction* a : menu->actions()) menuItems << a->text() + (a->isEnabled() ? "" : " (off)");
                  QTest::keyClick(menu, Qt::Key_Down);  // the first enabled item is the second
                  QTest::keyClick(menu, Qt::Key_Return);
                }
              },
              50);
          chosen = dlg.popupMenu({"M", {{7, "off", false}, {8, "on"}}});
        }
      }
      if (e.kind == EventKind::PostInit)
        later([&] {
          ListView* l = dlg.list(21);
          auto* view = findWidget<QTableView>("");
          view->setFocus();
          l->setFocusedRow(2);
          QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
          copied = QGuiApplication::clipboard()->text().toStdString();
          QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
          QTest::keyClick(view, Qt::Key_Return);
          QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
          QTest::keyClick(view, Qt::Key_End);
          afterEnd = l->focusedRow();
          QTest::keyClick(view, Qt::Key_Home);
          afterHome = l->focusedRow();
          dlg.end(0);
        });
      return false;
    };
    host_->runModal(d, nullptr);
    QCOMPARE(copied, std::string("名前\t大きさ\na2\tb2\n"));
    QCOMPARE(seen, (std::vector<std::string>{"6:2:0", "5:2:0", "4:2:1"}));
    QCOMPARE(menuItems, (QStringList{"off (off)", "on"}));
    QCOMPARE(chosen, 8);
    QCOMPARE(afterEnd, int64_t(4));
    QCOMPARE(afterHome, int64_t(0));
  }

  // A path separator looks the same in every cell and wherever it stands in a cell:
  // Qt picks fallback fonts per script, so a backslash between Japanese names once
  // came from a Japanese font (drawn there as a yen sign) and every other one from
  // the Latin font. Each backslash of both paths is laid out with the list's font
  // as its delegate draws a cell and must come from one and the same font.
  void pathSeparatorsFromOneFont() {
    DialogDesc d;
    d.name = "ListFont";
    d.title = "一覧";
    ControlDesc list{ControlKind::ListView, 21};
    list.columns = {{"場所", 200}};
    list.listFlags = kListElideMiddle;
    d.controls = {list};
    Dialog* dlg = host_->openModeless(d);
    auto* window = dynamic_cast<QWidget*>(dlg);
    QVERIFY(window);
    auto* view = window->findChild<QTableView*>();
    QVERIFY(view);
    QSet<QString> fonts;
    for (const QString& path : {QStringLiteral("\\日本語フォルダ\\サブフォルダ"), QStringLiteral("\\abc\\def")}) {
      QTextLayout layout(path, view->font());
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] != u'\\') continue;
        const QList<QGlyphRun> runs = layout.glyphRuns(int(i), 1);
        QCOMPARE(runs.size(), 1);
        fonts.insert(runs[0].rawFont().familyName() + "/" + runs[0].rawFont().styleName());
      }
    }
    QVERIFY2(fonts.size() == 1, qPrintable(QStringList(fonts.values()).join(", ")));
    dlg->end(0);
  }

  // A long job that asks for keystrokes holds the dialog's paints back while it
  // runs; they must come afterwards, and later changes must be drawn too (a held
  // update request once left the window without any repaint until a resize).
  void paintsAfterAKeystrokeProbe() {
    struct PaintCounter : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
      }
    } counter;
    DialogDesc d;
    d.name = "Probe";
    d.title = "描画";
    d.controls = {{ControlKind::Label, 10, "a"}};
    Dialog* dlg = host_->openModeless(d);
    auto* window = dynamic_cast<QWidget*>(dlg);
    QVERIFY(window && QTest::qWaitForWindowExposed(window));
    QLabel* label = window->findChild<QLabel*>();
    QVERIFY(label);
    label->installEventFilter(&counter);
    for (int i = 0; i < 3; ++i) {  // as the rebuild does: change, then ask
      dlg->setText(10, "b" + std::to_string(i));
      int key = 0;
      dlg->pendingKeystroke(key);
    }
    QTRY_VERIFY2(counter.paints > 0, "the held paint never came");
    const int before = counter.paints;
    dlg->setText(10, "c");
    QTRY_VERIFY2(counter.paints > before, "a change after the probe was not drawn");
    dlg->end(0);
  }

  // Consecutive radio buttons are one choice; a run after another control is a
  // choice of its own; choosing sends the chosen one's command.
  void radioButtonsChooseOne() {
    std::vector<int> commands;
    std::vector<bool> states;
    DialogDesc d;
    d.name = "Radios";
    d.title = "選択";
    d.controls = {{ControlKind::Radio, 31, "a"}, {ControlKind::Radio, 32, "b"}, {ControlKind::Radio, 33, "c"},
                  {ControlKind::Label, 0, "-"},  {ControlKind::Radio, 41, "x"}, {ControlKind::Radio, 42, "y"}};
    d.proc = [&](Dialog& dlg, const Event& e) {
      if (e.kind == EventKind::Init) {
        dlg.setChecked(31, true);
        dlg.setChecked(41, true);
      }
      if (e.kind == EventKind::Command) commands.push_back(e.id);
      if (e.kind == EventKind::PostInit)
        later([&] {
          for (QRadioButton* b : QApplication::activeModalWidget()->findChildren<QRadioButton*>())
            if (b->text() == "c" || b->text() == "y") QTest::mouseClick(b, Qt::LeftButton);
          for (int id : {31, 32, 33, 41, 42}) states.push_back(dlg.isChecked(id));
          dlg.end(0);
        });
      return false;
    };
    host_->runModal(d, nullptr);
    QCOMPARE(commands, (std::vector<int>{33, 42}));
    QCOMPARE(states, (std::vector<bool>{false, false, true, false, true}));
  }

  // The bottom bar breaks at its spacer when the window is narrower than the whole
  // bar: every button stays inside the window, the part after the spacer at the
  // right; wide enough, all sit in one line.
  void bottomBarBreaksAtItsSpacers() {
    DialogDesc d;
    d.name = "Bar";
    d.title = "ボタン";
    d.flags = kDlgResizable;
    d.controls = {{ControlKind::Label, 0, "x"}};
    for (int i = 0; i < 6; ++i) d.bottom.push_back({ControlKind::Button, 100 + i, "左側のボタン" + std::to_string(i)});
    d.bottom.push_back({ControlKind::Spacer});
    for (int i = 0; i < 3; ++i) d.bottom.push_back({ControlKind::Button, 200 + i, "右側のボタン" + std::to_string(i)});
    struct Seen {
      int width = 0;
      std::vector<QRect> left, right;
    };
    std::vector<Seen> seen;
    int oneLine = 0, minimum = 0;
    d.proc = [&](Dialog& dlg, const Event& e) {
      if (e.kind != EventKind::PostInit) return false;
      later([&] {
        QWidget* w = QApplication::activeModalWidget();
        std::vector<QPushButton*> buttons = {};
        for (QPushButton* b : w->findChildren<QPushButton*>()) buttons.push_back(b);
        const int gap = 6;
        for (QPushButton* b : buttons) oneLine += b->sizeHint().width() + gap;
        minimum = w->minimumSizeHint().width();
        for (int width : {oneLine + 100, minimum + 20}) {
          w->resize(width, 300);
          QApplication::processEvents();
          Seen s{w->width(), {}, {}};
          for (QPushButton* b : buttons) (b->text().startsWith("左") ? s.left : s.right).push_back(b->geometry());
          seen.push_back(s);
        }
        dlg.end(0);
      });
      return false;
    };
    host_->runModal(d, nullptr);
    // The window can be narrower than the whole bar (its widest part is the limit).
    QVERIFY2(minimum + 20 < oneLine - 100, (std::to_string(minimum) + " " + std::to_string(oneLine)).c_str());
    QCOMPARE(seen.size(), size_t(2));
    for (const Seen& s : seen) {
      QCOMPARE(s.left.size(), size_t(6));
      QCOMPARE(s.right.size(), size_t(3));
      for (const auto* part : {&s.left, &s.right})
        for (const QRect& r : *part) QVERIFY2(r.left() >= 0 && r.right() < s.width, std::to_string(s.width).c_str());
      QVERIFY(s.width - 1 - s.right.back().right() < 30);  // the right part ends at the right
    }
    QCOMPARE(seen[0].left.front().top(), seen[0].right.front().top());     // one line
    QVERIFY(seen[1].right.front().top() > seen[1].left.front().bottom());  // two lines
  }

  // A dialog that lets its owner close (a load): the owner takes no input while it
  // runs, a close of the owner reaches the dialog first, and the owner's own Close
  // comes once the procedure that opened the dialog has returned.
  void ownerCloseReachesTheDialogFirst() {
    std::vector<std::string> seen;
    DialogDesc inner;
    inner.name = "Load";
    inner.title = "読み込み";
    inner.flags = kDlgOwnerClosable;
    inner.controls = {{ControlKind::Label, 0, "x"}};
    bool stop = false;
    int ticksAfterStop = 0, ticks = 0;
    inner.proc = [&](Dialog& dlg, const Event& e) {
      if (e.kind == EventKind::Close) {
        seen.push_back("load close");
        stop = true;
        return true;
      }
      if (e.kind == EventKind::Timer && stop && ++ticksAfterStop == 2) dlg.end(0);  // as a stopped load ends
      if (e.kind == EventKind::Timer && ++ticks == 60) {  // 3 s: a load that was not stopped ends
        seen.push_back("load ran to its end");
        dlg.end(1);
      }
      return e.kind == EventKind::Timer;
    };
    DialogDesc outer;
    outer.name = "Owner";
    outer.title = "持ち主";
    outer.controls = {{ControlKind::Edit, 10, "名前(&N)"}};
    QPointer<QWidget> owner;
    bool ownerEnded = false;
    outer.proc = [&](Dialog& dlg, const Event& e) {
      if (e.kind == EventKind::PostInit) {
        owner = dynamic_cast<QWidget*>(&dlg);
        later(
            [&] {
              QLineEdit* box = owner->findChild<QLineEdit*>();
              QTest::keyClicks(box, "ab");  // no input while the load runs
              seen.push_back("typed '" + box->text().toStdString() + "'");
              owner->close();
            },
            100);
        seen.push_back(std::string("load ") + std::to_string(dlg.runModal(inner)));
        return true;
      }
      if (e.kind == EventKind::Close) {
        seen.push_back("owner close");
        ownerEnded = true;
        dlg.end(0);
        return true;
      }
      return false;
    };
    host_->openModeless(outer);
    QTRY_VERIFY(ownerEnded);
    QCOMPARE(seen, (std::vector<std::string>{"typed ''", "load close", "load 0", "owner close"}));
  }

  // A kept rectangle that lies on no screen is not used; one on the screen is used
  // as it is; one larger than the screen (a damaged or hostile profile) is cut to
  // the available area before the window takes it, and so is what is kept back.
  void rectangleOnAScreen() {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    const struct {
      kv::Rect kept;
      QRect expected;  // empty: anywhere on the screen, at most its size
    } cases[] = {
        {{-30000, -30000, -29000, -29500}, {}},
        {{20, 30, 420, 330}, QRect(20, 30, 400, 300)},
        {{0, 0, kMax, kMax}, {}},
        {{kMin, kMin, kMax, kMax}, {}},
        {{0, 0, 20000, 20000}, {}},
        {{100, 100, 50, 50}, {}},  // inverted
    };
    for (const auto& c : cases) {
      kv::Rect kept = c.kept;
      QRect placed;
      DialogDesc d;
      d.name = "Placed";
      d.title = "位置";
      d.flags = kDlgResizable;
      d.rect = &kept;
      d.width = 300;
      d.height = 200;
      d.controls = {{ControlKind::Label, 0, "x"}};
      d.proc = [&](Dialog& dlg, const Event& e) {
        if (e.kind == EventKind::PostInit) {
          placed = QApplication::activeModalWidget()->geometry();
          dlg.end(0);
        }
        return false;
      };
      host_->runModal(d, nullptr);
      const std::string what = std::to_string(c.kept.left) + "," + std::to_string(c.kept.right);
      // (the platform may move a window that fills the screen by its frame)
      QVERIFY2(screen.intersects(placed), what.c_str());
      QVERIFY2(placed.width() <= screen.width() && placed.height() <= screen.height(), what.c_str());
      if (!c.expected.isEmpty()) QCOMPARE(placed, c.expected);
      QVERIFY2(kept.width() <= screen.width() && kept.height() <= screen.height(), what.c_str());
    }
  }

  // An exception that reaches the main loop hides the windows, shows the crash
  // box and ends the process with 1.
  void exceptionEndsWithOne() {
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
      QString boxText;
      QTimer closer;
      QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          const bool ok = box->text() == "強制終了しました" && box->windowTitle() == "Zorvik" &&
                          box->icon() == QMessageBox::Critical;
          for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->windowTitle() == "例外") ::_exit(4);  // not hidden
          if (!ok) ::_exit(3);
          box->accept();
        }
      });
      closer.start(20);
      DialogDesc d;
      d.name = "Thrower";
      d.title = "例外";
      d.controls = {{ControlKind::Label, 0, "x"}};
      d.proc = [](Dialog&, const Event& e) -> bool {
        if (e.kind == EventKind::PostInit) throw std::runtime_error("boom");
        return false;
      };
      host_->runModal(d, nullptr);
      ::_exit(2);  // not reached: the crash path exits
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 1);
  }
};

// No application object of Qt Test's own: the host makes the QApplication, and a
// second application object would leave the windows unexposed.
int main(int argc, char** argv) {
  DialogTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_dialog.moc"
