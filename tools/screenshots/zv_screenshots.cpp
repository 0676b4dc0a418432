// Renders every dialog of the desktop interface to a PNG file, for the committed
// screenshots (tools/screenshots.sh runs it under Xvfb with the real fonts).
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <string>

#include "app/help_texts.h"
#include "app/id_table.h"
#include "app/settings_table.h"
#include "app/settings.h"
#include "dialogs/dialog_ids.h"
#include "dialogs/options_dialog.h"
#include "dialogs/version_dialog.h"
#include "catalogue/store.h"
#include <QTableView>
#include <QScreen>
#include <QGuiApplication>
#include "drives/drive_list_dialog.h"
#include "filelist/ext_usage_dialog.h"
#include "filelist/file_list_window.h"
#include "filelist/list_filter.h"
#include "kvlib/msgbox.h"
#include "kvlib/ui/host.h"
#include "kvlib/ui/library.h"
#include "loading/load_controller.h"
#include "loading/progress.h"

namespace {

std::string outDir;
int failures = 0;

void save(QWidget* w, const char* name) {
  const std::string path = outDir + "/" + name + ".png";
  if (!w || !w->grab().save(QString::fromStdString(path))) {
    std::fprintf(stderr, "cannot save %s\n", path.c_str());
    ++failures;
    return;
  }
  std::printf("%s\n", path.c_str());
}

// Shows desc modally, lets it lay out and paint, saves it, then runs after() with
// the window (for what opens over it) and closes it.
void shoot(kvui::Host& host, kvui::DialogDesc desc, const char* name,
           std::function<void(kvui::Dialog&, QWidget*)> after = {}, int delayMs = 200) {
  desc.flags &= ~kvui::kDlgMainWindow;  // shown modally here, so the loop does not end
  auto inner = desc.proc;
  desc.proc = [&, inner, name, after](kvui::Dialog& d, const kvui::Event& e) {
    if (e.kind == kvui::EventKind::PostInit)
      QTimer::singleShot(delayMs, [&d, name, after] {
        QWidget* w = QApplication::activeModalWidget();
        save(w, name);
        if (after) after(d, w);
        d.end(0);
      });
    return inner ? inner(d, e) : false;
  };
  host.runModal(desc, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zv_screenshots OUTPUT_FOLDER [VOLUME]\n");
    return 2;
  }
  outDir = argv[1];
  auto host = kvui::createQtHost(argc, argv, {"強制終了しました", true});
  kvui::LibrarySettings& lib = kvui::library();
  lib.ids = zv::idTable();
  lib.boundSettings = &zv::globalModeinfo();
  lib.helpFontHeight = 18;
  lib.help = [](std::string_view control, std::string_view dialog) {
    return zv::getMacroHelp({{"*dialogid*", zv::builtinHelpTable()}}, control, dialog);
  };
  zv::globalMode() = zv::GlobalMode{};

  zv::initVolumeSlots();
  zv::FileListWindow empty;  // the main window before anything is loaded
  shoot(*host, zv::fileListWindowDesc(empty, nullptr), "main-window");
  shoot(*host, zv::optionDialogDesc(), "options", [](kvui::Dialog& d, QWidget* w) {
    d.setFocus(zv::IDDT_MFTISearchNotSort);
    QTest::keyClick(w, Qt::Key_F1);
    QTest::qWait(200);
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top->windowTitle().endsWith("ヘルプ")) save(top, "help-window");
  });
  shoot(*host, zv::versionDialogDesc(), "version");
  QTimer boxShot;
  QObject::connect(&boxShot, &QTimer::timeout, [&] {
    if (auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      save(box, "message-box");
      box->accept();
    }
  });
  boxShot.start(300);
  kv::errorMessageBox(kv::OsError::of(13), "ボリュームを開けません。(/dev/sdb1)(/dev/sdb1)");
  boxShot.stop();

