// Device access as a user, against the real daemons: a private system bus, the
// udev daemon, udisksd and polkitd with a rule of the test's own that lets the user
// "nobody" open one read-only loop device and not another. As that user (setpriv),
// `zorvik --list` loads the granted device through the descriptor udisks2 hands
// over, and the refused one fails with message 303 saying what would give access;
// `zorvik --drives` lists the granted device as root sees it and the refused one
// from the udev database. Also: no system bus, and a bus without udisks2. Needs
// root and the daemons; skipped with the reason otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <systemd/sd-bus.h>

#include "catalogue/store.h"
#include "drives/udisks_open.h"
#include "loading/run_support.h"
#include "support/loop_device.h"
#include "support/system_services.h"

namespace {

using zvtest::runCommand;
using zvtest::shellQuote;

constexpr const char* kUser = "nobody";

// Runs zorvik as kUser (groups dropped) with the environment of this process.
zvtest::RunResult runAsUser(const std::string& args, const std::string& env = "") {
  const struct passwd* pw = ::getpwnam(kUser);
  const std::string base = zvtest::testTmp() + "/udisks." + std::to_string(::getpid());
  const std::string cmd = "env " + env + " setpriv --reuid=" + std::to_string(pw->pw_uid) +
                          " --regid=" + std::to_string(pw->pw_gid) + " --clear-groups -- " + shellQuote(ZV_ZORVIK_BIN) +
                          " " + args + " </dev/null >" + shellQuote(base + ".out") + " 2>" + shellQuote(base + ".err");
  zvtest::RunResult r;
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = zvtest::readWholeFile(base + ".out");
  r.err = zvtest::readWholeFile(base + ".err");
  return r;
}

// The line of a --drives table whose last column is device, or empty.
std::string rowOf(const std::string& table, const std::string& device) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line))
    if (line.size() > device.size() && line.compare(line.size() - device.size(), device.size(), device) == 0 &&
        line[line.size() - device.size() - 1] == '\t')
      return line;
  return {};
}

std::string polkitRule(const std::string& grantedDevice) {
  return "polkit.addRule(function(action, subject) {\n"
         "  if ((action.id == \"org.freedesktop.udisks2.open-device\" ||\n"
         "       action.id == \"org.freedesktop.udisks2.open-device-system\") &&\n"
         "      subject.user == \"" +
         std::string(kUser) + "\" && action.lookup(\"device\") == \"" + grantedDevice +
         "\")\n"
         "    return polkit.Result.YES;\n"
         "});\n";
}

