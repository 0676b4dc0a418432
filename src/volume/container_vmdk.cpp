// VMDK images (sparse KDMV extents and descriptor files) through libvmdk: the
// header and grain directory checked against the file before the library sees it.
#include <libbfio.h>
#include <libvmdk.h>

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

  std::string text(libvmdk_error_t*& e) const {
    return errorText(e, libvmdk_error_backtrace_sprint, libvmdk_error_free);
  }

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
    else ok = false;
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
        ok = api_.libvmdk_extent_descriptor_get_utf8_filename(d, reinterpret_cast<uint8_t*>(name.data()), size, &e) ==
             1;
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

std::unique_ptr<ByteSource> openVmdkImage(const std::string& path, std::unique_ptr<ByteSource>& file, Bytes head,
                                          std::string& why) {
  const bool sparse = startsWith(head, kVmdkSparse);
  if (startsWith(head, kVmdkCowd)) {
    why = "ESX sparse (COWD) extents are not read";
    return nullptr;
  }
  if (sparse && (!checkVmdkSparse(head, file->size(), why) || !checkVmdkGrains(head, *file, why))) return nullptr;
  const VmdkApi* api = VmdkApi::get(why);
  if (!api) return nullptr;
  auto source = std::make_unique<VmdkSource>(*api);
  if (!source->open(path, sparse, why)) return nullptr;
  ReaderOpener more = [api, path, sparse]() -> std::unique_ptr<Reader> {
    auto r = std::make_unique<VmdkSource>(*api);
    std::string ignored;
    return r->open(path, sparse, ignored) ? std::move(r) : nullptr;
  };
  ZV_DLOG("%s: %s image of %llu bytes ", path, containerName(ContainerKind::Vmdk), (unsigned long long)source->size());
  return containerSource(std::move(file), std::move(source), std::move(more));
}

}  // namespace zv::containers