  // The main window over a volume with its treemap shown (Ctrl+T).
  if (argc >= 3) {
    zv::LoadUi ui;
    ui.tick = [] {
      (void)zv::drainProgress();
      return false;
    };
    if (!zv::readMFTAll(zv::volumeSlots(), {argv[2]}, zv::LoadOptions{}, ui).loaded) {
      std::fprintf(stderr, "cannot load %s\n", argv[2]);
      return 1;
    }
    zv::FileListWindow w;
    bool treemap = true;
    w.places.treemap = &treemap;
    kvui::DialogDesc desc = zv::fileListWindowDesc(w, nullptr);
    desc.width = 1100;
    desc.height = 860;
    auto inner = desc.proc;
    desc.proc = [&w, inner](kvui::Dialog& d, const kvui::Event& e) {
      if (e.kind == kvui::EventKind::PostInit) w.needRebuild = true;  // as after a load
      return inner(d, e);
    };
    // The same volume's files by extension (before the window, whose end
    // releases the catalogue).
    zv::FileList list;
    zv::NullListView view;
    zv::insertMFTList(list, view, false, false, zv::volumeSlots());
    zv::ExtUsageDialog usage;
    usage.table = zv::extUsage(list.rows, zv::volumeSlots());
    shoot(*host, zv::extUsageDialogDesc(usage), "ext-usage");
    shoot(*host, desc, "treemap", {}, 1000);

    // The context menu on a row of the image (not mounted: the folder and the file
    // greyed), opened with Shift+F10; the whole screen is grabbed, as the menu is a
    // window of its own.
    // The treemap window released the catalogue when it closed: load it again.
    if (!zv::readMFTAll(zv::volumeSlots(), {argv[2]}, zv::LoadOptions{}, ui).loaded) return 1;
    zv::FileListWindow m;
    kvui::DialogDesc menuDesc = zv::fileListWindowDesc(m, nullptr);
    menuDesc.width = 1000;
    menuDesc.height = 520;
    menuDesc.flags &= ~kvui::kDlgMainWindow;
    auto menuInner = menuDesc.proc;
    menuDesc.proc = [&m, menuInner](kvui::Dialog& d, const kvui::Event& e) {
      if (e.kind == kvui::EventKind::PostInit) {
        m.needRebuild = true;
        QTimer::singleShot(800, [&d] {
          QWidget* w = QApplication::activeModalWidget();
          auto* table = w ? w->findChild<QTableView*>() : nullptr;
          if (!table) return;
          d.list(zv::IDDV_MFT)->setFocusedRow(std::min<int64_t>(8, d.list(zv::IDDV_MFT)->itemCount() - 1));
          table->setFocus();
          QTimer::singleShot(400, [w] {
            if (!QApplication::activePopupWidget()) return;
            const QRect r = w->frameGeometry().adjusted(0, 0, 40, 200);
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
            const std::string path = outDir + "/context-menu-image.png";
            if (shot.save(QString::fromStdString(path))) std::printf("%s\n", path.c_str());
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
          });
          QTest::keyClick(table, Qt::Key_F10, Qt::ShiftModifier);  // runs the menu's own loop
          d.end(0);
        });
      }
      return menuInner(d, e);
    };
    host->runModal(menuDesc, nullptr);
    if (!zv::readMFTAll(zv::volumeSlots(), {argv[2]}, zv::LoadOptions{}, ui).loaded) return 1;

    // The own properties window of a file of the image.
    const zv::VolumeInfo& slot = zv::volumeSlots()[0];
    for (uint32_t r = 16; r < slot.entryCount; ++r) {
      const zv::MftEntry& e = slot.entries[r];
      if (!e.name || (e.flags & zv::ENTRY_DIRECTORY) || e.baseRecord != zv::kBaseRecordMark) continue;
      const zv::ListRow row{r, zv::SUB_NONE, 0};
      zv::RowPath p = zv::rowPath({row}, 0, zv::volumeSlots());
      const std::string full = zv::fullRowPath(p, "", slot.volumeName);
      shoot(*host,
            zv::propertiesWindowDesc(
                zv::propertyLines(row, zv::volumeSlots(), full, zv::readRecordTimes(slot.devicePath, r))),
            "properties");
      break;
    }

    // The file list narrowed to the Japanese folders and one Latin-named folder:
    // every path separator of the directory column must look the same, next to
    // Japanese names or not.
    if (!zv::readMFTAll(zv::volumeSlots(), {argv[2]}, zv::LoadOptions{}, ui).loaded) return 1;
    zv::FileListWindow j;
    kvui::DialogDesc jDesc = zv::fileListWindowDesc(j, nullptr);
    jDesc.width = 1000;
    jDesc.height = 360;
    auto jInner = jDesc.proc;
    jDesc.proc = [&j, jInner](kvui::Dialog& d, const kvui::Event& e) {
      if (e.kind == kvui::EventKind::PostInit) {
        j.needRebuild = true;
        d.setText(zv::IDDE_SEARCHDIR, "フォルダ|streams");
      }
      return jInner(d, e);
    };
    shoot(*host, jDesc, "file-list-japanese-paths", {}, 1000);

    // The same volume loaded with its deleted records, narrowed to them: "D" in the
    // note column, the deleted folder tree under its old parent, $OrphanFiles.
    zv::LoadOptions withDeleted;
    withDeleted.readDeleted = true;
    if (!zv::readMFTAll(zv::volumeSlots(), {argv[2]}, withDeleted, ui).loaded) return 1;
    zv::FileListWindow del;
    kvui::DialogDesc delDesc = zv::fileListWindowDesc(del, nullptr);
    delDesc.width = 1270;
    delDesc.height = 300;
    auto delInner = delDesc.proc;
    delDesc.proc = [&del, delInner](kvui::Dialog& d, const kvui::Event& e) {
      if (e.kind == kvui::EventKind::PostInit) {
        del.needRebuild = true;
        d.setText(zv::IDDE_SEARCHFILE, "deleted:");
        // The list scrolled to its right end, where the note column shows "D".
        QTimer::singleShot(800, [] {
          if (QWidget* w = QApplication::activeModalWidget())
            if (auto* table = w->findChild<QTableView*>()) table->scrollTo(table->model()->index(0, 12));
        });
      }
      return delInner(d, e);
    };
    shoot(*host, delDesc, "file-list-deleted", {}, 1000);
  }

