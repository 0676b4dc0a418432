#include "kvlib/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv {

FILE* openOutputFile(const std::string& path, const char* mode, OsError* error) {
  const bool append = mode && mode[0] == 'a';
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; the type
  // check below refuses it.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (error) *error = OsError::fromErrno();
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = OsError::because("not a regular file");
    ::close(fd);
    return nullptr;
  }
  // Truncate only after the type check, so a device is never touched.
  if (!append && ::ftruncate(fd, 0) != 0) {
    if (error) *error = OsError::fromErrno();
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, append ? "a" : "w");
  if (!f) {
    if (error) *error = OsError::fromErrno();
    ::close(fd);
  }
  return f;
}

}  // namespace kv
