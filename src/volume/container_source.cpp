// Disk image containers read through the libyal libraries (libewf, libvhdi,
// libvmdk, libqcow, loaded with dlopen), served as a byte source of the disk.
//
// Before a library sees a file, the header fields that size its tables are checked
// against the file's size (a QCOW L1 table, a VHD block table, a VHDX region
// table, a VMDK grain directory), so a damaged or hostile header is refused with a
// message instead of making the library allocate or seek on what it claims.
#include "volume/container_source.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libbfio.h>
#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "kvlib/debuglog.h"
#include "kvlib/pool.h"
#include "volume/libyal_loader.h"

namespace zv {

namespace {

// --- Reading header fields ---------------------------------------------------

using Bytes = std::span<const std::byte>;

template <class T>
T readAt(Bytes b, size_t offset, bool bigEndian) {
  T v{};
  if (offset > b.size() || b.size() - offset < sizeof(T)) return v;  // callers check sizes first
  std::memcpy(&v, b.data() + offset, sizeof(T));
  if (bigEndian) {
    if constexpr (sizeof(T) == 2) v = T(__builtin_bswap16(uint16_t(v)));
    if constexpr (sizeof(T) == 4) v = T(__builtin_bswap32(uint32_t(v)));
    if constexpr (sizeof(T) == 8) v = T(__builtin_bswap64(uint64_t(v)));
  }
  return v;
}
template <class T>
T be(Bytes b, size_t offset) { return readAt<T>(b, offset, true); }
template <class T>
T le(Bytes b, size_t offset) { return readAt<T>(b, offset, false); }

bool startsWith(Bytes b, std::string_view magic, size_t offset = 0) {
  return b.size() >= offset + magic.size() && std::memcmp(b.data() + offset, magic.data(), magic.size()) == 0;
}

// Whether [offset, offset + length) lies inside a file of fileSize bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t fileSize) {
  return offset <= fileSize && fileSize - offset >= length;
}

// Signatures at the start of the file (the VHD footer is at its end).
constexpr std::string_view kEwf1{"EVF\x09\x0d\x0a\xff\x00", 8};   // E01, S01
constexpr std::string_view kEwf2{"EVF2\x0d\x0a\x81\x00", 8};      // Ex01
constexpr std::string_view kLogical1{"LVF\x09\x0d\x0a\xff\x00", 8};  // L01
constexpr std::string_view kLogical2{"LEF2\x0d\x0a\x81\x00", 8};     // Lx01
constexpr std::string_view kVhdx{"vhdxfile"};
constexpr std::string_view kVhdFooter{"conectix"};
constexpr std::string_view kVhdDynamic{"cxsparse"};
constexpr std::string_view kVmdkSparse{"KDMV"};
constexpr std::string_view kVmdkCowd{"COWD"};
constexpr std::string_view kVmdkDescriptor{"# Disk DescriptorFile"};
constexpr std::string_view kQcow{"QFI\xfb", 4};

// A segment file as plain bytes (no container recognition).
std::unique_ptr<ByteSource> plainFileSource(const std::string& path, kv::OsError& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = kv::OsError::fromErrno();
    return nullptr;
  }
  return fileSourceOnDescriptor(fd, error);
}

// --- The byte source ---------------------------------------------------------

// One open handle of a container's library: the disk's size and exact reads.
class Reader {
 public:
  virtual ~Reader() = default;
  // Exactly len bytes at offset (inside the disk); false with why. Called by one
  // thread at a time.
  virtual bool readRaw(uint64_t offset, char* buffer, size_t len, std::string& why) const = 0;
  uint64_t size() const { return size_; }

 protected:
  void setSize(uint64_t size) { size_ = size; }

 private:
  uint64_t size_ = 0;
};

// The byte source of a container: its disk, read through a few handles of the
// library on the same file, each used by one thread at a time (no library here
// promises more). A read takes a free handle; when all are busy another is
// opened, up to one per analysis worker (kv::partThreads(), at most kMaxReaders),
// so the workers decompress and map in parallel. The file the container lives in is kept
// for what disk holds it.
class ContainerSource final : public ByteSource {
 public:
  using Opener = std::function<std::unique_ptr<Reader>()>;
  ContainerSource(std::unique_ptr<ByteSource> file, std::unique_ptr<Reader> first, Opener more,
                  unsigned maxReaders = kMaxReaders)
      : file_(std::move(file)), size_(first->size()), more_(std::move(more)),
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