TEST(Udisks, UserReadsDevicesThroughUdisks) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting the system services and losetup need root";
  if (!::getpwnam(kUser)) GTEST_SKIP() << "no user " << kUser;
  if (runCommand("command -v setpriv").empty()) GTEST_SKIP() << "setpriv is not installed";
  zvtest::SystemServices services;
  if (!services.startBus()) GTEST_SKIP() << services.skipReason;
  if (!services.startUdev()) GTEST_SKIP() << services.skipReason;

  const std::string imgA = zvtest::makeNtfsImage("udisks-a.img", 16, "許可 A");
  const std::string imgB = zvtest::makeNtfsImage("udisks-b.img", 24, "拒否 B");
  if (imgA.empty() || imgB.empty()) GTEST_SKIP() << "mkntfs not available";
  zvtest::ReadOnlyLoop granted(imgA), refused(imgB);
  if (granted.path.empty() || refused.path.empty()) GTEST_SKIP() << "losetup failed";
  services.settleUdev();
  const std::string quotedA = shellQuote(granted.path), quotedB = shellQuote(refused.path);

  // The root's view, read directly, to compare with.
  const zvtest::RunResult rootList = zvtest::runZorvik("--list " + quotedA);
  ASSERT_EQ(rootList.status, 0) << rootList.err;
  const zvtest::RunResult rootDrives = zvtest::runZorvik("--drives");
  ASSERT_EQ(rootDrives.status, 0) << rootDrives.err;
  const std::string rootRowA = rowOf(rootDrives.out, granted.path), rootRowB = rowOf(rootDrives.out, refused.path);
  ASSERT_FALSE(rootRowA.empty()) << rootDrives.out;
  ASSERT_FALSE(rootRowB.empty()) << rootDrives.out;

  {
    SCOPED_TRACE("no system bus");
    const zvtest::RunResult r = runAsUser("--list " + quotedA, "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ボリュームを開けません。(" + granted.path + ")\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("needs root, membership of the group disk, or udisks2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no system bus"), std::string::npos) << r.err;
  }
  {
    SCOPED_TRACE("a system bus without udisks2");
    const zvtest::RunResult r = runAsUser("--list " + quotedA);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("udisks2 is not running"), std::string::npos) << r.err;
  }

  if (!services.startUdisks()) GTEST_SKIP() << services.skipReason;
  {
    SCOPED_TRACE("root asks udisks2 itself");
    kv::OsError error;
    const int fd = zv::openThroughUdisks(granted.path, zv::AccessPrompt::Never, error);
    ASSERT_GE(fd, 0) << error.text();
    struct stat got {
    }, want{};
    ASSERT_EQ(::fstat(fd, &got), 0);
    ASSERT_EQ(::stat(granted.path.c_str(), &want), 0);
    EXPECT_EQ(got.st_rdev, want.st_rdev);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    char oem[8] = {};
    EXPECT_EQ(::pread(fd, oem, sizeof oem, 3), ssize_t(sizeof oem));
    EXPECT_EQ(std::string(oem, 8), "NTFS    ");
    ::close(fd);
    // A path udisks2 does not know.
    EXPECT_EQ(zv::openThroughUdisks(imgA, zv::AccessPrompt::Never, error), -1);
    EXPECT_NE(error.text().find("udisks2"), std::string::npos) << error.text();
  }
  {
    SCOPED_TRACE("udisks2 without polkit refuses the user");
    const zvtest::RunResult r = runAsUser("--list " + quotedA);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("udisks2"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Not authorized to perform operation"), std::string::npos) << r.err;
  }

  if (!services.startPolkit(polkitRule(granted.path))) GTEST_SKIP() << services.skipReason;
  {
    SCOPED_TRACE("granted: the user's list is root's list");
    const zvtest::RunResult r = runAsUser("--list " + quotedA);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, rootList.out);
  }
  {
    // polkit would take an administrator's password (NotAuthorizedCanObtain), and
    // --list lets no agent ask: the text names the agent and both polkit actions.
    SCOPED_TRACE("refused: message 303 names the device once and what would give access");
    const zvtest::RunResult r = runAsUser("--list " + quotedB);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Zorvik: ボリュームを開けません。(" + refused.path + ")\nPermission denied: reading " +
                         refused.path +
                         " needs root, membership of the group disk, or udisks2 permission to open it "
                         "(udisks2 would open it after a password, but no authentication agent asked for one"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("org.freedesktop.udisks2.open-device-system (internal disks) or "
                         "org.freedesktop.udisks2.open-device (removable ones)"),
              std::string::npos)
        << r.err;
  }
  {
    SCOPED_TRACE("the drive list as the user");
    const zvtest::RunResult r = runAsUser("--drives");
    EXPECT_EQ(r.status, 0) << r.err;
    // Granted without a password: opened, the same row as root's.
    EXPECT_EQ(rowOf(r.out, granted.path), rootRowA) << r.out;
    // Refused: listed from udev with root's label, serial and product, the device's
    // size as capacity, and no free space (not mounted).
    std::vector<std::string> rootCells, userCells;
    for (auto [line, cells] : {std::pair{rootRowB, &rootCells}, std::pair{rowOf(r.out, refused.path), &userCells}}) {
      std::istringstream in(line);
      std::string cell;
      while (std::getline(in, cell, '\t')) cells->push_back(cell);
      if (!line.empty() && line.back() == '\t') cells->push_back("");
    }
    ASSERT_EQ(userCells.size(), 9u) << r.out;
    ASSERT_EQ(rootCells.size(), 9u);
    EXPECT_EQ(userCells[1], "拒否 B");
    for (int c : {0, 1, 2, 5, 6, 7, 8}) EXPECT_EQ(userCells[c], rootCells[c]) << "column " << c;
    EXPECT_EQ(userCells[3], std::to_string(24u << 20));
    EXPECT_EQ(userCells[4], "");
    EXPECT_NE(r.err.find(refused.path + " is shown with what udev knows; Permission denied"), std::string::npos)
        << r.err;
  }
}

