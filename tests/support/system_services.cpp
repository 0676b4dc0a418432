/*
 * Runs a private system bus and, on it, the real udisksd and polkitd, with udevd started only when
 * none answers. Call startBus() first: it checks for root and the scratch folder, and sets the
 * address that waitForName() and the later daemons use. Each start function returns false with
 * skipReason set when its service cannot run. The destructor stops what was started and restores
 * the environment. A lock held for the object's whole life keeps other test processes waiting.
 */
#include "support/system_services.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/fixtures.h"
#include "support/test_files.h"

namespace zvtest {

namespace fs = std::filesystem;

namespace {

// The path must be the same in every test process. The file is left behind on purpose of the lock:
// removing it would let another process lock a new file of the same name.
constexpr const char* kLockFile = "/tmp/zorvik-system-services.lock";
constexpr const char* kRulesDir = "/etc/polkit-1/rules.d";

// The system bus policy of dbus-daemon's own system.conf, with its services'
// policies, on a socket of our own and without activation, forking or a pid file.
std::string busConfig(const std::string& socket) {
  // Owning names and calling methods is denied by default, so udisksd and polkitd can claim their
  // names only through the policy files in the two included folders.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <user>messagebus</user>
  <auth>EXTERNAL</auth>
  <listen>unix:path=)" +
         socket + R"(</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <includedir>/etc/dbus-1/system.d</includedir>
</busconfig>
)";
}

bool commandSucceeds(const std::string& cmd) {
  // Starts as a failure, so only a reported exit status of 0 counts as success.
  int status = -1;
  runCommand(cmd + " >/dev/null 2>&1", &status);
  return status == 0;
}

std::string firstExisting(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (::access(p, X_OK) == 0) return p;
  return {};
}

bool udevRuns() { return commandSucceeds("udevadm control --ping -t 2"); }

void stop(pid_t& pid) {
  // Needed before kill(), where 0 would signal the test's own process group and -1 every process
  // it may reach.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Allows about 5 seconds (50 waits of 100 ms) for a normal exit before SIGKILL. waitpid() also
  // reaps the child, and setting pid to -1 turns a second stop() into a no-op.
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Keeps the last 800 bytes, where a daemon's final error stands, so skipReason stays short.
std::string tail(const std::string& file) {
  std::string text = readWholeFile(file);
  return text.size() > 800 ? text.substr(text.size() - 800) : text;
}

}  // namespace

SystemServices::SystemServices() {
  // O_CLOEXEC matters: a daemon that inherited the descriptor would keep the lock after this
  // process closes it. flock() blocks until the current holder is done. A failure here or in
  // mkdtemp() is reported later by startBus().
  lockFd_ = ::open(kLockFile, O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lockFd_ >= 0) ::flock(lockFd_, LOCK_EX);
  char templ[] = "/tmp/zorvik-services.XXXXXX";
  if (::mkdtemp(templ)) {
    dir_ = templ;
    ::chmod(dir_.c_str(), 0755);  // the unprivileged caller reaches the bus socket in here
  }
  if (const char* a = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    // Tells an unset variable from an empty one, so the destructor restores the right state.
    hadAddress_ = true;
    previousAddress_ = a;
  }
}

SystemServices::~SystemServices() {
  // The services go before the bus they are connected to, and udisksd before udevd, whose pending
  // events are settled before it is told to exit.
  stop(polkitPid_);
  stop(udisksPid_);
  if (startedUdev_) {
    settleUdev();
    commandSucceeds("udevadm control --exit");
  }
  stop(busPid_);
  // The error_code overloads keep a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!ruleFile_.empty()) fs::remove(ruleFile_, ec);
  if (createdRunUdev_) fs::remove_all("/run/udev", ec);
  if (createdRunUdisks_) fs::remove_all("/run/udisks2", ec);
  if (hadAddress_) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_.c_str(), 1);
  else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!dir_.empty()) fs::remove_all(dir_, ec);
  // Closing releases the lock, so it comes last: the next process must not start while this one's
  // daemons, rule file or folders remain.
  if (lockFd_ >= 0) ::close(lockFd_);
}

