// E01 (Expert Witness) images through libewf: the segment files' tables checked
// before the library reads them, then the handles the container source reads.
#include <libewf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvlib/debuglog.h"
#include "volume/container_parts.h"
#include "volume/container_source.h"
#include "volume/libyal_loader.h"

namespace zv::containers {

namespace {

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
                                      globbed && count >= 1 ? count : 1, api_.libewf_get_access_flags_read(), &e) == 1;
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

}  // namespace

std::unique_ptr<ByteSource> openEwfImage(const std::string& path, std::unique_ptr<ByteSource>& file, std::string& why) {
  const EwfApi* api = EwfApi::get(why);
  if (!api) return nullptr;
  auto source = std::make_unique<EwfSource>(*api);
  if (!source->open(path, true, why)) return nullptr;
  ReaderOpener more = [api, path]() -> std::unique_ptr<Reader> {
    auto r = std::make_unique<EwfSource>(*api);
    std::string ignored;
    return r->open(path, false, ignored) ? std::move(r) : nullptr;
  };
  ZV_DLOG("%s: %s image of %llu bytes ", path, containerName(ContainerKind::Ewf), (unsigned long long)source->size());
  return containerSource(std::move(file), std::move(source), std::move(more), kMaxEwfReaders);
}

}  // namespace zv::containers
