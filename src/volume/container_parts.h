// The parts of the container byte source that every format shares: reading
// header fields, the formats' signatures, and a reader of one library handle
// that the shared byte source serves the disk through. Each format (E01, VHD and
// VHDX, QCOW, VMDK) lives in a file of its own and opens its image with its
// open*Image function; container_source.cpp recognises the format and calls it.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kvlib/msgbox.h"
#include "volume/volume_access.h"

namespace zv::containers {

using Bytes = std::span<const std::byte>;

template <class T>
inline T readAt(Bytes b, size_t offset, bool bigEndian) {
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
inline T be(Bytes b, size_t offset) {
  return readAt<T>(b, offset, true);
}
template <class T>
inline T le(Bytes b, size_t offset) {
  return readAt<T>(b, offset, false);
}

inline bool startsWith(Bytes b, std::string_view magic, size_t offset = 0) {
  return b.size() >= offset + magic.size() && std::memcmp(b.data() + offset, magic.data(), magic.size()) == 0;
}

// Whether [offset, offset + length) lies inside a file of fileSize bytes.
inline bool inside(uint64_t offset, uint64_t length, uint64_t fileSize) {
  return offset <= fileSize && fileSize - offset >= length;
}

// Signatures at the start of the file (the VHD footer is at its end).
inline constexpr std::string_view kEwf1{"EVF\x09\x0d\x0a\xff\x00", 8};      // E01, S01
inline constexpr std::string_view kEwf2{"EVF2\x0d\x0a\x81\x00", 8};         // Ex01
inline constexpr std::string_view kLogical1{"LVF\x09\x0d\x0a\xff\x00", 8};  // L01
inline constexpr std::string_view kLogical2{"LEF2\x0d\x0a\x81\x00", 8};     // Lx01
inline constexpr std::string_view kVhdx{"vhdxfile"};
inline constexpr std::string_view kVhdFooter{"conectix"};
inline constexpr std::string_view kVhdDynamic{"cxsparse"};
inline constexpr std::string_view kVmdkSparse{"KDMV"};
inline constexpr std::string_view kVmdkCowd{"COWD"};
inline constexpr std::string_view kVmdkDescriptor{"# Disk DescriptorFile"};
inline constexpr std::string_view kQcow{"QFI\xfb", 4};

// A segment file as plain bytes (no container recognition).
std::unique_ptr<ByteSource> plainFileSource(const std::string& path, kv::OsError& error);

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

// The byte source of a container's disk, read through the handle `first` and up
// to maxReaders handles that `more` opens on the same file; `file` (the
// container file itself) is kept for what disk holds it.
using ReaderOpener = std::function<std::unique_ptr<Reader>()>;
inline constexpr unsigned kMaxContainerReaders = 8;
std::unique_ptr<ByteSource> containerSource(std::unique_ptr<ByteSource> file, std::unique_ptr<Reader> first,
                                            ReaderOpener more, unsigned maxReaders = kMaxContainerReaders);

// A short read of the library: the container ends before the data it maps.
std::string shortRead(ssize_t got, size_t len, uint64_t offset);

// The disk inside the image at path, whose own bytes `file` serves: null with why
// when the image cannot be read. openVhdImage hands back `file` itself for a raw
// disk that only ends in a VHD footer.
std::unique_ptr<ByteSource> openEwfImage(const std::string& path, std::unique_ptr<ByteSource>& file, std::string& why);
std::unique_ptr<ByteSource> openVhdImage(const std::string& path, std::unique_ptr<ByteSource>& file, bool vhdx,
                                         Bytes tail, std::string& why);
std::unique_ptr<ByteSource> openQcowImage(const std::string& path, std::unique_ptr<ByteSource>& file, Bytes head,
                                          std::string& why);
std::unique_ptr<ByteSource> openVmdkImage(const std::string& path, std::unique_ptr<ByteSource>& file, Bytes head,
                                          std::string& why);

}  // namespace zv::containers