  // The drive list over rows, shot as name.
  auto shootDriveList = [&](const std::vector<zv::DriveRow>& rows, const char* name) {
    zv::DriveListSource source;
    source.enumerate = [rows] { return rows; };
    source.loadedDrives = [] { return std::vector<std::string>{}; };
    zv::FileListWindow owner;
    kvui::DialogDesc ownerDesc = zv::fileListWindowDesc(owner, nullptr);
    ownerDesc.flags &= ~kvui::kDlgMainWindow;
    auto ownerInner = ownerDesc.proc;
    ownerDesc.proc = [&, ownerInner](kvui::Dialog& d, const kvui::Event& e) {
      if (e.kind == kvui::EventKind::PostInit) {
        QTimer::singleShot(0, [&d, &source, name] {
          QTimer::singleShot(600, [name] {
            save(QApplication::activeModalWidget(), name);
            if (auto* dlg = dynamic_cast<QDialog*>(QApplication::activeModalWidget())) dlg->reject();
          });
          std::vector<std::string> chosen;
          zv::DriveList(d, chosen, source);
          d.end(0);
        });
        return true;
      }
      return ownerInner(d, e);
    };
    host->runModal(ownerDesc, nullptr);
  };
  // A device this user may not open: free space empty, the password mark in 備考.
  {
    std::vector<zv::DriveRow> rows(2);
    rows[0] = {"/mnt/data",  "データ", "NTFS",      500107862016, 123456789012, "1A2B-3C4D",
               "WDC WD5000", "",       "/dev/sdb1", true,         true,         ""};
    rows[1] = {"",    "Windows",        "NTFS", 255999344640, 0,       "5E6F-7A8B", "Samsung SSD 860",
               "SSD", "/dev/nvme0n1p3", false,  false,        "denied"};
    rows[1].opened = false;
    rows[1].freeKnown = false;
    shootDriveList(rows, "drive-list-unopened");
  }
  // A Windows disk with two shadow copies (argv[3]): the volume and a row per snapshot.
  if (argc > 3) {
    std::vector<zv::DriveRow> rows;
    std::string error;
    if (zv::describeDriveFile(argv[3], rows, error)) {
      shootDriveList(rows, "drive-list-shadow-copies");
    } else {
      std::fprintf(stderr, "%s: %s\n", argv[3], error.c_str());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
