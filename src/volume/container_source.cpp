// Disk image containers read through the libyal libraries (libewf, libvhdi,
// libvmdk, libqcow, loaded with dlopen), served as a byte source of the disk:
// here the recognition of the format and the byte source every format shares;
// each format in a file of its own (container_ewf.cpp, container_vhd.cpp,
// container_qcow.cpp, container_vmdk.cpp).
//
// Before a library sees a file, the header fields that size its tables are checked
// against the file's size (a QCOW L1 table, a VHD block table, a VHDX region
// table, a VMDK grain directory), so a damaged or hostile header is refused with a
// message instead of making the library allocate or seek on what it claims.
#include "volume/container_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "kvlib/debuglog.h"
#include "kvlib/pool.h"
#include "volume/container_parts.h"

namespace zv {

namespace containers {

// A segment file as plain bytes (no container recognition).
std::unique_ptr<ByteSource> plainFileSource(const std::string& path, kv::OsError& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = kv::OsError::fromErrno();
    return nullptr;
  }
  return fileSourceOnDescriptor(fd, error);
}

namespace {

// The byte source of a container: its disk, read through a few handles of the
// library on the same file, each used by one thread at a time (no library here
// promises more). A read takes a free handle; when all are busy another is
// opened, up to one per analysis worker (kv::partThreads(), at most kMaxContainerReaders),
// so the workers decompress and map in parallel. The file the container lives in is kept
// for what disk holds it.
class ContainerSource final : public ByteSource {
 public:
  using Opener = ReaderOpener;
  ContainerSource(std::unique_ptr<ByteSource> file, std::unique_ptr<Reader> first, Opener more, unsigned maxReaders)
      : file_(std::move(file)),
        size_(first->size()),
        more_(std::move(more)),
        maxReaders_(std::clamp<unsigned>(kv::partThreads(), 1, maxReaders)) {
    slots_.push_back(std::make_unique<Slot>(std::move(first)));
  }

  bool readAt(uint64_t offset, void* buffer, size_t len, kv::OsError& error) const override {
    if (offset > size_ || size_ - offset < len) {
      error = kv::OsError{EIO, "read past the end of the device or image"};
      return false;
    }
    // The libraries read in ssize_t steps; a few MiB at a time keeps every call
    // far from that limit.
    constexpr size_t kStep = size_t(16) << 20;
    auto* p = static_cast<char*>(buffer);
    Slot& slot = acquire();
    std::lock_guard lock(slot.mutex, std::adopt_lock);
    while (len > 0) {
      const size_t n = std::min(len, kStep);
      std::string why;
      if (!slot.reader->readRaw(offset, p, n, why)) {
        error = kv::OsError{EIO, why};
        return false;
      }
      p += n;
      offset += n;
      len -= n;
    }
    return true;
  }
  uint64_t size() const override { return size_; }
  bool productId(std::string& out, kv::OsError& error) const override { return file_->productId(out, error); }
  bool isSolidState(bool& out, kv::OsError& error) const override { return file_->isSolidState(out, error); }
  int64_t diskNumber() const override { return file_->diskNumber(); }

 private:
  struct Slot {
    explicit Slot(std::unique_ptr<Reader> r) : reader(std::move(r)) {}
    std::unique_ptr<Reader> reader;
    std::mutex mutex;
  };

  // A handle, locked: a free one, a new one while there is room, else the next in turn.
  Slot& acquire() const {
    std::unique_lock pool(poolMutex_);
    for (const auto& s : slots_)
      if (s->mutex.try_lock()) return *s;
    if (slots_.size() + opening_ < maxReaders_ && more_) {
      // Opened outside the pool's lock (an E01 open reads the set's tables), several
      // at once when several reads find every handle busy.
      ++opening_;
      const Opener open = more_;
      pool.unlock();
      std::unique_ptr<Reader> reader = open();
      pool.lock();
      --opening_;
      if (reader && reader->size() == size_) {
        slots_.push_back(std::make_unique<Slot>(std::move(reader)));
        slots_.back()->mutex.lock();
        return *slots_.back();
      }
      more_ = nullptr;  // the file no longer opens as it did: one handle from here on
    }
    Slot& s = *slots_[next_++ % slots_.size()];
    pool.unlock();
    s.mutex.lock();
    return s;
  }