// A udisks2 of the test's own that knows every device and never answers OpenDevice,
// as udisks2 does while polkit waits for the user's password.
class SilentUdisks {
 public:
  bool start(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      return false;
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("ResolveDevice", "a{sv}a{sv}", "ao", resolve, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    static const sd_bus_vtable block[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("OpenDevice", "sa{sv}", "h", openDevice, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager",
                                 manager, this) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, kBlock, "org.freedesktop.UDisks2.Block", block, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.UDisks2", 0) < 0)
      return false;
    thread_ = std::thread([this] {
      while (!quit_) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
    return true;
  }
  ~SilentUdisks() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    for (sd_bus_message* m : held_) sd_bus_message_unref(m);
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  std::atomic<int> opens{0};

 private:
  static constexpr const char* kBlock = "/org/freedesktop/UDisks2/block_devices/silent";
  static int resolve(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "ao", 1, kBlock); }
  static int openDevice(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* s = static_cast<SilentUdisks*>(self);
    s->held_.push_back(sd_bus_message_ref(m));  // kept unanswered
    ++s->opens;
    return 1;
  }
  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::vector<sd_bus_message*> held_;
};

// A stop of the load ends the wait for udisks2 (and so for polkit's password
// dialog) within a poll period, with an error that says so.
TEST(Udisks, StopEndsTheWaitForPermission) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private system bus needs root";
  zvtest::SystemServices services;
  if (!services.startBus()) GTEST_SKIP() << services.skipReason;
  SilentUdisks udisks;
  ASSERT_TRUE(udisks.start(services.busAddress));

  zv::stopRequested = false;
  std::thread stopper([&] {
    while (udisks.opens.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    zv::stopRequested = true;
  });
  // The wait is noted once (the loading dialog's row then says it waits for
  // authentication), on the opening thread.
  int notes = 0;
  const std::thread::id opening = std::this_thread::get_id();
  zv::setAccessWaitNote([&] {
    EXPECT_EQ(std::this_thread::get_id(), opening);
    ++notes;
  });
  const auto t0 = std::chrono::steady_clock::now();
  kv::OsError error;
  const int fd = zv::openThroughUdisks("/dev/null", zv::AccessPrompt::MayAsk, error);
  const auto waited = std::chrono::steady_clock::now() - t0;
  zv::setAccessWaitNote({});
  stopper.join();
  zv::stopRequested = false;
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(udisks.opens.load(), 1);
  EXPECT_EQ(notes, 1);
  EXPECT_NE(error.text().find("the load was stopped"), std::string::npos) << error.text();
  // 900 ms of waiting, then at most a poll period or two (a generous bound).
  EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace

// udisks2's refusals in words a user can act on: the next step, and the two polkit
// actions it checks; anything else keeps udisks2's own message.
TEST(Udisks, RefusalTexts) {
  const std::string e = "org.freedesktop.UDisks2.Error.";
  const std::string actions =
      "org.freedesktop.udisks2.open-device-system (internal disks) or "
      "org.freedesktop.udisks2.open-device (removable ones)";
  struct Case {
    std::string name, contains;
  };
  for (const Case& k : {Case{e + "NotAuthorizedCanObtain", "no authentication agent asked for one"},
                        Case{e + "NotAuthorizedCanObtain", actions}, Case{e + "NotAuthorized", actions},
                        Case{e + "NotAuthorizedDismissed", "the password request was cancelled"},
                        Case{e + "Failed", "udisks2: Not authorized to perform operation"}}) {
    const std::string text = zv::udisksRefusalText(k.name, "Not authorized to perform operation");
    EXPECT_NE(text.find(k.contains), std::string::npos) << k.name << ": " << text;
  }
}
