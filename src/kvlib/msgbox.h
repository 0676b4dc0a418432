// Message boxes. Without a display (batch run, headless commands) the text goes to
// standard error as "Zorvik: " and the text; the interface layer installs its own
// presenter. Every box is also written to the debug log as "msgbox[%s]".
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

// An error to append to a message: a system error code (errno), or a reason of our
// own (for example why a file is not an NTFS volume), which takes precedence.
struct OsError {
  int code = 0;
  std::string reason;

  static OsError none() { return {}; }
  static OsError fromErrno();  // the calling thread's errno now
  static OsError of(int code) { return {code, {}}; }
  static OsError because(std::string why) { return {0, std::move(why)}; }
  bool isError() const { return code != 0 || !reason.empty(); }
  std::string text() const;  // reason, else strerror(code), else ""
};

// Shows text, followed by a line break and the error's text when there is an error.
// Returns the presenter's answer (1 for the standard-error presenter).
int zvMessageBox(const OsError& error, std::string_view text);
void errorMessageBox(const OsError& error, std::string_view text);

using MessageBoxPresenter = std::function<int(const std::string& caption, const std::string& text)>;
// The presenter is called outside any lock, from the thread that shows the box, so
// boxes of several threads may be up at once. Empty: standard error.
void setMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace kv