  static constexpr unsigned kMaxReaders = 8;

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

// A short read of the library: the container ends before the data it maps.
std::string shortRead(ssize_t got, size_t len, uint64_t offset) {
  return "the image gave " + std::to_string(got) + " of " + std::to_string(len) + " bytes at offset " +
         std::to_string(offset);
}

// --- E01 ---------------------------------------------------------------------

// Handles of one E01 set: each keeps the set's chunk table (about 150 bytes a
// chunk of 32 KiB: 90 MB for a 19 GB set), and four load a 1M-record volume as
// fast as eight (zv_container_bench).
constexpr unsigned kMaxEwfReaders = 4;

// E01: the chunk size its volume section gives. libewf allocates a buffer of one
// chunk for each chunk it reads, whatever size the file claims; acquisition
// tools write chunks of 32 KiB (64 sectors), and ewfacquire at most 32768
// sectors of 512 bytes, so anything over twice that is damage.
constexpr uint64_t kMaxEwfChunkBytes = uint64_t(32) << 20;

// One segment file of an E01 set: the chunk size of its volume sections, and
// its chunk tables. libewf takes a chunk's stored size from the distance to the
// next table entry and allocates that much for the read, so entries must run
// forwards inside the file, each chunk at most a little over the chunk size.
bool checkEwfSegment(const ByteSource& file, std::string& why) {
  constexpr uint64_t kFileHeader = 13;     // signature, segment number, padding
  constexpr uint64_t kSectionHeader = 76;  // type[16], next u64, size u64, padding, checksum
  constexpr uint64_t kTableHeader = 24;    // entries u32, padding, base offset u64, padding, checksum
  constexpr int kMaxSections = 65536;
  const uint64_t fileSize = file.size();
  uint64_t chunkBytes = kMaxEwfChunkBytes;
  uint64_t at = kFileHeader;
  kv::OsError e;
  for (int n = 0; n < kMaxSections && inside(at, kSectionHeader, fileSize); ++n) {
    std::byte header[kSectionHeader];
    if (!file.readAt(at, header, sizeof header, e)) break;
    const Bytes h(header, sizeof header);
    char type[17] = {};
    std::memcpy(type, header, 16);
    const uint64_t data = at + kSectionHeader;
    const uint64_t sectionSize = le<uint64_t>(h, 24);
    if (std::strcmp(type, "volume") == 0 || std::strcmp(type, "disk") == 0 || std::strcmp(type, "data") == 0) {
      std::byte volume[16];
      if (!inside(data, sizeof volume, fileSize) || !file.readAt(data, volume, sizeof volume, e)) {
        why = "its volume section is truncated";
        return false;
      }
      const uint64_t sectorsPerChunk = le<uint32_t>(Bytes(volume, sizeof volume), 8);
      const uint64_t bytesPerSector = le<uint32_t>(Bytes(volume, sizeof volume), 12);
      if (sectorsPerChunk * bytesPerSector > kMaxEwfChunkBytes) {
        why = "its chunks of " + std::to_string(sectorsPerChunk) + " sectors of " + std::to_string(bytesPerSector) +
              " bytes are larger than any acquisition writes";
        return false;
      }
      if (sectorsPerChunk * bytesPerSector > 0) chunkBytes = sectorsPerChunk * bytesPerSector;
    } else if (std::strcmp(type, "table") == 0 && inside(data, kTableHeader, fileSize)) {
      std::byte table[kTableHeader];
      if (!file.readAt(data, table, sizeof table, e)) break;
      const uint64_t entries = le<uint32_t>(Bytes(table, sizeof table), 0);
      const uint64_t base = le<uint64_t>(Bytes(table, sizeof table), 8);
      if (entries > fileSize / 4 || !inside(data + kTableHeader, entries * 4, fileSize) ||
          (sectionSize >= kSectionHeader && entries * 4 + kTableHeader > sectionSize - kSectionHeader)) {
        why = "its chunk table is larger than the file";
        return false;
      }
      std::vector<std::byte> list(size_t(entries * 4));
      if (!list.empty() && !file.readAt(data + kTableHeader, list.data(), list.size(), e)) break;
      // A compressed chunk may come out a little larger than the chunk; a stored
      // one carries a 4-byte checksum.
      const uint64_t maxStored = chunkBytes + chunkBytes / 8 + 64;
      uint64_t previous = 0;
      for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t offset = base + (le<uint32_t>(list, size_t(i * 4)) & 0x7FFFFFFFu);
        if (offset > fileSize || (i > 0 && (offset < previous || offset - previous > maxStored))) {
          why = "its chunk table is damaged (entry " + std::to_string(i) + ")";
          return false;
        }
        previous = offset;
      }
    }
    if (std::strcmp(type, "done") == 0 || std::strcmp(type, "next") == 0) break;
    const uint64_t next = le<uint64_t>(h, 16);
    if (next <= at) break;
    at = next;
  }
  return true;  // what lies beyond a broken chain libewf reports itself
}


struct EwfApi {
  decltype(&::libewf_glob) libewf_glob = nullptr;
  decltype(&::libewf_glob_free) libewf_glob_free = nullptr;
  decltype(&::libewf_handle_initialize) libewf_handle_initialize = nullptr;
  decltype(&::libewf_handle_open) libewf_handle_open = nullptr;
  decltype(&::libewf_handle_close) libewf_handle_close = nullptr;
  decltype(&::libewf_handle_free) libewf_handle_free = nullptr;
  decltype(&::libewf_handle_get_media_size) libewf_handle_get_media_size = nullptr;
  decltype(&::libewf_handle_read_random) libewf_handle_read_random = nullptr;
  decltype(&::libewf_handle_segment_files_corrupted) libewf_handle_segment_files_corrupted = nullptr;
  decltype(&::libewf_get_access_flags_read) libewf_get_access_flags_read = nullptr;
  decltype(&::libewf_error_backtrace_sprint) libewf_error_backtrace_sprint = nullptr;
  decltype(&::libewf_error_free) libewf_error_free = nullptr;

  std::string text(libewf_error_t*& e) const { return errorText(e, libewf_error_backtrace_sprint, libewf_error_free); }

  static const EwfApi* get(std::string& why) {
    static std::once_flag once;
    static EwfApi api;
    static std::string failure;
    std::call_once(once, [] {
      void* lib = openLibrary("libewf.so.2", failure);
      if (!lib) return;
      std::string& why = failure;
      EwfApi& a = api;
      (void)(bind(lib, "libewf_glob", a.libewf_glob, why) & bind(lib, "libewf_glob_free", a.libewf_glob_free, why) &
            bind(lib, "libewf_handle_initialize", a.libewf_handle_initialize, why) &
            bind(lib, "libewf_handle_open", a.libewf_handle_open, why) &
            bind(lib, "libewf_handle_close", a.libewf_handle_close, why) &
            bind(lib, "libewf_handle_free", a.libewf_handle_free, why) &
            bind(lib, "libewf_handle_get_media_size", a.libewf_handle_get_media_size, why) &
            bind(lib, "libewf_handle_read_random", a.libewf_handle_read_random, why) &
            bind(lib, "libewf_handle_segment_files_corrupted", a.libewf_handle_segment_files_corrupted, why) &
            bind(lib, "libewf_get_access_flags_read", a.libewf_get_access_flags_read, why) &
            bind(lib, "libewf_error_backtrace_sprint", a.libewf_error_backtrace_sprint, why) &
            bind(lib, "libewf_error_free", a.libewf_error_free, why));
    });
    why = failure;
    return failure.empty() ? &api : nullptr;
  }
};

class EwfSource final : public Reader {
 public:
  explicit EwfSource(const EwfApi& api) : api_(api) {}
  ~EwfSource() override {
    if (!handle_) return;
    libewf_error_t* e = nullptr;
    if (open_) api_.libewf_handle_close(handle_, &e);
    if (e) api_.libewf_error_free(&e);
    api_.libewf_handle_free(&handle_, &e);
    if (e) api_.libewf_error_free(&e);
  }

