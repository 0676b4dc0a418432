// VHD and VHDX images through libvhdi: the footer's and region tables' fields
// checked against the file before the library sees it.
#include <libvhdi.h>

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

  std::string text(libvhdi_error_t*& e) const {
    return errorText(e, libvhdi_error_backtrace_sprint, libvhdi_error_free);
  }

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
  if (blockSize < 512 || blockSize > kMaxBlockBytes || (blockSize & (blockSize - 1)) != 0 ||
      !inside(tableOffset, entries * 4, fileSize) || entries * uint64_t(blockSize) < size) {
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

}  // namespace

std::unique_ptr<ByteSource> openVhdImage(const std::string& path, std::unique_ptr<ByteSource>& file, bool vhdx,
                                         Bytes tail, std::string& why) {
  if (!vhdx && isRawWithFooter(tail, file->size())) return std::move(file);
  if (vhdx ? !checkVhdx(*file, why) : !checkVhd(tail, *file, why)) return nullptr;
  const VhdiApi* api = VhdiApi::get(why);
  if (!api) return nullptr;
  auto source = std::make_unique<VhdiSource>(*api);
  if (!source->open(path, why)) return nullptr;
  ReaderOpener more = [api, path]() -> std::unique_ptr<Reader> {
    auto r = std::make_unique<VhdiSource>(*api);
    std::string ignored;
    return r->open(path, ignored) ? std::move(r) : nullptr;
  };
  ZV_DLOG("%s: %s image of %llu bytes ", path, containerName(vhdx ? ContainerKind::Vhdx : ContainerKind::Vhd),
          (unsigned long long)source->size());
  return containerSource(std::move(file), std::move(source), std::move(more));
}

}  // namespace zv::containers