  std::unique_ptr<ByteSource> file_;
  uint64_t size_;
  mutable Opener more_;
  unsigned maxReaders_;
  mutable std::mutex poolMutex_;
  mutable std::vector<std::unique_ptr<Slot>> slots_;
  mutable size_t next_ = 0;
  mutable unsigned opening_ = 0;  // handles being opened
};

}  // namespace

std::unique_ptr<ByteSource> containerSource(std::unique_ptr<ByteSource> file, std::unique_ptr<Reader> first,
                                            ReaderOpener more, unsigned maxReaders) {
  return std::make_unique<ContainerSource>(std::move(file), std::move(first), std::move(more), maxReaders);
}

// A short read of the library: the container ends before the data it maps.
std::string shortRead(ssize_t got, size_t len, uint64_t offset) {
  return "the image gave " + std::to_string(got) + " of " + std::to_string(len) + " bytes at offset " +
         std::to_string(offset);
}

}  // namespace containers

using namespace containers;

const char* containerName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Ewf: return "E01";
    case ContainerKind::Vhd: return "VHD";
    case ContainerKind::Vhdx: return "VHDX";
    case ContainerKind::Vmdk: return "VMDK";
    case ContainerKind::Qcow: return "QCOW";
    case ContainerKind::None: break;
  }
  return "raw";
}

ContainerKind identifyContainer(std::span<const std::byte> head, std::span<const std::byte> tail,
                                std::string& refusal) {
  refusal.clear();
  if (startsWith(head, kEwf1)) return ContainerKind::Ewf;
  if (startsWith(head, kEwf2)) {
    refusal = "an Ex01 image: the libewf of this system reads E01 only";
    return ContainerKind::None;
  }
  if (startsWith(head, kLogical1) || startsWith(head, kLogical2)) {
    refusal = "a logical evidence file (L01): it holds files, not a disk";
    return ContainerKind::None;
  }
  if (startsWith(head, kVhdx)) return ContainerKind::Vhdx;
  if (startsWith(head, kQcow)) return ContainerKind::Qcow;
  if (startsWith(head, kVmdkSparse) || startsWith(head, kVmdkCowd) || startsWith(head, kVmdkDescriptor))
    return ContainerKind::Vmdk;
  if (tail.size() == 512 && startsWith(tail, kVhdFooter)) return ContainerKind::Vhd;
  // A dynamic VHD starts with a copy of its footer; without the footer at the end
  // the file was cut short.
  if (startsWith(head, kVhdFooter)) {
    refusal = "a VHD image without its footer at the end (truncated?)";
    return ContainerKind::None;
  }
  return ContainerKind::None;
}

std::unique_ptr<ByteSource> openContainerOrFile(const std::string& path, std::unique_ptr<ByteSource> file,
                                                kv::OsError& error) {
  struct stat st {};
  if (!file || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return file;
  const uint64_t fileSize = file->size();
  std::byte head[512] = {}, tail[512] = {};
  kv::OsError e;
  const size_t headLen = size_t(std::min<uint64_t>(fileSize, sizeof head));
  if (headLen == 0 || !file->readAt(0, head, headLen, e)) return file;  // the volume code reports it
  const bool haveTail = fileSize > sizeof tail && file->readAt(fileSize - sizeof tail, tail, sizeof tail, e);
  std::string refusal;
  const ContainerKind kind = identifyContainer(Bytes(head, headLen), haveTail ? Bytes(tail, sizeof tail) : Bytes(),
                                               refusal);
  auto fail = [&](const char* format, const std::string& why) {
    error = kv::OsError::because(std::string("cannot read the ") + format + " image " + path + ": " + why);
    ZV_DLOG("%s ", error.reason);
    return nullptr;
  };
  if (kind == ContainerKind::None) {
    if (refusal.empty()) return file;
    error = kv::OsError::because(path + " is " + refusal);
    return nullptr;
  }
  std::string why;
  std::unique_ptr<ByteSource> disk;
  switch (kind) {
    case ContainerKind::Ewf: disk = openEwfImage(path, file, why); break;
    case ContainerKind::Vhd:
    case ContainerKind::Vhdx:
      disk = openVhdImage(path, file, kind == ContainerKind::Vhdx, Bytes(tail, sizeof tail), why);
      break;
    case ContainerKind::Qcow: disk = openQcowImage(path, file, Bytes(head, headLen), why); break;
    case ContainerKind::Vmdk: disk = openVmdkImage(path, file, Bytes(head, headLen), why); break;
    case ContainerKind::None: return file;
  }
  if (!disk) return fail(containerName(kind), why);
  return disk;
}

}  // namespace zv