  // check: the segment files' tables are checked first (a further handle on a
  // set already checked skips that).
  bool open(const std::string& path, bool check, std::string& why) {
    // The segment files of the set (E01, E02, ...) from the name of any of them; a
    // name without the extension is opened alone.
    libewf_error_t* e = nullptr;
    char** names = nullptr;
    int count = 0;
    std::vector<char*> single;
    const bool globbed = api_.libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &e) == 1;
    if (!globbed || count < 1) {
      if (e) api_.libewf_error_free(&e);
      single.push_back(const_cast<char*>(path.c_str()));
    }
    // Every segment's tables are checked before libewf reads them.
    for (int i = 0; check && i < (globbed ? count : 1); ++i) {
      const std::string segment = globbed ? std::string(names[i]) : path;
      kv::OsError openError;
      const std::unique_ptr<ByteSource> file = plainFileSource(segment, openError);
      if (file && !checkEwfSegment(*file, why)) {
        why = segment + ": " + why;
        if (globbed) api_.libewf_glob_free(names, count, &e);
        if (e) api_.libewf_error_free(&e);
        return false;
      }
    }
    const bool initialised = api_.libewf_handle_initialize(&handle_, &e) == 1;
    if (initialised)
      open_ = api_.libewf_handle_open(handle_, globbed && count >= 1 ? names : single.data(),
                                      globbed && count >= 1 ? count : 1, api_.libewf_get_access_flags_read(),
                                      &e) == 1;
    if (globbed) {
      libewf_error_t* g = nullptr;
      api_.libewf_glob_free(names, count, &g);
      if (g) api_.libewf_error_free(&g);
    }
    if (!open_) {
      why = api_.text(e);
      return false;
    }
    // An incomplete or truncated set still opens, and the missing part then reads
    // as zeros without an error: refused, so nothing is listed from bytes that are
    // not there.
    if (api_.libewf_handle_segment_files_corrupted(handle_, &e) != 0) {
      why = e ? api_.text(e) : "segment files are missing or truncated";
      return false;
    }
    size64_t size = 0;
    if (api_.libewf_handle_get_media_size(handle_, &size, &e) != 1) {
      why = api_.text(e);
      return false;
    }
    setSize(size);
    return true;
  }

 private:
  bool readRaw(uint64_t offset, char* buffer, size_t len, std::string& why) const override {
    libewf_error_t* e = nullptr;
    const ssize_t got = api_.libewf_handle_read_random(handle_, buffer, len, off64_t(offset), &e);
    if (got == ssize_t(len)) return true;
    why = got < 0 ? api_.text(e) : shortRead(got, len, offset);
    if (e) api_.libewf_error_free(&e);
    return false;
  }

  const EwfApi& api_;
  libewf_handle_t* handle_ = nullptr;
  bool open_ = false;
};

// --- VHD and VHDX ------------------------------------------------------------

struct VhdiApi {
  decltype(&::libvhdi_file_initialize) libvhdi_file_initialize = nullptr;
  decltype(&::libvhdi_file_open) libvhdi_file_open = nullptr;
  decltype(&::libvhdi_file_close) libvhdi_file_close = nullptr;
  decltype(&::libvhdi_file_free) libvhdi_file_free = nullptr;
  decltype(&::libvhdi_file_get_media_size) libvhdi_file_get_media_size = nullptr;
  decltype(&::libvhdi_file_get_disk_type) libvhdi_file_get_disk_type = nullptr;
  decltype(&::libvhdi_file_read_buffer_at_offset) libvhdi_file_read_buffer_at_offset = nullptr;
  decltype(&::libvhdi_error_backtrace_sprint) libvhdi_error_backtrace_sprint = nullptr;
  decltype(&::libvhdi_error_free) libvhdi_error_free = nullptr;

  std::string text(libvhdi_error_t*& e) const { return errorText(e, libvhdi_error_backtrace_sprint, libvhdi_error_free); }

  static const VhdiApi* get(std::string& why) {
    static std::once_flag once;
    static VhdiApi api;
    static std::string failure;
    std::call_once(once, [] {
      void* lib = openLibrary("libvhdi.so.1", failure);
      if (!lib) return;
      std::string& why = failure;
      VhdiApi& a = api;
      (void)(bind(lib, "libvhdi_file_initialize", a.libvhdi_file_initialize, why) &
             bind(lib, "libvhdi_file_open", a.libvhdi_file_open, why) &
             bind(lib, "libvhdi_file_close", a.libvhdi_file_close, why) &
             bind(lib, "libvhdi_file_free", a.libvhdi_file_free, why) &
             bind(lib, "libvhdi_file_get_media_size", a.libvhdi_file_get_media_size, why) &
             bind(lib, "libvhdi_file_get_disk_type", a.libvhdi_file_get_disk_type, why) &
             bind(lib, "libvhdi_file_read_buffer_at_offset", a.libvhdi_file_read_buffer_at_offset, why) &
             bind(lib, "libvhdi_error_backtrace_sprint", a.libvhdi_error_backtrace_sprint, why) &
             bind(lib, "libvhdi_error_free", a.libvhdi_error_free, why));
    });
    why = failure;
    return failure.empty() ? &api : nullptr;
  }
};

class VhdiSource final : public Reader {
 public:
  explicit VhdiSource(const VhdiApi& api) : api_(api) {}
  ~VhdiSource() override {
    if (!handle_) return;
    libvhdi_error_t* e = nullptr;
    if (open_) api_.libvhdi_file_close(handle_, &e);
    if (e) api_.libvhdi_error_free(&e);
    api_.libvhdi_file_free(&handle_, &e);
    if (e) api_.libvhdi_error_free(&e);
  }

  bool open(const std::string& path, std::string& why) {
    libvhdi_error_t* e = nullptr;
    open_ = api_.libvhdi_file_initialize(&handle_, &e) == 1 &&
            api_.libvhdi_file_open(handle_, path.c_str(), LIBVHDI_OPEN_READ, &e) == 1;
    uint32_t type = 0;
    size64_t size = 0;
    if (!open_ || api_.libvhdi_file_get_disk_type(handle_, &type, &e) != 1 ||
        api_.libvhdi_file_get_media_size(handle_, &size, &e) != 1) {
      why = api_.text(e);
      return false;
    }
    // A differencing disk holds only what changed since its parent, another image
    // that its header names by path: reading it would mean opening whatever file
    // the image names, so it is refused.
    if (type == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
      why = "a differencing disk (its parent image is not read)";
      return false;
    }
    setSize(size);
    return true;
  }

 private:
  bool readRaw(uint64_t offset, char* buffer, size_t len, std::string& why) const override {
    libvhdi_error_t* e = nullptr;
    const ssize_t got = api_.libvhdi_file_read_buffer_at_offset(handle_, buffer, len, off64_t(offset), &e);
    if (got == ssize_t(len)) return true;
    why = got < 0 ? api_.text(e) : shortRead(got, len, offset);
    if (e) api_.libvhdi_error_free(&e);
    return false;
  }

  const VhdiApi& api_;
  libvhdi_file_t* handle_ = nullptr;
  bool open_ = false;
};

// --- QCOW --------------------------------------------------------------------

struct QcowApi {
  decltype(&::libqcow_file_initialize) libqcow_file_initialize = nullptr;
  decltype(&::libqcow_file_open) libqcow_file_open = nullptr;
  decltype(&::libqcow_file_close) libqcow_file_close = nullptr;
  decltype(&::libqcow_file_free) libqcow_file_free = nullptr;
  decltype(&::libqcow_file_get_media_size) libqcow_file_get_media_size = nullptr;
  decltype(&::libqcow_file_read_buffer_at_offset) libqcow_file_read_buffer_at_offset = nullptr;
  decltype(&::libqcow_error_backtrace_sprint) libqcow_error_backtrace_sprint = nullptr;
  decltype(&::libqcow_error_free) libqcow_error_free = nullptr;