// The parent gets the child's pid, or -1 when fork() fails. argv[0] must be a full path, as
// execv() does not search PATH. If it fails, the child leaves with 127 and without running the
// parent's exit handlers, and waitForName() then sees that it ended.
pid_t SystemServices::spawn(const std::vector<std::string>& argv, const std::string& logFile) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int log = ::open(logFile.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (log >= 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
  }
  const int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) ::dup2(null, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Waits for the bus name and not just for the process, since a daemon can run for a while before
// it takes calls. It tries 150 times with 100 ms between, about 15 seconds plus the calls, and
// gives up at once when owner has exited.
bool SystemServices::waitForName(const std::string& name, pid_t owner) {
  for (int i = 0; i < 150; ++i) {
    if (owner > 0 && ::waitpid(owner, nullptr, WNOHANG) == owner) return false;  // it ended
    sd_bus* bus = nullptr;
    // Each try opens a new connection because the socket may not exist yet. The bus-client setting
    // makes sd-bus send the Hello that a message bus expects before other calls.
    if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, busAddress.c_str()) >= 0 &&
        sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_message* reply = nullptr;
      int has = 0;
      if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", &error, &reply, "s", name.c_str()) >= 0)
        sd_bus_message_read(reply, "b", &has);
      sd_bus_message_unref(reply);
      sd_bus_error_free(&error);
      if (has) {
        sd_bus_flush_close_unref(bus);
        return true;
      }
    }
    sd_bus_flush_close_unref(bus);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool SystemServices::startBus() {
  if (::geteuid() != 0) return (skipReason = "the system services need root"), false;
  if (dir_.empty() || lockFd_ < 0) return (skipReason = "no scratch folder or lock file in /tmp"), false;
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return (skipReason = "dbus-daemon is not installed"), false;
  const std::string socket = dir_ + "/system_bus_socket";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // dbus-daemon reads it.
  std::ofstream(dir_ + "/bus.conf") << busConfig(socket);
  // With --nofork the pid from spawn() stays the daemon's own, as waitForName() and stop()
  // require.
  busPid_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork"}, dir_ + "/bus.log");
  busAddress = "unix:path=" + socket;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
  if (!waitForName("org.freedesktop.DBus", busPid_))
    return (skipReason = "dbus-daemon did not start: " + tail(dir_ + "/bus.log")), false;
  return true;
}

// A udevd that already answers is used as it is and left running; only one started here is told to
// exit.
bool SystemServices::startUdev() {
  if (!udevRuns()) {
    const std::string udevd = firstExisting({"/lib/systemd/systemd-udevd", "/usr/lib/systemd/systemd-udevd"});
    if (udevd.empty()) return (skipReason = "systemd-udevd is not installed"), false;
    // Has to be read before the daemon creates the folder; the destructor removes /run/udev only
    // when it was absent here.
    createdRunUdev_ = !fs::exists("/run/udev");
    // Set before the launch, so the destructor also sends the exit command after a start that
    // failed halfway.
    startedUdev_ = true;
    if (!commandSucceeds(udevd + " --daemon")) return (skipReason = "systemd-udevd --daemon failed"), false;
    for (int i = 0; i < 50 && !udevRuns(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!udevRuns()) return (skipReason = "systemd-udevd does not answer"), false;
    // A fresh daemon knows no device yet: replay the block devices.
    commandSucceeds("udevadm trigger --subsystem-match=block --action=add");
  }
  settleUdev();
  return true;
}

void SystemServices::settleUdev() { commandSucceeds("udevadm settle -t 30"); }

bool SystemServices::startUdisks() {
  const std::string udisksd = firstExisting({"/usr/libexec/udisks2/udisksd", "/usr/lib/udisks2/udisksd"});
  if (udisksd.empty()) return (skipReason = "udisksd is not installed"), false;
  // Checked before the spawn for the same reason as /run/udev.
  createdRunUdisks_ = !fs::exists("/run/udisks2");
  udisksPid_ = spawn({udisksd}, dir_ + "/udisksd.log");
  if (!waitForName("org.freedesktop.UDisks2", udisksPid_))
    return (skipReason = "udisksd did not start: " + tail(dir_ + "/udisksd.log")), false;
  return true;
}

bool SystemServices::startPolkit(const std::string& rule) {
  const std::string polkitd = firstExisting({"/usr/lib/polkit-1/polkitd", "/usr/libexec/polkitd"});
  if (polkitd.empty()) return (skipReason = "polkitd is not installed"), false;
  if (!fs::is_directory(kRulesDir)) return (skipReason = std::string("no ") + kRulesDir), false;
  // The rule goes into the system's own folder, with the pid in its name to keep it apart from
  // other files. ruleFile_ is set before writing, so the destructor removes a partly written file
  // too.
  ruleFile_ = std::string(kRulesDir) + "/10-zorvik-test-" + std::to_string(::getpid()) + ".rules";
  {
    // The inner block closes the stream, so the whole rule is on disk before polkitd starts.
    std::ofstream out(ruleFile_);
    out << rule;
    if (!out) return (skipReason = "cannot write " + ruleFile_), false;
  }
  ::chmod(ruleFile_.c_str(), 0644);
  polkitPid_ = spawn({polkitd, "--no-debug"}, dir_ + "/polkitd.log");
  if (!waitForName("org.freedesktop.PolicyKit1", polkitPid_))
    return (skipReason = "polkitd did not start: " + tail(dir_ + "/polkitd.log")), false;
  return true;
}

}  // namespace zvtest
