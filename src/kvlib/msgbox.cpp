#include "kvlib/msgbox.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kvlib/debuglog.h"
#include "kvlib/format.h"
#include "kvlib/text.h"

namespace kv {

namespace {

std::mutex presenterMutex;
MessageBoxPresenter presenter;

// Without a display: one write, so boxes of several threads do not interleave.
int presentOnStderr(const std::string& text) {
  const std::string line = "Zorvik: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace

OsError OsError::fromErrno() { return {errno, {}}; }

std::string OsError::text() const {
  if (!reason.empty()) return reason;
  if (code == 0) return {};
  char buf[256];
  // GNU strerror_r: thread-safe, returns either buf or a static text.
  return strerror_r(code, buf, sizeof buf);
}

int zvMessageBox(const OsError& error, std::string_view text) {
  std::string boxText(text);
  if (error.isError()) {
    boxText += '\n';
    boxText += error.text();
  }
  ZV_DLOG("msgbox[%s]", boxText);

  MessageBoxPresenter show;
  {
    std::lock_guard lock(presenterMutex);
    show = presenter;
  }
  // The box is shown outside the lock: a box that waits for the user blocks only
  // its own thread.
  return show ? show("Zorvik", boxText) : presentOnStderr(boxText);
}

void errorMessageBox(const OsError& error, std::string_view text) { (void)zvMessageBox(error, text); }

void setMessageBoxPresenter(MessageBoxPresenter p) {
  std::lock_guard lock(presenterMutex);
  presenter = std::move(p);
}

}  // namespace kv