  std::string text(libqcow_error_t*& e) const { return errorText(e, libqcow_error_backtrace_sprint, libqcow_error_free); }

  static const QcowApi* get(std::string& why) {
    static std::once_flag once;
    static QcowApi api;
    static std::string failure;
    std::call_once(once, [] {
      void* lib = openLibrary("libqcow.so.1", failure);
      if (!lib) return;
      std::string& why = failure;
      QcowApi& a = api;
      (void)(bind(lib, "libqcow_file_initialize", a.libqcow_file_initialize, why) &
             bind(lib, "libqcow_file_open", a.libqcow_file_open, why) &
             bind(lib, "libqcow_file_close", a.libqcow_file_close, why) &
             bind(lib, "libqcow_file_free", a.libqcow_file_free, why) &
             bind(lib, "libqcow_file_get_media_size", a.libqcow_file_get_media_size, why) &
             bind(lib, "libqcow_file_read_buffer_at_offset", a.libqcow_file_read_buffer_at_offset, why) &
             bind(lib, "libqcow_error_backtrace_sprint", a.libqcow_error_backtrace_sprint, why) &
             bind(lib, "libqcow_error_free", a.libqcow_error_free, why));
    });
    why = failure;
    return failure.empty() ? &api : nullptr;
  }
};

class QcowSource final : public Reader {
 public:
  explicit QcowSource(const QcowApi& api) : api_(api) {}
  ~QcowSource() override {
    if (!handle_) return;
    libqcow_error_t* e = nullptr;
    if (open_) api_.libqcow_file_close(handle_, &e);
    if (e) api_.libqcow_error_free(&e);
    api_.libqcow_file_free(&handle_, &e);
    if (e) api_.libqcow_error_free(&e);
  }

  bool open(const std::string& path, std::string& why) {
    libqcow_error_t* e = nullptr;
    open_ = api_.libqcow_file_initialize(&handle_, &e) == 1 &&
            api_.libqcow_file_open(handle_, path.c_str(), LIBQCOW_OPEN_READ, &e) == 1;
    size64_t size = 0;
    if (!open_ || api_.libqcow_file_get_media_size(handle_, &size, &e) != 1) {
      why = api_.text(e);
      return false;
    }
    setSize(size);
    return true;
  }

 private:
  bool readRaw(uint64_t offset, char* buffer, size_t len, std::string& why) const override {
    libqcow_error_t* e = nullptr;
    const ssize_t got = api_.libqcow_file_read_buffer_at_offset(handle_, buffer, len, off64_t(offset), &e);
    if (got == ssize_t(len)) return true;
    why = got < 0 ? api_.text(e) : shortRead(got, len, offset);
    if (e) api_.libqcow_error_free(&e);
    return false;
  }

  const QcowApi& api_;
  libqcow_file_t* handle_ = nullptr;
  bool open_ = false;
};

// --- VMDK --------------------------------------------------------------------

struct VmdkApi {
  decltype(&::libvmdk_handle_initialize) libvmdk_handle_initialize = nullptr;
  decltype(&::libvmdk_handle_open) libvmdk_handle_open = nullptr;
  decltype(&::libvmdk_handle_open_extent_data_files) libvmdk_handle_open_extent_data_files = nullptr;
  decltype(&::libvmdk_handle_open_extent_data_files_file_io_pool) libvmdk_handle_open_extent_data_files_file_io_pool =
      nullptr;
  decltype(&::libvmdk_handle_close) libvmdk_handle_close = nullptr;
  decltype(&::libvmdk_handle_free) libvmdk_handle_free = nullptr;
  decltype(&::libvmdk_handle_get_media_size) libvmdk_handle_get_media_size = nullptr;
  decltype(&::libvmdk_handle_get_parent_content_identifier) libvmdk_handle_get_parent_content_identifier = nullptr;
  decltype(&::libvmdk_handle_get_number_of_extents) libvmdk_handle_get_number_of_extents = nullptr;
  decltype(&::libvmdk_handle_get_extent_descriptor) libvmdk_handle_get_extent_descriptor = nullptr;
  decltype(&::libvmdk_extent_descriptor_free) libvmdk_extent_descriptor_free = nullptr;
  decltype(&::libvmdk_extent_descriptor_get_type) libvmdk_extent_descriptor_get_type = nullptr;
  decltype(&::libvmdk_extent_descriptor_get_utf8_filename_size) libvmdk_extent_descriptor_get_utf8_filename_size =
      nullptr;
  decltype(&::libvmdk_extent_descriptor_get_utf8_filename) libvmdk_extent_descriptor_get_utf8_filename = nullptr;
  decltype(&::libvmdk_handle_read_buffer_at_offset) libvmdk_handle_read_buffer_at_offset = nullptr;
  decltype(&::libvmdk_error_backtrace_sprint) libvmdk_error_backtrace_sprint = nullptr;
  decltype(&::libvmdk_error_free) libvmdk_error_free = nullptr;
  // libvmdk uses the shared libbfio: the pool that hands it the image itself.
  decltype(&::libbfio_file_initialize) libbfio_file_initialize = nullptr;
  decltype(&::libbfio_file_set_name) libbfio_file_set_name = nullptr;
  decltype(&::libbfio_handle_free) libbfio_handle_free = nullptr;
  decltype(&::libbfio_pool_initialize) libbfio_pool_initialize = nullptr;
  decltype(&::libbfio_pool_append_handle) libbfio_pool_append_handle = nullptr;
  decltype(&::libbfio_pool_free) libbfio_pool_free = nullptr;
  decltype(&::libbfio_error_free) libbfio_error_free = nullptr;

  std::string text(libvmdk_error_t*& e) const { return errorText(e, libvmdk_error_backtrace_sprint, libvmdk_error_free); }

