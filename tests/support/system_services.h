// The system services behind udisks2, started for one test and stopped again: a
// private system bus (dbus-daemon with the system policy on a socket of its own,
// named to children and to sd-bus through DBUS_SYSTEM_BUS_ADDRESS), the udev
// daemon (only when none runs; block devices are replayed to it), udisksd, and
// polkitd with a rule file of the test's own. Root only. Whatever cannot start
// leaves skipReason set; everything started is stopped by the destructor, and
// files it created (/run/udev, the rule) are removed.
//
// One test at a time holds the services (a lock file), since the udev daemon and
// the polkit rules folder belong to the whole machine.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace zvtest {

class SystemServices {
 public:
  SystemServices();
  ~SystemServices();
  SystemServices(const SystemServices&) = delete;
  SystemServices& operator=(const SystemServices&) = delete;

  // Each returns false and sets skipReason when its piece does not start.
  bool startBus();
  bool startUdev();  // also replays the block devices and waits for udev to settle
  bool startUdisks();
  // Installs rule (JavaScript of a polkit rules file) and starts polkitd.
  bool startPolkit(const std::string& rule);
  // Waits until udev has handled the events so far (after losetup, for example).
  void settleUdev();

  std::string skipReason;
  std::string busAddress;

 private:
  bool waitForName(const std::string& name, pid_t owner);
  pid_t spawn(const std::vector<std::string>& argv, const std::string& logFile);

  int lockFd_ = -1;
  std::string dir_;
  std::string previousAddress_;
  bool hadAddress_ = false;
  pid_t busPid_ = -1, udisksPid_ = -1, polkitPid_ = -1;
  bool startedUdev_ = false, createdRunUdev_ = false, createdRunUdisks_ = false;
  std::string ruleFile_;
};

}  // namespace zvtest
