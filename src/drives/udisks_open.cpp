#include "drives/udisks_open.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "catalogue/store.h"
#include "kvlib/debuglog.h"

namespace zv {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";

// Looking the device up is quick; opening it waits for polkit, which may wait for
// the user to type a password.
constexpr uint64_t kResolveTimeoutUsec = 10'000'000;
constexpr uint64_t kOpenTimeoutUsec = 300'000'000;
// While it waits, the open looks this often whether the load was stopped.
constexpr uint64_t kStopPollUsec = 100'000;

struct BusCloser {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
};

kv::OsError fromErrnoCode(const char* what, int r) {
  return kv::OsError::because(std::string(what) + ": " + std::strerror(-r));
}

// The text of a failed call, in terms a user can act on.
kv::OsError callError(int r, const sd_bus_error& e) {
  if (sd_bus_error_has_names(&e, "org.freedesktop.DBus.Error.ServiceUnknown",
                             "org.freedesktop.DBus.Error.NameHasNoOwner"))
    return kv::OsError::because("udisks2 is not running");
  if (sd_bus_error_has_name(&e, "org.freedesktop.DBus.Error.NoReply") || r == -ETIMEDOUT)
    return kv::OsError::because("udisks2 did not answer in time");
  return kv::OsError::because(
      udisksRefusalText(e.name ? e.name : "", e.message && *e.message ? e.message : std::strerror(-r)));
}

// The reply of an asynchronous call, or its error.
struct Pending {
  bool done = false;
  Message reply;
  BusError error;
};

int onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* p = static_cast<Pending*>(userdata);
  p->done = true;
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) sd_bus_error_copy(&p->error.e, e);
  else p->reply.reset(sd_bus_message_ref(m));
  return 0;
}

// sd_bus_call that gives up when the load is stopped (stopRequested): the wait for
// polkit may last as long as the user leaves its password dialog open. The stopped
// call's reply, should it still come, is dropped with the connection.
// slowUsec: after this long without an answer onSlow is called once (0: never).
int callUnlessStopped(sd_bus* bus, sd_bus_message* call, uint64_t timeoutUsec, sd_bus_error* error,
                      sd_bus_message** reply, uint64_t slowUsec = 0, const std::function<void()>& onSlow = {}) {
  Pending pending;
  const auto start = std::chrono::steady_clock::now();
  bool slowNoted = slowUsec == 0 || !onSlow;
  sd_bus_slot* rawSlot = nullptr;
  int r = sd_bus_call_async(bus, &rawSlot, call, onReply, &pending, timeoutUsec);
  if (r < 0) return r;
  std::unique_ptr<sd_bus_slot, sd_bus_slot* (*)(sd_bus_slot*)> slot(rawSlot, sd_bus_slot_unref);
  while (!pending.done) {
    if (stopRequested.load()) return -ECANCELED;
    if (!slowNoted && std::chrono::steady_clock::now() - start >= std::chrono::microseconds(slowUsec)) {
      slowNoted = true;
      onSlow();
    }
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return r;
    if (r > 0) continue;  // more may be queued
    r = sd_bus_wait(bus, kStopPollUsec);
    if (r < 0 && r != -EINTR) return r;
  }
  if (sd_bus_error_is_set(&pending.error.e)) {
    sd_bus_error_copy(error, &pending.error.e);
    const int code = sd_bus_error_get_errno(&pending.error.e);
    return -(code > 0 ? code : EIO);
  }
  *reply = pending.reply.release();
  return 1;
}

// Manager.ResolveDevice({"path": devicePath}): the object of the block device.
bool resolveDevice(sd_bus* bus, const std::string& devicePath, std::string& object, kv::OsError& error) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kService, kManagerPath, kManagerInterface, "ResolveDevice");
  Message call(raw);
  if (r >= 0) r = sd_bus_message_append(raw, "a{sv}a{sv}", 1, "path", "s", devicePath.c_str(), 0);
  if (r < 0) {
    error = fromErrnoCode("udisks2 call", r);
    return false;
  }
  BusError e;
  sd_bus_message* replyRaw = nullptr;
  r = sd_bus_call(bus, raw, kResolveTimeoutUsec, &e.e, &replyRaw);
  Message reply(replyRaw);
  if (r < 0) {
    error = callError(r, e.e);
    return false;
  }
  const char* path = nullptr;
  r = sd_bus_message_enter_container(replyRaw, 'a', "o");
  if (r > 0) r = sd_bus_message_read(replyRaw, "o", &path);
  if (r <= 0 || !path) {
    error = kv::OsError::because("udisks2 does not know " + devicePath);
    return false;
  }
  object = path;
  return true;
}

}  // namespace