  static const VmdkApi* get(std::string& why) {
    static std::once_flag once;
    static VmdkApi api;
    static std::string failure;
    std::call_once(once, [] {
      void* lib = openLibrary("libvmdk.so.1", failure);
      if (!lib) return;
      // Loaded with libvmdk as its dependency: the same copy libvmdk calls.
      void* bfio = openLibrary("libbfio.so.1", failure);
      if (!bfio) return;
      std::string& why = failure;
      VmdkApi& a = api;
      (void)(bind(lib, "libvmdk_handle_initialize", a.libvmdk_handle_initialize, why) &
             bind(lib, "libvmdk_handle_open", a.libvmdk_handle_open, why) &
             bind(lib, "libvmdk_handle_open_extent_data_files", a.libvmdk_handle_open_extent_data_files, why) &
             bind(lib, "libvmdk_handle_open_extent_data_files_file_io_pool",
                  a.libvmdk_handle_open_extent_data_files_file_io_pool, why) &
             bind(lib, "libvmdk_handle_close", a.libvmdk_handle_close, why) &
             bind(lib, "libvmdk_handle_free", a.libvmdk_handle_free, why) &
             bind(lib, "libvmdk_handle_get_media_size", a.libvmdk_handle_get_media_size, why) &
             bind(lib, "libvmdk_handle_get_parent_content_identifier", a.libvmdk_handle_get_parent_content_identifier,
                  why) &
             bind(lib, "libvmdk_handle_get_number_of_extents", a.libvmdk_handle_get_number_of_extents, why) &
             bind(lib, "libvmdk_handle_get_extent_descriptor", a.libvmdk_handle_get_extent_descriptor, why) &
             bind(lib, "libvmdk_extent_descriptor_free", a.libvmdk_extent_descriptor_free, why) &
             bind(lib, "libvmdk_extent_descriptor_get_type", a.libvmdk_extent_descriptor_get_type, why) &
             bind(lib, "libvmdk_extent_descriptor_get_utf8_filename_size",
                  a.libvmdk_extent_descriptor_get_utf8_filename_size, why) &
             bind(lib, "libvmdk_extent_descriptor_get_utf8_filename", a.libvmdk_extent_descriptor_get_utf8_filename,
                  why) &
             bind(lib, "libvmdk_handle_read_buffer_at_offset", a.libvmdk_handle_read_buffer_at_offset, why) &
             bind(lib, "libvmdk_error_backtrace_sprint", a.libvmdk_error_backtrace_sprint, why) &
             bind(lib, "libvmdk_error_free", a.libvmdk_error_free, why) &
             bind(bfio, "libbfio_file_initialize", a.libbfio_file_initialize, why) &
             bind(bfio, "libbfio_file_set_name", a.libbfio_file_set_name, why) &
             bind(bfio, "libbfio_handle_free", a.libbfio_handle_free, why) &
             bind(bfio, "libbfio_pool_initialize", a.libbfio_pool_initialize, why) &
             bind(bfio, "libbfio_pool_append_handle", a.libbfio_pool_append_handle, why) &
             bind(bfio, "libbfio_pool_free", a.libbfio_pool_free, why) &
             bind(bfio, "libbfio_error_free", a.libbfio_error_free, why));
    });
    why = failure;
    return failure.empty() ? &api : nullptr;
  }
};

class VmdkSource final : public Reader {
 public:
  explicit VmdkSource(const VmdkApi& api) : api_(api) {}
  ~VmdkSource() override {
    libvmdk_error_t* e = nullptr;
    if (handle_) {
      if (open_) api_.libvmdk_handle_close(handle_, &e);
      if (e) api_.libvmdk_error_free(&e);
      api_.libvmdk_handle_free(&handle_, &e);
      if (e) api_.libvmdk_error_free(&e);
    }
    if (pool_) {
      libbfio_error_t* b = nullptr;
      api_.libbfio_pool_free(&pool_, &b);
      if (b) api_.libbfio_error_free(&b);
    }
  }

  // sparseFile: the image is one sparse file (KDMV) whose descriptor is inside it.
  bool open(const std::string& path, bool sparseFile, std::string& why) {
    libvmdk_error_t* e = nullptr;
    open_ = api_.libvmdk_handle_initialize(&handle_, &e) == 1 &&
            api_.libvmdk_handle_open(handle_, path.c_str(), LIBVMDK_OPEN_READ, &e) == 1;
    if (!open_) {
      why = api_.text(e);
      return false;
    }
    uint32_t parent = 0xFFFFFFFFu;
    if (api_.libvmdk_handle_get_parent_content_identifier(handle_, &parent, &e) == 1 && parent != 0xFFFFFFFFu) {
      why = "a delta disk (its parent image is not read)";
      return false;
    }
    if (e) api_.libvmdk_error_free(&e);
    int extents = 0;
    if (api_.libvmdk_handle_get_number_of_extents(handle_, &extents, &e) != 1 || extents < 1) {
      why = e ? api_.text(e) : "the descriptor names no extent";
      return false;
    }
    if (sparseFile) {
      // The embedded descriptor still names the file the image was made as; after
      // a rename that name is another file, or none. The one extent is this file.
      if (extents != 1) {
        why = "a sparse image whose descriptor names " + std::to_string(extents) + " extents";
        return false;
      }
      if (!openSelf(path, why)) return false;
    } else {
      // Extents are files beside the descriptor: a name with a folder in it (an
      // absolute path, "..") could be any file, and is refused.
      for (int i = 0; i < extents; ++i)
        if (!checkExtentName(i, why)) return false;
      if (api_.libvmdk_handle_open_extent_data_files(handle_, &e) != 1) {
        why = api_.text(e);
        return false;
      }
    }
    size64_t size = 0;
    if (api_.libvmdk_handle_get_media_size(handle_, &size, &e) != 1) {
      why = api_.text(e);
      return false;
    }
    setSize(size);
    return true;
  }

 private:
  bool openSelf(const std::string& path, std::string& why) {
    libbfio_error_t* b = nullptr;
    libbfio_handle_t* self = nullptr;
    int entry = 0;
    bool ok = api_.libbfio_pool_initialize(&pool_, 0, 0, &b) == 1 && api_.libbfio_file_initialize(&self, &b) == 1 &&
              api_.libbfio_file_set_name(self, path.c_str(), path.size(), &b) == 1;
    if (ok && api_.libbfio_pool_append_handle(pool_, &entry, self, LIBBFIO_OPEN_READ, &b) == 1)
      self = nullptr;  // the pool owns it now
    else
      ok = false;
    if (self) api_.libbfio_handle_free(&self, nullptr);
    if (b) api_.libbfio_error_free(&b);
    if (!ok) {
      why = "the image cannot be handed to libvmdk";
      return false;
    }
    libvmdk_error_t* e = nullptr;
    if (api_.libvmdk_handle_open_extent_data_files_file_io_pool(handle_, pool_, &e) != 1) {
      why = api_.text(e);
      return false;
    }
    return true;
  }

