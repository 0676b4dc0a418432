// Byte sources: a file descriptor (block device or image file), bytes in memory,
// and a window of another source (one partition of a disk image).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "volume/container_source.h"
#include "volume/sysfs.h"
#include "volume/volume_access.h"

namespace zv {

namespace {

// A read that runs past the end of the source: the image is shorter than what
// its structures say.
kv::OsError pastTheEnd() { return kv::OsError{EIO, "read past the end of the device or image"}; }

bool rangeInside(uint64_t offset, size_t len, uint64_t size) { return offset <= size && size - offset >= len; }

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size, uint32_t sectorSize, std::string diskDir)
      : fd_(fd),
        size_(size),
        sectorSize_(sectorSize),
        diskDir_(std::move(diskDir)),
        diskNumber_(diskDir_.empty() ? -1 : sysfsDeviceNumber(diskDir_)) {}
  ~FileSource() override { ::close(fd_); }

  bool readAt(uint64_t offset, void* buffer, size_t len, kv::OsError& error) const override {
    if (!rangeInside(offset, len, size_)) {
      error = pastTheEnd();
      return false;
    }
    auto* p = static_cast<char*>(buffer);
    while (len > 0) {
      const ssize_t n = ::pread(fd_, p, len, static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        error = kv::OsError::fromErrno();
        return false;
      }
      if (n == 0) {  // the file shrank under us
        error = pastTheEnd();
        return false;
      }
      p += n;
      offset += uint64_t(n);
      len -= size_t(n);
    }
    return true;
  }
  uint64_t size() const override { return size_; }
  void prefetch(uint64_t offset, uint64_t len) const override {
    if (!rangeInside(offset, size_t(len), size_) || len == 0 || inPageCache(offset, len)) return;
    // Asks the kernel to read the range into the page cache without waiting. The
    // kernel reads at most the device's read-ahead size per call and drops the
    // rest, so the range is asked for in pieces, in forward order.
    // 128 KiB is the smallest read-ahead size a Linux device has by default.
    constexpr uint64_t piece = uint64_t(128) << 10;
    for (uint64_t at = offset, end = offset + len; at < end; at += piece)
      (void)::posix_fadvise(fd_, static_cast<off_t>(at), static_cast<off_t>(std::min(piece, end - at)),
                            POSIX_FADV_WILLNEED);
  }
  uint32_t logicalSectorSize() const override { return sectorSize_; }
  int64_t diskNumber() const override { return diskNumber_; }

  // Whether a byte of every 2 MiB of the range, and its last byte, are in the page
  // cache (read without waiting for the device): a warm load then skips asking
  // for the range, which walks it page by page even when all of it is there.
  bool inPageCache(uint64_t offset, uint64_t len) const {
    constexpr uint64_t step = uint64_t(2) << 20;
    char byte;
    auto cached = [&](uint64_t at) {
      iovec v{&byte, 1};
      return ::preadv2(fd_, &v, 1, static_cast<off_t>(at), RWF_NOWAIT) == 1;
    };
    for (uint64_t at = offset; at < offset + len; at += step)
      if (!cached(at)) return false;
    return cached(offset + len - 1);
  }

