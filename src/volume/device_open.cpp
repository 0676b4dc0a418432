/*
 * Tries a plain open first and turns to the installed opener only when permission was lacking and
 * the path is a block device. The opener is shared by all threads behind a mutex, while the wait
 * note is thread-local, so noteAccessWait finds it only on the thread that set it. A failure
 * reports either the direct error or one text joining both answers.
 */
#include "volume/device_open.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "kvlib/debuglog.h"

namespace zv {

namespace {

std::mutex openerMutex;
PrivilegedOpener privilegedOpener;

// Returns a copy, so the lock is not held while the opener runs, possibly waiting for a password.
PrivilegedOpener currentOpener() {
  std::lock_guard lock(openerMutex);
  return privilegedOpener;
}

// The name of a group id, or its number when the group database does not know it.
std::string groupName(gid_t gid) {
  struct group g {};
  struct group* found = nullptr;
  char buffer[4096];
  // An unknown gid gives 0 with found null, and an entry too big for the buffer gives ERANGE; both
  // fall back to the number.
  if (::getgrgid_r(gid, &g, buffer, sizeof buffer, &found) == 0 && found && found->gr_name) return found->gr_name;
  return std::to_string(gid);
}

}  // namespace

namespace {
thread_local std::function<void()> accessWaitNote;
}  // namespace

void setAccessWaitNote(std::function<void()> note) { accessWaitNote = std::move(note); }

void noteAccessWait() {
  if (accessWaitNote) accessWaitNote();
}

void setPrivilegedOpener(PrivilegedOpener opener) {
  std::lock_guard lock(openerMutex);
  privilegedOpener = std::move(opener);
}

kv::OsError accessDeniedError(const std::string& path, const kv::OsError& denied, const kv::OsError& serviceAnswer) {
  std::string group = "disk";
  struct stat st {};
  // Group 0 is root's, which the text already names, so "disk" stays.
  if (::stat(path.c_str(), &st) == 0 && st.st_gid != 0) group = groupName(st.st_gid);
  std::string text = denied.text() + ": reading " + path + " needs root, membership of the group " + group +
                     ", or udisks2 permission to open it";
  text += serviceAnswer.isError() ? " (" + serviceAnswer.text() + ")" : std::string(" (udisks2 was not asked)");
  return kv::OsError{denied.code, text};
}

std::unique_ptr<ByteSource> openDeviceSource(const std::string& path, AccessPrompt prompt, kv::OsError& error) {
  kv::OsError direct;
  if (std::unique_ptr<ByteSource> source = openFileSource(path, direct)) return source;
  struct stat st {};
  const PrivilegedOpener opener = currentOpener();
  if (!isPermissionError(direct) || ::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    error = direct;
    return nullptr;
  }
  kv::OsError answer;
  if (opener) {
    const int fd = opener(path, prompt, answer);
    if (fd >= 0) {
      // Read only what was asked for: the descriptor must be the device at path.
      struct stat got {};
      // st_rdev is the device a node stands for, so another node of the same device also matches.
      if (::fstat(fd, &got) == 0 && S_ISBLK(got.st_mode) && got.st_rdev == st.st_rdev) {
        ZV_DLOG("%s opened through udisks2 ", path);
        return fileSourceOnDescriptor(fd, error);
      }
      ::close(fd);
      answer = kv::OsError::because("udisks2 handed over a different device");
    }
    ZV_DLOG("%s: udisks2: %s ", path, answer.text());
  }
  // Without an opener, answer is still unset here, which selects the "not asked" wording.
  error = accessDeniedError(path, direct, answer);
  return nullptr;
}

}  // namespace zv