  bool checkExtentName(int index, std::string& why) {
    libvmdk_error_t* e = nullptr;
    libvmdk_extent_descriptor_t* d = nullptr;
    if (api_.libvmdk_handle_get_extent_descriptor(handle_, index, &d, &e) != 1) {
      why = api_.text(e);
      return false;
    }
    int type = 0;
    size_t size = 0;
    std::string name;
    bool ok = api_.libvmdk_extent_descriptor_get_type(d, &type, &e) == 1;
    if (ok && type != LIBVMDK_EXTENT_TYPE_ZERO) {
      ok = api_.libvmdk_extent_descriptor_get_utf8_filename_size(d, &size, &e) == 1 && size > 0 && size < 4096;
      if (ok) {
        name.resize(size);
        ok = api_.libvmdk_extent_descriptor_get_utf8_filename(d, reinterpret_cast<uint8_t*>(name.data()), size,
                                                              &e) == 1;
        name.resize(std::strlen(name.c_str()));
      }
    }
    api_.libvmdk_extent_descriptor_free(&d, nullptr);
    if (!ok) {
      why = e ? api_.text(e) : "an extent without a file name";
      return false;
    }
    if (e) api_.libvmdk_error_free(&e);
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "..") {
      why = "the descriptor names an extent outside its folder (\"" + name + "\")";
      return false;
    }
    return true;
  }

  bool readRaw(uint64_t offset, char* buffer, size_t len, std::string& why) const override {
    libvmdk_error_t* e = nullptr;
    const ssize_t got = api_.libvmdk_handle_read_buffer_at_offset(handle_, buffer, len, off64_t(offset), &e);
    if (got == ssize_t(len)) return true;
    why = got < 0 ? api_.text(e) : shortRead(got, len, offset);
    if (e) api_.libvmdk_error_free(&e);
    return false;
  }

  const VmdkApi& api_;
  libvmdk_handle_t* handle_ = nullptr;
  libbfio_pool_t* pool_ = nullptr;
  bool open_ = false;
};

// --- Header checks before a library sees the file ----------------------------

// QCOW: no encryption, no backing file, an L1 table inside the file.
bool checkQcow(Bytes h, uint64_t fileSize, std::string& why) {
  if (h.size() < 72) {
    why = "the header is truncated";
    return false;
  }
  const uint32_t version = be<uint32_t>(h, 4);
  // Version 1 (obsolete since 2006) is refused: libqcow dereferences null
  // reading some damaged version 1 files (a fuzz finding).
  if (version == 1) {
    why = "QCOW version 1 images are not read (convert with qemu-img convert -O qcow2)";
    return false;
  }
  if (version < 2 || version > 3) {
    why = "version " + std::to_string(version) + " is not known";
    return false;
  }
  const uint64_t backingOffset = be<uint64_t>(h, 8);
  const uint32_t clusterBits = be<uint32_t>(h, 20);
  const uint32_t crypt = be<uint32_t>(h, 32);
  const uint64_t l1Entries = be<uint32_t>(h, 36);
  const uint64_t l1Offset = be<uint64_t>(h, 40);
  if (clusterBits < 9 || clusterBits > 21) {
    why = "the cluster size is damaged";
    return false;
  }
  if (crypt != 0) {
    why = "the image is encrypted";
    return false;
  }
  if (backingOffset != 0) {
    why = "an overlay on a backing file (the backing image is not read)";
    return false;
  }
  if (l1Entries > fileSize / 8 || !inside(l1Offset, l1Entries * 8, fileSize)) {
    why = "its table of clusters lies outside the file";
    return false;
  }
  return true;
}

// QCOW: every cluster the L1 and L2 tables map lies inside the file. libqcow reads
// a cluster cut short by the end of a truncated file without an error (and gives
// bytes that are not the disk's), so a truncated image is refused here. Each L2
// table is read once, so the work is bounded by the file's size.
bool checkQcowClusters(Bytes h, const ByteSource& file, std::string& why) {
  const uint64_t fileSize = file.size();
  // Version 2 or 3 (checkQcow refused the rest).
  const uint32_t clusterBits = be<uint32_t>(h, 20);
  const uint64_t clusterSize = uint64_t(1) << clusterBits;
  const uint64_t l1Offset = be<uint64_t>(h, 40);
  const uint64_t l1Entries = be<uint32_t>(h, 36);
  const uint64_t l2Entries = clusterSize / 8;
  // Where an entry's cluster starts in the file, and whether it is compressed.
  constexpr uint64_t offsetMask = 0x00FFFFFFFFFFFE00ull;
  constexpr uint64_t l2Mask = 0x00FFFFFFFFFFFE00ull;
  constexpr uint64_t compressedBit = uint64_t(1) << 62;
  const uint32_t compressedShift = 62 - (clusterBits - 8);
  constexpr uint64_t kCopiedBit = uint64_t(1) << 63;  // v2/v3: the cluster is used once
  constexpr uint64_t kZeroBit = 1;                     // v3: the cluster reads as zeros

  kv::OsError e;
  std::vector<std::byte> l1(size_t(l1Entries * 8));
  if (!l1.empty() && !file.readAt(l1Offset, l1.data(), l1.size(), e)) {
    why = "its table of clusters cannot be read";
    return false;
  }
  // Tables that do not overlap cannot hold more bytes than the file: more reading
  // than that means tables laid over each other, which no writer makes.
  std::unordered_set<uint64_t> seen;
  std::vector<std::byte> l2(size_t(l2Entries * 8));
  uint64_t tableBytes = 0;
  for (uint64_t i = 0; i < l1Entries; ++i) {
    const uint64_t l1Entry = be<uint64_t>(l1, size_t(i * 8));
    const uint64_t l2Offset = l1Entry & l2Mask;
    // Bits the format reserves (must be zero) are where libqcow and this check
    // could read different offsets: an entry with any of them set is damage.
    if ((l1Entry & ~(l2Mask | kCopiedBit)) != 0) {
      why = "its tables of clusters are damaged";
      return false;
    }
    if (l2Offset == 0 || !seen.insert(l2Offset).second) continue;
    tableBytes += l2.size();
    if (tableBytes > fileSize || (l2Offset & (clusterSize - 1)) != 0) {
      why = "its tables of clusters are damaged";
      return false;
    }
    if (!inside(l2Offset, l2.size(), fileSize) || !file.readAt(l2Offset, l2.data(), l2.size(), e)) {
      why = "a table of clusters lies past the end of the file (truncated?)";
      return false;
    }
    for (uint64_t j = 0; j < l2Entries; ++j) {
      const uint64_t entry = be<uint64_t>(l2, size_t(j * 8));
      const bool compressed = (entry & compressedBit) != 0;
      const uint64_t at = compressed ? entry & ((uint64_t(1) << compressedShift) - 1) : entry & offsetMask;
      if (!compressed && (entry & ~(offsetMask | kCopiedBit | kZeroBit)) != 0) {
        why = "its tables of clusters are damaged";
        return false;
      }
      if (at == 0) continue;
      if (compressed ? at >= fileSize : !inside(at, clusterSize, fileSize)) {
        why = "clusters lie past the end of the file (truncated?)";
        return false;
      }
    }
  }
  return true;
}

// A fixed VHD is the raw disk followed by the footer. A file whose last 512
// bytes look like a fixed disk's footer but whose size is not the disk it
// claims plus the footer is read as raw: a raw image made from a VHD keeps the
// footer in its last sector (and the volume there still reads as it is).
bool isRawWithFooter(Bytes footer, uint64_t fileSize) {
  return be<uint32_t>(footer, 60) == 2 && be<uint64_t>(footer, 48) != fileSize - 512;
}

