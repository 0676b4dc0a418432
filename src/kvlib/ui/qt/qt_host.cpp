#include "kvlib/ui/qt/qt_host.h"

#include <unistd.h>

#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QThread>
#include <QTranslator>
#include <cstdio>
#include <exception>

#include "kvlib/debuglog.h"
#include "kvlib/msgbox.h"
#include "kvlib/ui/desktop_actions.h"
#include "kvlib/ui/qt/qt_dialog.h"

namespace kvui::qt {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The application object. A C++ exception that escapes an event handler would
// unwind through Qt; it is caught here instead and ends the program as a crash.
class Application final : public QApplication {
 public:
  Application(int& argc, char** argv, std::string crashText)
      : QApplication(argc, argv), crashText_(std::move(crashText)) {}

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      crash(e.what());
    } catch (...) {
      crash("unknown exception");
    }
    return false;
  }

 private:
  [[noreturn]] void crash(const char* what) {
    static bool handling = false;
    if (handling) {  // a second exception while the first is shown
      std::fputs("double fault ", stderr);
      ::_exit(1);
    }
    handling = true;
    ZV_DLOG("exception: %s", what);
    ZV_DLOG("except end ---");
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Zorvik"), qs(crashText_), QMessageBox::Ok);
    box.exec();
    // No settings are written and no destructor runs: the state may be broken.
    ::_exit(1);
  }

  std::string crashText_;
};

QtHost* theHost = nullptr;

int showBox(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Warning, qs(caption), qs(text), QMessageBox::Ok,
                  theHost ? theHost->boxOwner() : nullptr);
  box.exec();
  return 1;  // the only button is OK
}

// Boxes asked for by another thread are shown on the interface thread while that
// thread waits; the interface keeps running the box's own event loop meanwhile.
int presentBox(const std::string& caption, const std::string& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return 1;
  if (QThread::currentThread() == app->thread()) return showBox(caption, text);
  int result = 1;
  QMetaObject::invokeMethod(
      app, [&] { result = showBox(caption, text); }, Qt::BlockingQueuedConnection);
  return result;
}

}  // namespace

QtHost::QtHost(int& argc, char** argv, const HostOptions& options)
    : app_(std::make_unique<Application>(argc, argv, options.crashText)) {
  QApplication::setQuitOnLastWindowClosed(false);
  // X11's WM_CLASS is ("zorvik", "Zorvik"): the desktop entry's StartupWMClass.
  QApplication::setApplicationName(QStringLiteral("Zorvik"));
  // The installed desktop entry's name (desktop/): Wayland shows its icon for our windows.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.zorvik.zorvik"));
  // The program's own icon on every window, in the sizes built into the interface
  // (a theme's copy may be the SVG, which Qt draws only with its SVG plugin).
  QIcon own;
  for (int size : {16, 32, 48, 64, 128, 256}) own.addFile(QStringLiteral(":/zorvik/icons/%1.png").arg(size));
  QApplication::setWindowIcon(own);
  if (options.japaneseQtTexts) {
    auto* translator = new QTranslator(app_.get());
    if (translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QApplication::installTranslator(translator);
    else ZV_DLOG("Qt's Japanese texts (qtbase_ja) are not installed");
  }
  theHost = this;
  kv::setMessageBoxPresenter(presentBox);
  setShellVerbRunner(runShellVerbOnQt);
}

QtHost::~QtHost() {
  kv::setMessageBoxPresenter({});
  setShellVerbRunner({});
  theHost = nullptr;
}

int QtHost::runModal(const DialogDesc& desc, Dialog* owner) {
  QWidget* parent = dynamic_cast<QtDialog*>(owner);
  if (!parent) parent = boxOwner();
  QtDialog dialog(desc, parent, *this);
  return dialog.runAsModal();
}

Dialog* QtHost::openModeless(const DialogDesc& desc) {
  auto* dialog = new QtDialog(desc, nullptr, *this);
  if (dialog->isMainWindow()) main_ = dialog;
  dialog->openModeless();
  return dialog;
}

int QtHost::exec() {
  if (!main_) return 0;
  QApplication::exec();
  return 0;
}

QWidget* QtHost::boxOwner() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return main_.data();
}

void QtHost::mainWindowGone() {
  main_ = nullptr;
  QApplication::quit();
}

void QtHost::setMainWindow(QtDialog* dialog) { main_ = dialog; }

}  // namespace kvui::qt

namespace kvui {

std::unique_ptr<Host> createQtHost(int& argc, char** argv, const HostOptions& options) {
  return std::make_unique<qt::QtHost>(argc, argv, options);
}

}  // namespace kvui
