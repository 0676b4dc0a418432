// The desktop actions on Qt: an asynchronous FileManager1 call on the session bus
// with a timeout, then xdg-open of the folder as a child process with the path as
// its one argument.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "kvlib/debuglog.h"
#include "kvlib/ui/desktop_actions.h"

namespace kvui {

namespace {

// Serves as both the service name and the interface name of the call below.
constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

using Done = ShellVerbDone;

// xdg-open of the folder. Its exit status tells whether it found a way to open it;
// one still running after the wait has started a program and counts as done.
void openFolderWithXdgOpen(const std::string& folder, const std::string& why, const Done& done,
                           const ShellVerbOptions& options) {
  ZV_DLOG("desktop: %s; xdg-open %s ", why, folder);
  auto* process = new QProcess(QCoreApplication::instance());
  auto reported = std::make_shared<bool>(false);
  auto report = [done, reported](bool ok, std::string error) {
    if (*reported) return;
    *reported = true;
    done(ShellVerbOutcome{ok, "xdg-open", std::move(error)});
  };
  QObject::connect(process, &QProcess::errorOccurred, process, [process, report, folder](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    report(false, "xdg-open could not be started for " + folder + ": " + process->errorString().toStdString());
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::finished, process,
                   [process, report, folder](int code, QProcess::ExitStatus status) {
                     if (status == QProcess::NormalExit && code == 0) report(true, {});
                     else
                       report(false, "xdg-open could not open " + folder +
                                         (status == QProcess::NormalExit ? " (exit status " + std::to_string(code) + ")"
                                                                         : std::string(" (it crashed)")));
                     process->deleteLater();
                   });
  QTimer::singleShot(options.fallbackWaitMs, process, [report] { report(true, {}); });
  process->setProgram(QStringLiteral("xdg-open"));
  process->setArguments({QString::fromStdString(folder)});
  process->setStandardInputFile(QProcess::nullDevice());
  process->start();
}

}  // namespace

void runShellVerbOnQt(ShellVerb verb, const std::string& path, bool isDirectory, Done done,
                      const ShellVerbOptions& options) {
  const ShellVerbPlan plan = planShellVerb(verb, path, isDirectory);
  // What is left when the file manager does not do it: xdg-open, or nothing.
  auto fallBack = [plan, path, done, options](const std::string& why) {
    if (plan.fallbackFolder.empty()) {
      ZV_DLOG("desktop: %s; no fallback for %s ", why, path);
      done(ShellVerbOutcome{false, {}, "no file manager showed " + path + " (" + why + ")"});
      return;
    }
    openFolderWithXdgOpen(plan.fallbackFolder, why, done, options);
  };
  if (plan.method.empty()) {
    openFolderWithXdgOpen(plan.fallbackFolder, "open", done, options);
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fallBack("no session bus");
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService,
                                                     QString::fromStdString(plan.method));
  // The URIs, and an empty startup id.
  call << QStringList{QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded())} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, options.fileManagerTimeoutMs),
                                              QCoreApplication::instance());
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, plan, done, fallBack](QDBusPendingCallWatcher*) {
        watcher->deleteLater();
        if (!watcher->isError()) {
          done(ShellVerbOutcome{true, "FileManager1." + plan.method, {}});
          return;
        }
        const QDBusError e = watcher->error();
        fallBack("FileManager1." + plan.method + ": " + e.name().toStdString() + " " + e.message().toStdString());
      });
}

}  // namespace kvui