// VHD (footer at the end): a fixed disk's data, a dynamic disk's block table
// inside the file.
bool checkVhd(Bytes footer, const ByteSource& file, std::string& why) {
  const uint64_t fileSize = file.size();
  const uint32_t type = be<uint32_t>(footer, 60);
  const uint64_t size = be<uint64_t>(footer, 48);
  if (type == 2) return size <= fileSize - 512;  // see isRawWithFooter
  if (type == 4) {
    why = "a differencing disk (its parent image is not read)";
    return false;
  }
  if (type != 3) {
    why = "disk type " + std::to_string(type) + " is not known";
    return false;
  }
  const uint64_t headerOffset = be<uint64_t>(footer, 16);
  std::byte header[1024];
  kv::OsError e;
  if (!inside(headerOffset, sizeof header, fileSize) || !file.readAt(headerOffset, header, sizeof header, e) ||
      !startsWith(Bytes(header, sizeof header), kVhdDynamic)) {
    why = "the dynamic disk header is missing";
    return false;
  }
  const uint64_t tableOffset = be<uint64_t>(Bytes(header, sizeof header), 16);
  const uint64_t entries = be<uint32_t>(Bytes(header, sizeof header), 28);
  const uint32_t blockSize = be<uint32_t>(Bytes(header, sizeof header), 32);
  // libvhdi reads a block's bitmap and sectors in buffers sized from the block: the
  // usual block is 2 MiB, and 256 MiB is the largest either VHD format allows.
  constexpr uint32_t kMaxBlockBytes = uint32_t(256) << 20;
  if (blockSize < 512 || blockSize > kMaxBlockBytes || (blockSize & (blockSize - 1)) != 0 || !inside(tableOffset, entries * 4, fileSize) ||
      entries * uint64_t(blockSize) < size) {
    why = "its block table is damaged or lies outside the file";
    return false;
  }
  return true;
}

// VHDX: both region tables' entries inside the file.
bool checkVhdx(const ByteSource& file, std::string& why) {
  const uint64_t fileSize = file.size();
  constexpr uint64_t kRegionTables[] = {uint64_t(192) << 10, uint64_t(256) << 10};
  constexpr uint32_t kMaxEntries = 2047;  // what fits in the 64 KiB table
  bool any = false;
  for (uint64_t at : kRegionTables) {
    std::byte table[65536];
    kv::OsError e;
    if (!inside(at, sizeof table, fileSize) || !file.readAt(at, table, sizeof table, e)) continue;
    const Bytes t(table, sizeof table);
    if (!startsWith(t, "regi")) continue;
    const uint32_t count = le<uint32_t>(t, 8);
    if (count > kMaxEntries) {
      why = "its region table is damaged";
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = 16 + size_t(i) * 32;
      if (!inside(le<uint64_t>(t, entry + 16), le<uint32_t>(t, entry + 24), fileSize)) {
        why = "a region lies outside the file";
        return false;
      }
    }
    any = true;
  }
  if (!any) why = "no region table";
  return any;
}

// libvmdk reads a grain into a buffer of its size: VMware and qemu write grains
// of 128 sectors (64 KiB), so 16384 sectors (8 MiB) is damage.
constexpr uint64_t kMaxGrainSectors = 16384;
// libvmdk's time to map the grain directory grows faster than its square (23 651
// tables 0.44 s, 47 303 tables 2.4 s, 65 536 tables 4.5 s), whatever the file
// holds: a 224 KiB file that claims a 1.4 TiB disk held the open for seconds, and
// a larger one would hold it for minutes. An image with grain tables in place
// (VMware and qemu write all of them when the image is made) holds every table
// it names, which bounds the work by the file's size; a stream-optimised image
// writes only the tables it uses, and is taken up to 2 TiB at the usual grain.
constexpr uint64_t kMaxStreamGrainTables = 65536;

// VMDK sparse (KDMV): descriptor and grain directory inside the file.
bool checkVmdkSparse(Bytes h, uint64_t fileSize, std::string& why) {
  if (h.size() < 80) {
    why = "the header is truncated";
    return false;
  }
  const uint64_t capacity = le<uint64_t>(h, 12);  // sectors
  const uint64_t grain = le<uint64_t>(h, 20);     // sectors
  const uint64_t descriptorAt = le<uint64_t>(h, 28), descriptorSectors = le<uint64_t>(h, 36);
  const uint64_t perTable = le<uint32_t>(h, 44);
  const uint64_t directoryAt = le<uint64_t>(h, 56);
  const uint64_t sectors = fileSize / 512;
  if (grain == 0 || grain > kMaxGrainSectors || (grain & (grain - 1)) != 0 || perTable == 0 || perTable > 65536 ||
      !inside(descriptorAt, descriptorSectors, sectors)) {
    why = "its header is damaged";
    return false;
  }
  // A stream-optimised image keeps its grain directory at the end (offset ~0):
  // the footer's copy of the header names it.
  if (directoryAt != ~uint64_t(0)) {
    const uint64_t directoryEntries = capacity / grain / perTable + 1;
    const uint64_t tables = (capacity / grain + perTable - 1) / perTable;
    const bool compressed = (le<uint32_t>(h, 8) & (1u << 16)) != 0 || le<uint16_t>(h, 77) != 0;
    if (!compressed && tables > fileSize / (perTable * 4)) {
      why = "its grain directory names " + std::to_string(tables) + " grain tables, more than the file holds";
      return false;
    }
    if (directoryEntries > fileSize / 4 || !inside(directoryAt, (directoryEntries * 4 + 511) / 512, sectors)) {
      why = "its grain directory lies outside the file";
      return false;
    }
  }
  return true;
}

