#include "kvlib/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace kv {

namespace {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

struct OpenOutput {
  FILE* file = nullptr;
  FileId id;  // {0, 0} for a stream that is not a file of ours (standard output)
  std::string path;
  int firstErrno = 0;  // of the first failed write noted
};

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<FileId, std::string>> inputs;  // files read as volumes
  std::vector<OpenOutput> outputs;
};

// Never destroyed: outputs may be closed by static destructors at exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// The reason a file with this identity must not be written; empty when it may.
// Called with the registry's lock held.
std::string refusalOf(const Registry& r, const FileId& id) {
  for (const auto& [input, path] : r.inputs)
    if (input == id) return "it is the volume '" + path + "', which is being read";
  for (const OpenOutput& o : r.outputs)
    if (o.file && o.id == id) return "it is already being written as '" + o.path + "'";
  return {};
}

// True when the regular file at path (the same one as id) starts like a volume or a
// disk image: an NTFS boot sector, or the 0x55AA signature of a boot sector or a
// partition table. A file that cannot be read is not looked into.
bool startsLikeVolume(const std::string& path, const FileId& id) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  unsigned char sector[512];
  const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && FileId{st.st_dev, st.st_ino} == id;
  const bool whole = same && ::pread(fd, sector, sizeof sector, 0) == ssize_t(sizeof sector);
  ::close(fd);
  return whole && (std::memcmp(sector + 3, "NTFS    ", 8) == 0 || (sector[510] == 0x55 && sector[511] == 0xAA));
}

// Why the existing regular file st at path must not become an output (empty: it may).
std::string refusalOfFile(const std::string& path, const struct stat& st) {
  const FileId id{st.st_dev, st.st_ino};
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::string why = refusalOf(r, id);
    if (!why.empty()) return why;
  }
  if (st.st_size >= 512 && startsLikeVolume(path, id)) return "it holds a volume or a disk image";
  return {};
}

}  // namespace

void protectInputFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const FileId id{st.st_dev, st.st_ino};
  for (const auto& [input, p] : r.inputs)
    if (input == id) return;
  r.inputs.emplace_back(id, path);
}

FILE* openOutputFile(const std::string& path, const char* mode, OsError* error, bool* refused) {
  if (refused) *refused = false;
  const bool append = mode && mode[0] == 'a';
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; the type
  // check below refuses it. No O_TRUNC: nothing is cut before the checks pass.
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
  if (std::string why = refusalOfFile(path, st); !why.empty()) {
    if (error) *error = OsError::because(std::move(why));
    if (refused) *refused = true;
    ::close(fd);
    return nullptr;
  }
  // Truncate only after the checks, so a device or a volume is never touched.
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
    return nullptr;
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.outputs.push_back({f, {st.st_dev, st.st_ino}, path, 0});
  return f;
}

void noteWriteFailure(FILE* f) {
  const int e = errno;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (OpenOutput& o : r.outputs)
    if (o.file == f) {
      if (!o.firstErrno) o.firstErrno = e;
      return;
    }
  r.outputs.push_back({f, {}, {}, e});
}

namespace {

// The noted errno of f, and f forgotten when forget is set.
int notedErrno(FILE* f, bool forget) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = std::find_if(r.outputs.begin(), r.outputs.end(), [&](const OpenOutput& o) { return o.file == f; });
  if (it == r.outputs.end()) return 0;
  const int e = it->firstErrno;
  if (forget) r.outputs.erase(it);
  return e;
}

OsError writeError(int noted, int now) {
  if (noted) return OsError::of(noted);
  if (now) return OsError::of(now);
  return OsError::because("a write failed");
}

}  // namespace

bool closeOutputFile(FILE* f, OsError* error) {
  if (!f) return true;
  const int flushed = std::fflush(f) == 0 ? 0 : (errno ? errno : EIO);
  const bool failed = flushed || std::ferror(f);
  const int noted = notedErrno(f, true);  // forgotten before the stream's address is free again
  const int closed = std::fclose(f) == 0 ? 0 : (errno ? errno : EIO);
  if (!failed && !closed) return true;
  if (error) *error = writeError(noted, flushed ? flushed : closed);
  return false;
}

bool finishOutput(FILE* f, OsError* error) {
  const int flushed = std::fflush(f) == 0 ? 0 : (errno ? errno : EIO);
  if (!flushed && !std::ferror(f)) return true;
  if (error) *error = writeError(notedErrno(f, false), flushed);
  return false;
}

bool mayWriteTo(int fd, OsError* error) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const FileId id{st.st_dev, st.st_ino};
  for (const auto& [input, path] : r.inputs)
    if (input == id) {
      if (error) *error = OsError::because("it is the volume '" + path + "', which is being read");
      return false;
    }
  return true;
}

bool mayReplace(const std::string& path, OsError* error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  std::string why = refusalOfFile(path, st);
  if (why.empty()) return true;
  if (error) *error = OsError::because(std::move(why));
  return false;
}

}  // namespace kv
