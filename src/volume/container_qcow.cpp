// QCOW images through libqcow: the header, L1 table and clusters checked
// against the file before the library sees it.
#include <libqcow.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "kvlib/debuglog.h"
#include "volume/container_parts.h"
#include "volume/container_source.h"
#include "volume/libyal_loader.h"

namespace zv::containers {

namespace {

struct QcowApi {
  decltype(&::libqcow_file_initialize) libqcow_file_initialize = nullptr;
  decltype(&::libqcow_file_open) libqcow_file_open = nullptr;
  decltype(&::libqcow_file_close) libqcow_file_close = nullptr;
  decltype(&::libqcow_file_free) libqcow_file_free = nullptr;
  decltype(&::libqcow_file_get_media_size) libqcow_file_get_media_size = nullptr;
  decltype(&::libqcow_file_read_buffer_at_offset) libqcow_file_read_buffer_at_offset = nullptr;
  decltype(&::libqcow_error_backtrace_sprint) libqcow_error_backtrace_sprint = nullptr;
  decltype(&::libqcow_error_free) libqcow_error_free = nullptr;

  std::string text(libqcow_error_t*& e) const {
    return errorText(e, libqcow_error_backtrace_sprint, libqcow_error_free);
  }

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
  constexpr uint64_t kZeroBit = 1;                    // v3: the cluster reads as zeros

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

}  // namespace

std::unique_ptr<ByteSource> openQcowImage(const std::string& path, std::unique_ptr<ByteSource>& file, Bytes head,
                                          std::string& why) {
  if (!checkQcow(head, file->size(), why) || !checkQcowClusters(head, *file, why)) return nullptr;
  const QcowApi* api = QcowApi::get(why);
  if (!api) return nullptr;
  auto source = std::make_unique<QcowSource>(*api);
  if (!source->open(path, why)) return nullptr;
  ReaderOpener more = [api, path]() -> std::unique_ptr<Reader> {
    auto r = std::make_unique<QcowSource>(*api);
    std::string ignored;
    return r->open(path, ignored) ? std::move(r) : nullptr;
  };
  ZV_DLOG("%s: %s image of %llu bytes ", path, containerName(ContainerKind::Qcow), (unsigned long long)source->size());
  return containerSource(std::move(file), std::move(source), std::move(more));
}

}  // namespace zv::containers