std::string udisksRefusalText(const std::string& errorName, const std::string& message) {
  static const std::string kActions =
      "the polkit action org.freedesktop.udisks2.open-device-system (internal disks) or "
      "org.freedesktop.udisks2.open-device (removable ones)";
  const std::string prefix = "org.freedesktop.UDisks2.Error.";
  if (errorName == prefix + "NotAuthorizedCanObtain")
    return "udisks2 would open it after a password, but no authentication agent asked for one: start the "
           "desktop's polkit agent (or pkttyagent in a terminal), or allow " +
           kActions + " to this user (see the README)";
  if (errorName == prefix + "NotAuthorizedDismissed") return "udisks2: the password request was cancelled";
  if (errorName == prefix + "NotAuthorized")
    return "udisks2 refused: polkit does not allow this user " + kActions + " (see the README for a rule that does)";
  return "udisks2: " + message;
}

int openThroughUdisks(const std::string& devicePath, AccessPrompt prompt, kv::OsError& error) {
  // udisks2 knows the device by its node, not by links such as /dev/block/8:1.
  std::error_code ec;
  const std::filesystem::path node = std::filesystem::canonical(devicePath, ec);
  const std::string name = ec ? devicePath : node.string();

  sd_bus* rawBus = nullptr;
  int r = sd_bus_open_system(&rawBus);
  Bus bus(rawBus);
  if (r < 0) {
    error = fromErrnoCode("udisks2 is not reachable (no system bus)", r);
    return -1;
  }
  // Lets polkit show the desktop's password dialog; with Never the option below
  // also tells udisks2 itself not to ask.
  sd_bus_set_allow_interactive_authorization(rawBus, prompt == AccessPrompt::MayAsk);

  std::string object;
  if (!resolveDevice(rawBus, name, object, error)) return -1;

  sd_bus_message* raw = nullptr;
  r = sd_bus_message_new_method_call(rawBus, &raw, kService, object.c_str(), kBlockInterface, "OpenDevice");
  Message call(raw);
  if (r >= 0)
    r = sd_bus_message_append(raw, "sa{sv}", "r", 2, "flags", "i", int32_t(O_CLOEXEC), "auth.no_user_interaction", "b",
                              int(prompt == AccessPrompt::Never));
  if (r < 0) {
    error = fromErrnoCode("udisks2 call", r);
    return -1;
  }
  BusError e;
  sd_bus_message* replyRaw = nullptr;
  // An answer that takes this long is polkit waiting for the user's password.
  constexpr uint64_t kAuthenticationWaitUsec = 500000;
  r = callUnlessStopped(rawBus, raw, kOpenTimeoutUsec, &e.e, &replyRaw,
                        prompt == AccessPrompt::MayAsk ? kAuthenticationWaitUsec : 0, noteAccessWait);
  Message reply(replyRaw);
  if (r == -ECANCELED) {
    ZV_DLOG("udisks2 open of %s given up: the load was stopped ", name);
    error = kv::OsError::because("the load was stopped while udisks2 asked for permission");
    return -1;
  }
  if (r < 0) {
    error = callError(r, e.e);
    return -1;
  }
  int fd = -1;
  r = sd_bus_message_read(replyRaw, "h", &fd);
  if (r <= 0 || fd < 0) {
    error = kv::OsError::because("udisks2 answered without a descriptor");
    return -1;
  }
  // The message owns the descriptor it carries; keep a copy of our own.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) {
    error = kv::OsError::fromErrno();
    return -1;
  }
  ZV_DLOG("udisks2 opened %s (%s) ", name, object);
  return own;
}

}  // namespace zv
