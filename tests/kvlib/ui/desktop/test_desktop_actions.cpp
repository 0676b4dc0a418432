// The desktop actions on a path, against a file manager of the test's own on a
// private session bus (dbus-daemon --session): the FileManager1 method and URI a
// verb sends; a file manager that never answers is given up after the timeout and
// xdg-open opens the folder; no file manager at all; xdg-open failing or missing.
// xdg-open is a script of the test that records its arguments, so the test also
// sees that the path arrives as one argument, untouched by any shell.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <optional>

#include "kvlib/ui/desktop_actions.h"

using namespace kvui;

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";

// Answers or, when silent, takes the call and never replies.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  bool silent = false;
  QStringList calls;  // "Method uri startupId"

 public slots:
  void ShowFolders(const QStringList& uris, const QString& startupId, const QDBusMessage& m) {
    record("ShowFolders", uris, startupId, m);
  }
  void ShowItems(const QStringList& uris, const QString& startupId, const QDBusMessage& m) {
    record("ShowItems", uris, startupId, m);
  }
  void ShowItemProperties(const QStringList& uris, const QString& startupId, const QDBusMessage& m) {
    record("ShowItemProperties", uris, startupId, m);
  }

 private:
  void record(const QString& method, const QStringList& uris, const QString& startupId, const QDBusMessage& m) {
    calls << method + " " + uris.join(",") + " [" + startupId + "]";
    if (silent) m.setDelayedReply(true);  // and no reply is ever sent
  }
};

}  // namespace

class DesktopActionsTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QProcess bus_;
  FakeFileManager fake_;
  std::optional<QDBusConnection> service_;
  QString xdgLog_;

  qint64 lastCallMs_ = 0;  // how long runShellVerb itself took

  // Runs the verb and waits for its outcome.
  ShellVerbOutcome run(ShellVerb verb, const std::string& path, bool isDirectory, int timeoutMs = 2000) {
    std::optional<ShellVerbOutcome> got;
    ShellVerbOptions options;
    options.fileManagerTimeoutMs = timeoutMs;
    options.fallbackWaitMs = 2000;
    QElapsedTimer call;
    call.start();
    runShellVerb(
        verb, path, isDirectory, [&](const ShellVerbOutcome& o) { got = o; }, options);
    lastCallMs_ = call.elapsed();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000); }();
    return got.value_or(ShellVerbOutcome{false, "none", "no outcome"});
  }

  // The arguments the fake xdg-open received (NUL-separated), and forgets them.
  QStringList xdgOpenArguments() {
    QFile f(xdgLog_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = f.readAll();
    f.close();
    f.remove();
    QStringList args;
    for (const QByteArray& a : bytes.split('\0'))
      if (!a.isEmpty()) args << QString::fromUtf8(a);
    return args;
  }

  void setFileManager(bool present) {
    const bool registered = service_->interface()->isServiceRegistered(kService).value();
    if (present && !registered) QVERIFY(service_->registerService(kService));
    if (!present && registered) QVERIFY(service_->unregisterService(kService));
    // The caller's connection learns of the change through the bus: wait for it.
    QTRY_COMPARE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value(), present);
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) QSKIP("dbus-daemon is not installed");
    const QString socket = dir_.filePath("bus");
    bus_.start("dbus-daemon", {"--session", "--nofork", "--address=unix:path=" + socket});
    QVERIFY(bus_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 5000);
    const QByteArray address = "unix:path=" + socket.toUtf8();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);  // before the first sessionBus()
    service_ = QDBusConnection::connectToBus(QString::fromUtf8(address), "fake-file-manager");
    QVERIFY(service_->isConnected());
    QVERIFY(service_->registerObject("/org/freedesktop/FileManager1", &fake_, QDBusConnection::ExportAllSlots));
    QVERIFY(QDBusConnection::sessionBus().isConnected());

    // xdg-open: records its arguments; exits with $FAKE_XDG_EXIT.
    xdgLog_ = dir_.filePath("xdg-open.log");
    QDir().mkpath(dir_.filePath("bin"));
    QFile script(dir_.filePath("bin/xdg-open"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$FAKE_XDG_LOG\"\nexit \"${FAKE_XDG_EXIT:-0}\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("FAKE_XDG_LOG", xdgLog_.toUtf8());
    qputenv("PATH", dir_.filePath("bin").toUtf8() + ":/usr/bin:/bin");
    setShellVerbRunner(runShellVerbOnQt);
  }

  void cleanupTestCase() {
    bus_.terminate();
    bus_.waitForFinished(3000);
  }

  void runner() {
    // Without a runner (no desktop) the outcome comes at once; the test then uses
    // the Qt one, as the host does.
    std::optional<ShellVerbOutcome> got;
    setShellVerbRunner({});
    const auto restore = qScopeGuard([] { setShellVerbRunner(runShellVerbOnQt); });
    runShellVerb(ShellVerb::Explore, "/mnt/w", true, [&](const ShellVerbOutcome& o) { got = o; });
    QVERIFY(got && !got->ok);
    QCOMPARE(got->error, std::string("no desktop to show /mnt/w"));
  }

  void paths() {
    const struct {
      const char* mount;
      const char* path;
      const char* joined;
    } cases[] = {
        {"/mnt/win", "\\Windows\\System32", "/mnt/win/Windows/System32"},
        {"/mnt/win/", "\\Windows\\", "/mnt/win/Windows"},
        {"/mnt/win", "\\", "/mnt/win"},  // the root is the mount point
        {"/", "\\boot.ini", "/boot.ini"},
        {"/media/u/データ", "\\写真\\a b.jpg", "/media/u/データ/写真/a b.jpg"},
    };
    for (const auto& c : cases) QCOMPARE(desktopPath(c.mount, c.path), std::string(c.joined));
    QCOMPARE(planShellVerb(ShellVerb::Explore, "/mnt/w/a/f.txt", false).fallbackFolder, std::string("/mnt/w/a"));
    QCOMPARE(planShellVerb(ShellVerb::Properties, "/mnt/w/a", true).fallbackFolder, std::string());
    QCOMPARE(planShellVerb(ShellVerb::Explore, "/f", false).fallbackFolder, std::string("/"));
  }

  void fileManagerAnswers() {
    setFileManager(true);
    fake_.silent = false;
    // A name a shell would act on: it must reach the file manager as it is.
    const std::string file = "/mnt/w/it's $(touch pwned) & ; データ/a#b?.txt";
    const struct {
      ShellVerb verb;
      bool isDirectory;
      const char* method;
    } cases[] = {{ShellVerb::Properties, false, "ShowItemProperties"},
                 {ShellVerb::Explore, false, "ShowItems"},
                 {ShellVerb::Explore, true, "ShowFolders"}};
    for (const auto& c : cases) {
      fake_.calls.clear();
      const ShellVerbOutcome o = run(c.verb, file, c.isDirectory);
      QVERIFY2(o.ok, o.error.c_str());
      QCOMPARE(o.how, "FileManager1." + std::string(c.method));
      const QString uri = QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded);
      QCOMPARE(fake_.calls, QStringList{QString(c.method) + " " + uri + " []"});
      QCOMPARE(QUrl(uri).toLocalFile().toStdString(), file);
    }
    QVERIFY(xdgOpenArguments().isEmpty());
  }

  void fileManagerDoesNotAnswer() {
    setFileManager(true);
    fake_.silent = true;
    fake_.calls.clear();
    QElapsedTimer timer;
    timer.start();
    const ShellVerbOutcome o = run(ShellVerb::Explore, "/mnt/w/dir $(x)/f.txt", false, 2000);
    QVERIFY2(o.ok, o.error.c_str());
    QCOMPARE(o.how, std::string("xdg-open"));
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(timer.elapsed() >= 1900, std::to_string(timer.elapsed()).c_str());
    // The wait happens in the event loop: the window goes on answering meanwhile.
    // (The call returns long before the timeout; the margin is wide because a busy
    // machine can delay the call itself by a few hundred milliseconds.)
    QVERIFY2(lastCallMs_ < 1000, std::to_string(lastCallMs_).c_str());
    QCOMPARE(fake_.calls.size(), 1);  // it was asked, and never answered
    QCOMPARE(xdgOpenArguments(), QStringList{"/mnt/w/dir $(x)"});
    fake_.silent = false;
  }

  void noFileManager() {
    setFileManager(false);
    QElapsedTimer timer;
    timer.start();
    const ShellVerbOutcome o = run(ShellVerb::Explore, "/mnt/w/folder", true, 5000);
    QVERIFY2(o.ok, o.error.c_str());
    QCOMPARE(o.how, std::string("xdg-open"));
    QVERIFY(timer.elapsed() < 5000);  // no wait for a service that is not there
    QCOMPARE(xdgOpenArguments(), QStringList{"/mnt/w/folder"});
  }

  // Properties without a file manager fail (the window then shows its own), and never
  // open the folder instead; Open hands the file itself to xdg-open, with no file
  // manager asked.
  void propertiesFailAndOpenUsesXdgOpen() {
    setFileManager(false);
    ShellVerbOutcome o = run(ShellVerb::Properties, "/mnt/w/folder/a.txt", false, 5000);
    QVERIFY(!o.ok);
    QVERIFY2(o.error.find("/mnt/w/folder/a.txt") != std::string::npos, o.error.c_str());
    QVERIFY(xdgOpenArguments().isEmpty());
    setFileManager(true);
    fake_.silent = false;
    fake_.calls.clear();
    o = run(ShellVerb::Open, "/mnt/w/it's $(x)/a.txt", false);
    QVERIFY2(o.ok, o.error.c_str());
    QCOMPARE(xdgOpenArguments(), QStringList{"/mnt/w/it's $(x)/a.txt"});
    QVERIFY(fake_.calls.isEmpty());
  }

  void fallbackFails() {
    setFileManager(false);
    qputenv("FAKE_XDG_EXIT", "4");
    ShellVerbOutcome o = run(ShellVerb::Explore, "/mnt/w/x/y.txt", false);
    qunsetenv("FAKE_XDG_EXIT");
    QVERIFY(!o.ok);
    QCOMPARE(o.error, std::string("xdg-open could not open /mnt/w/x (exit status 4)"));

    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", dir_.filePath("nothing").toUtf8());
    o = run(ShellVerb::Explore, "/mnt/w/x/y.txt", false);
    qputenv("PATH", path);
    QVERIFY(!o.ok);
    QVERIFY2(o.error.rfind("xdg-open could not be started for /mnt/w/x: ", 0) == 0, o.error.c_str());
  }
};

QTEST_GUILESS_MAIN(DesktopActionsTest)
#include "test_desktop_actions.moc"