// VMDK with compressed grains (stream-optimised): each grain starts with a
// marker that gives its compressed size, and libvmdk allocates that size for the
// read. Every grain the tables name must lie inside the file with a size no
// deflate of one grain comes near. Each grain table is read once, and tables
// that overlap are refused, so the work is bounded by the file's size.
bool checkVmdkGrains(Bytes h, const ByteSource& file, std::string& why) {
  constexpr uint32_t kFlagCompressed = 1u << 16;
  const uint64_t fileSize = file.size();
  if (!(le<uint32_t>(h, 8) & kFlagCompressed) && le<uint16_t>(h, 77) == 0) return true;
  std::byte footer[512];
  Bytes header = h;
  kv::OsError e;
  if (le<uint64_t>(h, 56) == ~uint64_t(0)) {
    // The grain directory is at the end: the footer (a marker, then a copy of the
    // header with the real offset) lies 1024 bytes before the end.
    if (fileSize < 1536 || !file.readAt(fileSize - 1024, footer, sizeof footer, e) ||
        !startsWith(Bytes(footer, sizeof footer), kVmdkSparse)) {
      why = "its footer is missing (truncated?)";
      return false;
    }
    header = Bytes(footer, sizeof footer);
  }
  const uint64_t capacity = le<uint64_t>(header, 12), grain = le<uint64_t>(header, 20);
  const uint64_t perTable = le<uint32_t>(header, 44), directoryAt = le<uint64_t>(header, 56);
  if (grain == 0 || grain > kMaxGrainSectors || perTable == 0 || perTable > 65536) {
    why = "its header is damaged";
    return false;
  }
  const uint64_t tables = (capacity / grain + perTable - 1) / perTable;
  if (tables > kMaxStreamGrainTables) {
    why = "a stream-optimised image of more than " + std::to_string(tables) + " grain tables (past 2 TiB)";
    return false;
  }
  if (tables > fileSize / 4 || directoryAt > fileSize / 512 || !inside(directoryAt * 512, tables * 4, fileSize)) {
    why = "its grain directory lies outside the file";
    return false;
  }
  std::vector<std::byte> directory(size_t(tables * 4)), table(size_t(perTable * 4));
  if (!directory.empty() && !file.readAt(directoryAt * 512, directory.data(), directory.size(), e)) {
    why = "its grain directory cannot be read";
    return false;
  }
  const uint64_t grainBytes = grain * 512;
  const uint64_t maxCompressed = grainBytes + grainBytes / 8 + 1024;
  std::unordered_set<uint64_t> seen;
  uint64_t tableBytes = 0;
  for (uint64_t t = 0; t < tables; ++t) {
    const uint64_t at = le<uint32_t>(directory, size_t(t * 4));
    if (at == 0 || !seen.insert(at).second) continue;
    tableBytes += table.size();
    if (tableBytes > fileSize || !inside(at * 512, table.size(), fileSize) ||
        !file.readAt(at * 512, table.data(), table.size(), e)) {
      why = "a grain table lies outside the file (truncated?)";
      return false;
    }
    for (uint64_t g = 0; g < perTable; ++g) {
      const uint64_t sector = le<uint32_t>(table, size_t(g * 4));
      if (sector <= 1) continue;  // 0: not stored, 1: a grain of zeros
      std::byte marker[12];
      if (!inside(sector * 512, sizeof marker, fileSize) || !file.readAt(sector * 512, marker, sizeof marker, e)) {
        why = "a grain lies outside the file (truncated?)";
        return false;
      }
      const uint64_t size = le<uint32_t>(Bytes(marker, sizeof marker), 8);
      if (size > maxCompressed || !inside(sector * 512 + sizeof marker, size, fileSize)) {
        why = "a compressed grain is damaged or lies outside the file";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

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
  const ContainerKind kind =
      identifyContainer(Bytes(head, headLen), haveTail ? Bytes(tail, sizeof tail) : Bytes(), refusal);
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
  const char* name = containerName(kind);
  std::string why;
  ContainerSource::Opener more;  // further handles on the same file
  switch (kind) {
    case ContainerKind::Ewf: {
      const EwfApi* api = EwfApi::get(why);
      if (!api) return fail(name, why);
      auto source = std::make_unique<EwfSource>(*api);
      if (!source->open(path, true, why)) return fail(name, why);
      more = [api, path]() -> std::unique_ptr<Reader> {
        auto r = std::make_unique<EwfSource>(*api);
        std::string ignored;
        return r->open(path, false, ignored) ? std::move(r) : nullptr;
      };
      ZV_DLOG("%s: %s image of %llu bytes ", path, name, (unsigned long long)source->size());
      return std::make_unique<ContainerSource>(std::move(file), std::move(source), std::move(more),
                                               kMaxEwfReaders);
    }
    case ContainerKind::Vhd:
      if (isRawWithFooter(Bytes(tail, sizeof tail), fileSize)) return file;
      [[fallthrough]];
    case ContainerKind::Vhdx: {
      if (kind == ContainerKind::Vhd ? !checkVhd(Bytes(tail, sizeof tail), *file, why) : !checkVhdx(*file, why))
        return fail(name, why);
      const VhdiApi* api = VhdiApi::get(why);
      if (!api) return fail(name, why);
      auto source = std::make_unique<VhdiSource>(*api);
      if (!source->open(path, why)) return fail(name, why);
      more = [api, path]() -> std::unique_ptr<Reader> {
        auto r = std::make_unique<VhdiSource>(*api);
        std::string ignored;
        return r->open(path, ignored) ? std::move(r) : nullptr;
      };
      ZV_DLOG("%s: %s image of %llu bytes ", path, name, (unsigned long long)source->size());
      return std::make_unique<ContainerSource>(std::move(file), std::move(source), std::move(more));
    }
    case ContainerKind::Qcow: {
      if (!checkQcow(Bytes(head, headLen), fileSize, why) || !checkQcowClusters(Bytes(head, headLen), *file, why))
        return fail(name, why);
      const QcowApi* api = QcowApi::get(why);
      if (!api) return fail(name, why);
      auto source = std::make_unique<QcowSource>(*api);
      if (!source->open(path, why)) return fail(name, why);
      more = [api, path]() -> std::unique_ptr<Reader> {
        auto r = std::make_unique<QcowSource>(*api);
        std::string ignored;
        return r->open(path, ignored) ? std::move(r) : nullptr;
      };
      ZV_DLOG("%s: %s image of %llu bytes ", path, name, (unsigned long long)source->size());
      return std::make_unique<ContainerSource>(std::move(file), std::move(source), std::move(more));
    }
    case ContainerKind::Vmdk: {
      const bool sparse = startsWith(Bytes(head, headLen), kVmdkSparse);
      if (startsWith(Bytes(head, headLen), kVmdkCowd)) return fail(name, "ESX sparse (COWD) extents are not read");
      if (sparse && (!checkVmdkSparse(Bytes(head, headLen), fileSize, why) ||
                     !checkVmdkGrains(Bytes(head, headLen), *file, why)))
        return fail(name, why);
      const VmdkApi* api = VmdkApi::get(why);
      if (!api) return fail(name, why);
      auto source = std::make_unique<VmdkSource>(*api);
      if (!source->open(path, sparse, why)) return fail(name, why);
      more = [api, path, sparse]() -> std::unique_ptr<Reader> {
        auto r = std::make_unique<VmdkSource>(*api);
        std::string ignored;
        return r->open(path, sparse, ignored) ? std::move(r) : nullptr;
      };
      ZV_DLOG("%s: %s image of %llu bytes ", path, name, (unsigned long long)source->size());
      return std::make_unique<ContainerSource>(std::move(file), std::move(source), std::move(more));
    }
    case ContainerKind::None: break;
  }
  return file;
}

}  // namespace zv
