// The privileged opener as the volume layer uses it, with a stand-in for udisks2:
// in a child process that has given up root, a device it may not open is read
// through the descriptor the opener hands over; a descriptor of another device is
// refused; and when there is no descriptor the error names the device, what would
// give access and the opener's answer. Needs root (losetup, then setresuid).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/mkntfs.h"
#include "support/loop_device.h"
#include "volume/device_open.h"

namespace zv {
namespace {

constexpr uid_t kNobody = 65534;

TEST(DeviceOpen, UserGetsTheDescriptorOfTheDeviceAskedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "losetup and setresuid need root";
  const std::string imgA = zvtest::makeNtfsImage("device-open-a.img", 8, "A");
  const std::string imgB = zvtest::makeNtfsImage("device-open-b.img", 8, "B");
  if (imgA.empty() || imgB.empty()) GTEST_SKIP() << "mkntfs not available";
  zvtest::ReadOnlyLoop a(imgA), b(imgB);
  if (a.path.empty() || b.path.empty()) GTEST_SKIP() << "losetup failed";
  const int fdA = ::open(a.path.c_str(), O_RDONLY | O_CLOEXEC), fdB = ::open(b.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fdA, 0);
  ASSERT_GE(fdB, 0);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports one line per case: what it got.
    ::close(pipeFds[0]);
    std::string report;
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(3);
    struct Case {
      const char* name;
      int fd;  // what the opener hands over (-1: its refusal)
    } cases[] = {{"none", -2}, {"granted", fdA}, {"other device", fdB}, {"refused", -1}};
    for (const Case& c : cases) {
      AccessPrompt seen = AccessPrompt::Never;
      if (c.fd == -2) {
        setPrivilegedOpener({});
      } else {
        setPrivilegedOpener([&](const std::string&, AccessPrompt prompt, kv::OsError& error) {
          seen = prompt;
          if (c.fd < 0) error = kv::OsError::because("udisks2 refused: no");
          return c.fd < 0 ? -1 : ::dup(c.fd);
        });
      }
      kv::OsError error;
      std::unique_ptr<ByteSource> source = openDeviceSource(a.path, AccessPrompt::MayAsk, error);
      char oem[9] = {};
      kv::OsError readError;
      if (source && !source->readAt(3, oem, 8, readError)) std::strcpy(oem, "unread");
      report += std::string(c.name) + ": " + (source ? std::string("read ") + oem : error.text()) +
                (c.fd != -2 && seen == AccessPrompt::MayAsk ? " [may ask]" : "") + "\n";
    }
    // An image file is never offered to the opener, whatever the error.
    kv::OsError error;
    openDeviceSource("/nonexistent/image", AccessPrompt::MayAsk, error);
    report += "missing image: " + error.text() + "\n";
    (void)!::write(pipeFds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) report.append(buf, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fdA);
  ::close(fdB);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed: " << status;
  const std::string denied = "Permission denied: reading " + a.path +
                             " needs root, membership of the group disk, or udisks2 permission to open it";
  EXPECT_EQ(report, "none: " + denied + " (udisks2 was not asked)\n" + "granted: read NTFS     [may ask]\n" +
                        "other device: " + denied + " (udisks2 handed over a different device) [may ask]\n" +
                        "refused: " + denied + " (udisks2 refused: no) [may ask]\n" +
                        "missing image: No such file or directory\n");
}

}  // namespace
}  // namespace zv