  bool productId(std::string& out, kv::OsError& error) const override {
    out.clear();
    if (diskDir_.empty()) {
      error = kv::OsError::of(ENODEV);
      return false;
    }
    out = sysfsProductText(diskDir_);
    return true;
  }
  bool isSolidState(bool& out, kv::OsError& error) const override {
    out = false;
    const std::optional<bool> ssd = diskDir_.empty() ? std::nullopt : sysfsSolidState(diskDir_);
    if (!ssd) {
      error = kv::OsError::of(ENODEV);
      return false;
    }
    out = *ssd;
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
  uint32_t sectorSize_;
  std::string diskDir_;
  int64_t diskNumber_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
  bool readAt(uint64_t offset, void* buffer, size_t len, kv::OsError& error) const override {
    if (!rangeInside(offset, len, bytes_.size())) {
      error = pastTheEnd();
      return false;
    }
    if (len) std::memcpy(buffer, bytes_.data() + offset, len);
    return true;
  }
  uint64_t size() const override { return bytes_.size(); }

 private:
  std::vector<std::byte> bytes_;
};

class WindowSource final : public ByteSource {
 public:
  WindowSource(std::shared_ptr<ByteSource> base, uint64_t offset, uint64_t length)
      : base_(std::move(base)), offset_(offset), length_(length) {}
  bool readAt(uint64_t offset, void* buffer, size_t len, kv::OsError& error) const override {
    if (!rangeInside(offset, len, length_)) {
      error = pastTheEnd();
      return false;
    }
    return base_->readAt(offset_ + offset, buffer, len, error);
  }
  uint64_t size() const override { return length_; }
  void prefetch(uint64_t offset, uint64_t len) const override {
    if (rangeInside(offset, size_t(len), length_)) base_->prefetch(offset_ + offset, len);
  }
  bool productId(std::string& out, kv::OsError& error) const override { return base_->productId(out, error); }
  bool isSolidState(bool& out, kv::OsError& error) const override { return base_->isSolidState(out, error); }
  int64_t diskNumber() const override { return base_->diskNumber(); }
  uint32_t logicalSectorSize() const override { return base_->logicalSectorSize(); }

 private:
  std::shared_ptr<ByteSource> base_;
  uint64_t offset_, length_;
};

}  // namespace

bool ByteSource::productId(std::string& out, kv::OsError& error) const {
  out.clear();
  error = kv::OsError::of(ENODEV);
  return false;
}

bool ByteSource::isSolidState(bool& out, kv::OsError& error) const {
  out = false;
  error = kv::OsError::of(ENODEV);
  return false;
}

std::unique_ptr<ByteSource> openFileSource(const std::string& path, kv::OsError& error) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO; reads of regular
  // files and block devices ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = kv::OsError::fromErrno();
    return nullptr;
  }
  // A disk image container (E01, VHD, VMDK, ...) serves the disk it holds.
  std::unique_ptr<ByteSource> file = fileSourceOnDescriptor(fd, error);
  return file ? openContainerOrFile(path, std::move(file), error) : nullptr;
}

std::unique_ptr<ByteSource> fileSourceOnDescriptor(int fd, kv::OsError& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = kv::OsError::fromErrno();
    ::close(fd);
    return nullptr;
  }
  uint64_t size = 0;
  uint32_t sectorSize = 512;
  std::string diskDir;
  if (S_ISBLK(st.st_mode)) {
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      error = kv::OsError::fromErrno();
      ::close(fd);
      return nullptr;
    }
    int ssz = 0;
    if (::ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz >= 512 && ssz <= 65536) sectorSize = uint32_t(ssz);
    diskDir = wholeDiskSysfsDir(st.st_rdev);
  } else if (S_ISREG(st.st_mode)) {
    size = uint64_t(st.st_size);
    diskDir = wholeDiskSysfsDir(st.st_dev);  // the disk that holds the image
  } else {
    const char* what = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a special file";
    error = kv::OsError::because(std::string(what) + ", not a block device or image file");
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, size, sectorSize, std::move(diskDir));
}

std::unique_ptr<ByteSource> memorySource(std::vector<std::byte> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

std::unique_ptr<ByteSource> windowSource(std::shared_ptr<ByteSource> base, uint64_t offset, uint64_t length) {
  // A partition that runs past the end of a truncated image keeps only the bytes
  // that exist, so its size tells the volume code the truth.
  const uint64_t total = base->size();
  if (offset > total) offset = total;
  if (length > total - offset) length = total - offset;
  return std::make_unique<WindowSource>(std::move(base), offset, length);
}

}  // namespace zv
