// Volume shadow copies read through libvshadow (loaded with dlopen), which reads
// the volume through a libbfio handle of ours over the volume's byte source: the
// volume may be a partition of a disk image, or lie inside a container.
//
// Before the library sees a volume, its shadow-copy structures are walked here:
// the catalog and, for each snapshot, the chains of 16 KiB blocks that list its
// copied blocks, ranges and bitmaps. The library follows each chain until a next
// offset of 0 and keeps what it reads, so a chain that loops back on itself would
// make it read and allocate without end. Every block must lie inside the volume,
// carry the shadow-copy identifier and appear once, and a store may map no more
// blocks than the library can read in reasonable time (kMaxStoreDescriptors).
#include "volume/shadow_copies.h"

#include <libbfio.h>
#include <libvshadow.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

#include "kvlib/debuglog.h"
#include "kvlib/pool.h"
#include "ntfs/decode.h"
#include "volume/boot_sector.h"
#include "volume/libyal_loader.h"

namespace zv {

namespace {

// --- On-disk layout ------------------------------------------------------------

namespace vss {
// The identifier every shadow-copy block starts with (GUID 3808876b-c176-4e48-b7ae-04046e6cc752).
constexpr std::array<uint8_t, 16> kIdentifier = {0x6b, 0x87, 0x08, 0x38, 0x76, 0xc1, 0x48, 0x4e,
                                                 0xb7, 0xae, 0x04, 0x04, 0x6e, 0x6c, 0xc7, 0x52};
constexpr uint64_t kHeaderOffset = 0x1E00;  // the volume header, from the volume's first byte
constexpr size_t kHeaderSize = 512;
constexpr size_t kHeaderVersion = 16;        // u32: 1 or 2
constexpr size_t kHeaderRecordType = 20;     // u32: 1 (volume header)
constexpr size_t kHeaderCatalogOffset = 48;  // u64: first catalog block, 0 = no snapshots

constexpr uint64_t kBlockSize = 0x4000;   // catalog and store blocks
constexpr size_t kBlockHeaderSize = 128;  // identifier, version, type, offsets
constexpr size_t kBlockNextOffset = 40;   // u64: the next block of the chain, 0 = last

constexpr size_t kCatalogEntrySize = 128;
constexpr size_t kEntryType = 0;             // u64: 0/1 unused, 2 snapshot, 3 its store
constexpr size_t kEntryIdentifier = 16;      // 16 bytes: the store identifier (types 2 and 3)
constexpr size_t kEntryBlockList = 8;        // u64: first block of the block list (type 3)
constexpr size_t kEntryStoreHeader = 32;     // u64: the store header block (type 3)
constexpr size_t kEntryRangeList = 40;       // u64: first block of the block range list
constexpr size_t kEntryBitmap = 48;          // u64: first block of the bitmap
constexpr size_t kEntryPreviousBitmap = 72;  // u64: first block of the previous bitmap

constexpr size_t kBlockListEntrySize = 32;  // original, relative and store offsets, flags, bitmap
}  // namespace vss

using Guid = std::array<uint8_t, 16>;

// Windows keeps at most 512 snapshots of a volume, two catalog entries each: 127
// entries fit a catalog block.
constexpr uint64_t kMaxCatalogBlocks = 16;

bool readBlockHeader(const ByteSource& v, uint64_t offset, std::byte* out, size_t len, std::string& why,
                     const char* what) {
  kv::OsError e;
  if (offset % 512 != 0 || offset > v.size() || v.size() - offset < vss::kBlockSize) {
    why = std::string("its ") + what + " lies outside the volume (offset " + std::to_string(offset) + ")";
    return false;
  }
  if (!v.readAt(offset, out, len, e)) {
    why = std::string("its ") + what + " cannot be read: " + e.text();
    return false;
  }
  if (std::memcmp(out, vss::kIdentifier.data(), vss::kIdentifier.size()) != 0) {
    why = std::string("its ") + what + " at offset " + std::to_string(offset) + " is damaged";
    return false;
  }
  return true;
}

// A chain of blocks from first: inside the volume, each once (seen gathers the
// blocks of every chain of the volume), at most maxBlocks; their offsets go to
// blocks when given.
bool walkChain(const ByteSource& v, uint64_t first, uint64_t maxBlocks, const char* what,
               std::unordered_set<uint64_t>& seen, std::string& why, std::vector<uint64_t>* blocks = nullptr) {
  uint64_t count = 0;
  for (uint64_t at = first; at != 0;) {
    if (++count > maxBlocks) {
      why = std::string("its ") + what + " runs over " + std::to_string(maxBlocks) + " blocks";
      return false;
    }
    if (blocks) blocks->push_back(at);
    if (!seen.insert(at).second) {
      why = std::string("its ") + what + " runs into a block it already passed (offset " + std::to_string(at) + ")";
      return false;
    }
    std::byte header[vss::kBlockHeaderSize];
    if (!readBlockHeader(v, at, header, sizeof header, why, what)) return false;
    at = ntfs::readLe<uint64_t>(ntfs::Bytes(header, sizeof header), vss::kBlockNextOffset);
  }
  return true;
}

// libvshadow (20190323) builds a store's block descriptors, one for each entry of
// its block list and, it seems, each run of set bits in its bitmaps, in time that
// grows with the square of their number (55 000 copied blocks took 0.8 s to
// open, 115 000 3.6 s; 1.2 million did not finish in 7 minutes). A store with
// more than this many, 2 GiB of copied blocks (about 6 s), is not read.
constexpr uint64_t kMaxStoreDescriptors = 131072;

// The entries of a store's block list and the runs of set bits of its bitmaps,
// from the blocks of their chains.
bool countDescriptors(const ByteSource& v, const std::vector<uint64_t>& list, const std::vector<uint64_t>& bitmaps,
                      uint64_t& count, std::string& why) {
  std::vector<std::byte> block(vss::kBlockSize);
  kv::OsError e;
  count = 0;
  for (uint64_t at : list) {
    if (!v.readAt(at, block.data(), block.size(), e)) {
      why = "its store block list cannot be read: " + e.text();
      return false;
    }
    for (size_t o = vss::kBlockHeaderSize; o + vss::kBlockListEntrySize <= block.size(); o += vss::kBlockListEntrySize)
      if (std::any_of(block.begin() + ptrdiff_t(o), block.begin() + ptrdiff_t(o + vss::kBlockListEntrySize),
                      [](std::byte b) { return b != std::byte{0}; }))
        ++count;
  }
  for (uint64_t at : bitmaps) {
    if (!v.readAt(at, block.data(), block.size(), e)) {
      why = "its store bitmap cannot be read: " + e.text();
      return false;
    }
    bool previous = false;  // a run that goes on into the next block counts again: an upper bound
    for (size_t o = vss::kBlockHeaderSize; o < block.size(); ++o) {
      const unsigned byte = unsigned(block[o]);
      for (unsigned bit = 0; bit < 8; ++bit) {
        const bool set = (byte >> bit) & 1u;
        if (set && !previous) ++count;
        previous = set;
      }
    }
  }
  if (count > kMaxStoreDescriptors) {
    why = "its store maps " + std::to_string(count) + " blocks, more than the " + std::to_string(kMaxStoreDescriptors) +
          " that libvshadow reads in reasonable time";
    return false;
  }
  return true;
}

// What the walk of a volume's shadow-copy structures found.
struct CatalogCheck {
  bool empty = false;                    // no catalog: no snapshots
  std::map<Guid, std::string> damaged;   // per store identifier: what is damaged
  std::map<Guid, uint64_t> descriptors;  // per store identifier: the blocks its lists map
};

bool checkCatalog(const ByteSource& v, CatalogCheck& out, std::string& why) {
  std::byte header[vss::kHeaderSize];
  kv::OsError e;
  // libvshadow takes the volume's size from its boot sector and divides by the
  // cluster size it gives: a zero there stops the process (SIGFPE).
  std::byte boot[ntfs::boot::kSize];
  BootSector sector;
  std::string bootWhy;
  if (!v.readAt(0, boot, sizeof boot, e) || !parseBootSector(ntfs::Bytes(boot, sizeof boot), sector, bootWhy)) {
    why = "its boot sector is damaged (" + (bootWhy.empty() ? e.text() : bootWhy) + ")";
    return false;
  }
  if (v.size() < vss::kHeaderOffset + sizeof header || !v.readAt(vss::kHeaderOffset, header, sizeof header, e)) {
    why = "its shadow-copy header cannot be read";
    return false;
  }
  const ntfs::Bytes h(header, sizeof header);
  const uint32_t version = ntfs::readLe<uint32_t>(h, vss::kHeaderVersion);
  if ((version != 1 && version != 2) || ntfs::readLe<uint32_t>(h, vss::kHeaderRecordType) != 1) {
    why = "its shadow-copy header has an unknown version or type";
    return false;
  }
  const uint64_t catalog = ntfs::readLe<uint64_t>(h, vss::kHeaderCatalogOffset);
  if (catalog == 0) {
    out.empty = true;
    return true;
  }
  std::unordered_set<uint64_t> seen;
  if (!walkChain(v, catalog, kMaxCatalogBlocks, "shadow-copy catalog", seen, why)) return false;
  // A store's lists hold at most kMaxStoreDescriptors entries; its bitmaps have a
  // bit for each 16 KiB block of the volume.
  const uint64_t perBlock = (vss::kBlockSize - vss::kBlockHeaderSize) / vss::kBlockListEntrySize;
  const uint64_t maxListBlocks = kMaxStoreDescriptors / perBlock + 1;
  const uint64_t bitsPerBlock = (vss::kBlockSize - vss::kBlockHeaderSize) * 8;
  const uint64_t maxBitmapBlocks = v.size() / vss::kBlockSize / bitsPerBlock + 2;
  // The entries of the catalog; every store (type 3) must belong to a snapshot
  // (type 2) of the catalog, or the library gives its lists to another snapshot.
  std::vector<std::vector<std::byte>> entries;
  std::set<Guid> snapshots;
  std::vector<std::byte> block(vss::kBlockSize);
  for (uint64_t at = catalog; at != 0;) {
    if (!v.readAt(at, block.data(), block.size(), e)) {
      why = "its shadow-copy catalog cannot be read: " + e.text();
      return false;
    }
    for (size_t off = vss::kBlockHeaderSize; off + vss::kCatalogEntrySize <= block.size();
         off += vss::kCatalogEntrySize) {
      const ntfs::Bytes entry = ntfs::Bytes(block).subspan(off, vss::kCatalogEntrySize);
      const uint64_t type = ntfs::readLe<uint64_t>(entry, vss::kEntryType);
      Guid id{};
      std::memcpy(id.data(), entry.data() + vss::kEntryIdentifier, id.size());
      if (type == 2) snapshots.insert(id);
      if (type == 3) entries.emplace_back(entry.begin(), entry.end());
    }
    at = ntfs::readLe<uint64_t>(ntfs::Bytes(block), vss::kBlockNextOffset);
  }
  for (const std::vector<std::byte>& stored : entries) {
    {
      const ntfs::Bytes entry(stored);
      Guid id{};
      std::memcpy(id.data(), entry.data() + vss::kEntryIdentifier, id.size());
      if (!snapshots.count(id)) {
        why = "its shadow-copy catalog lists a store of no snapshot";
        return false;
      }
      std::string damage;
      std::byte storeHeader[vss::kBlockHeaderSize];
      const uint64_t headerOffset = ntfs::readLe<uint64_t>(entry, vss::kEntryStoreHeader);
      std::vector<uint64_t> list, bitmaps;
      uint64_t descriptors = 0;
      const bool ok = readBlockHeader(v, headerOffset, storeHeader, sizeof storeHeader, damage, "store header") &&
                      walkChain(v, ntfs::readLe<uint64_t>(entry, vss::kEntryBlockList), maxListBlocks,
                                "store block list", seen, damage, &list) &&
                      walkChain(v, ntfs::readLe<uint64_t>(entry, vss::kEntryRangeList), maxListBlocks,
                                "store range list", seen, damage) &&
                      walkChain(v, ntfs::readLe<uint64_t>(entry, vss::kEntryBitmap), maxBitmapBlocks, "store bitmap",
                                seen, damage, &bitmaps) &&
                      walkChain(v, ntfs::readLe<uint64_t>(entry, vss::kEntryPreviousBitmap), maxBitmapBlocks,
                                "store previous bitmap", seen, damage, &bitmaps) &&
                      countDescriptors(v, list, bitmaps, descriptors, damage);
      if (!ok) out.damaged[id] = damage;
      out.descriptors[id] = descriptors;
    }
  }
  return true;
}

// --- The library -----------------------------------------------------------------

struct VshadowApi {
  decltype(&::libvshadow_volume_initialize) libvshadow_volume_initialize = nullptr;
  decltype(&::libvshadow_volume_free) libvshadow_volume_free = nullptr;
  decltype(&::libvshadow_volume_open_file_io_handle) libvshadow_volume_open_file_io_handle = nullptr;
  decltype(&::libvshadow_volume_close) libvshadow_volume_close = nullptr;
  decltype(&::libvshadow_volume_get_number_of_stores) libvshadow_volume_get_number_of_stores = nullptr;
  decltype(&::libvshadow_volume_get_store) libvshadow_volume_get_store = nullptr;
  decltype(&::libvshadow_volume_get_store_identifier) libvshadow_volume_get_store_identifier = nullptr;
  decltype(&::libvshadow_store_free) libvshadow_store_free = nullptr;
  decltype(&::libvshadow_store_has_in_volume_data) libvshadow_store_has_in_volume_data = nullptr;
  decltype(&::libvshadow_store_read_buffer_at_offset) libvshadow_store_read_buffer_at_offset = nullptr;
  decltype(&::libvshadow_store_get_size) libvshadow_store_get_size = nullptr;
  decltype(&::libvshadow_store_get_volume_size) libvshadow_store_get_volume_size = nullptr;
  decltype(&::libvshadow_store_get_creation_time) libvshadow_store_get_creation_time = nullptr;
  decltype(&::libvshadow_error_backtrace_sprint) libvshadow_error_backtrace_sprint = nullptr;
  decltype(&::libvshadow_error_free) libvshadow_error_free = nullptr;
  // libvshadow uses the shared libbfio: our handle over the volume's bytes.
  decltype(&::libbfio_handle_initialize) libbfio_handle_initialize = nullptr;
  decltype(&::libbfio_handle_free) libbfio_handle_free = nullptr;
  decltype(&::libbfio_error_free) libbfio_error_free = nullptr;

  std::string text(libvshadow_error_t*& e) const {
    return errorText(e, libvshadow_error_backtrace_sprint, libvshadow_error_free);
  }

  static const VshadowApi* get(std::string& why) {
    static VshadowApi api;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
      void* lib = openLibrary("libvshadow.so.1", failure);
      if (!lib) return;
      void* bfio = openLibrary("libbfio.so.1", failure);  // libvshadow's own dependency
      if (!bfio) return;
      VshadowApi& a = api;
      std::string w;
      const bool ok = bind(lib, "libvshadow_volume_initialize", a.libvshadow_volume_initialize, w) &
                      bind(lib, "libvshadow_volume_free", a.libvshadow_volume_free, w) &
                      bind(lib, "libvshadow_volume_open_file_io_handle", a.libvshadow_volume_open_file_io_handle, w) &
                      bind(lib, "libvshadow_volume_close", a.libvshadow_volume_close, w) &
                      bind(lib, "libvshadow_volume_get_number_of_stores", a.libvshadow_volume_get_number_of_stores, w) &
                      bind(lib, "libvshadow_volume_get_store", a.libvshadow_volume_get_store, w) &
                      bind(lib, "libvshadow_volume_get_store_identifier", a.libvshadow_volume_get_store_identifier, w) &
                      bind(lib, "libvshadow_store_free", a.libvshadow_store_free, w) &
                      bind(lib, "libvshadow_store_has_in_volume_data", a.libvshadow_store_has_in_volume_data, w) &
                      bind(lib, "libvshadow_store_read_buffer_at_offset", a.libvshadow_store_read_buffer_at_offset, w) &
                      bind(lib, "libvshadow_store_get_size", a.libvshadow_store_get_size, w) &
                      bind(lib, "libvshadow_store_get_volume_size", a.libvshadow_store_get_volume_size, w) &
                      bind(lib, "libvshadow_store_get_creation_time", a.libvshadow_store_get_creation_time, w) &
                      bind(lib, "libvshadow_error_backtrace_sprint", a.libvshadow_error_backtrace_sprint, w) &
                      bind(lib, "libvshadow_error_free", a.libvshadow_error_free, w) &
                      bind(bfio, "libbfio_handle_initialize", a.libbfio_handle_initialize, w) &
                      bind(bfio, "libbfio_handle_free", a.libbfio_handle_free, w) &
                      bind(bfio, "libbfio_error_free", a.libbfio_error_free, w);
      if (!ok) failure = w;
    });
    if (!failure.empty()) {
      why = failure;
      return nullptr;
    }
    return &api;
  }
};

// The libbfio handle's view of the volume: a cursor over the byte source. The
// library seeks, then reads; it is handed read access only, and writes fail.
struct VolumeIo {
  const ByteSource* source = nullptr;
  uint64_t cursor = 0;
  bool open = false;

  static VolumeIo& of(intptr_t* io) { return *reinterpret_cast<VolumeIo*>(io); }
  static int freeIo(intptr_t**, libbfio_error_t**) { return 1; }  // owned by ShadowVolume
  static int cloneIo(intptr_t**, intptr_t*, libbfio_error_t**) { return -1; }
  static int openIo(intptr_t* io, int flags, libbfio_error_t**) {
    if ((flags & LIBBFIO_ACCESS_FLAG_WRITE) != 0) return -1;
    of(io).open = true;
    return 1;
  }
  static int closeIo(intptr_t* io, libbfio_error_t**) {
    of(io).open = false;
    return 0;
  }
  static ssize_t readIo(intptr_t* io, uint8_t* buffer, size_t size, libbfio_error_t**) {
    VolumeIo& v = of(io);
    const uint64_t total = v.source->size();
    if (v.cursor >= total) return 0;
    const size_t n = size_t(std::min<uint64_t>({uint64_t(size), total - v.cursor, uint64_t(SSIZE_MAX)}));
    kv::OsError e;
    if (!v.source->readAt(v.cursor, buffer, n, e)) return -1;
    v.cursor += n;
    return ssize_t(n);
  }
  static ssize_t writeIo(intptr_t*, const uint8_t*, size_t, libbfio_error_t**) { return -1; }
  static off64_t seekIo(intptr_t* io, off64_t offset, int whence, libbfio_error_t**) {
    VolumeIo& v = of(io);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = int64_t(v.cursor);
    else if (whence == SEEK_END) base = int64_t(v.source->size());
    else if (whence != SEEK_SET) return -1;
    if ((offset < 0 && -offset > base) || (offset > 0 && offset > INT64_MAX - base)) return -1;
    v.cursor = uint64_t(base + offset);
    return off64_t(v.cursor);
  }
  static int existsIo(intptr_t*, libbfio_error_t**) { return 1; }
  static int isOpenIo(intptr_t* io, libbfio_error_t**) { return of(io).open ? 1 : 0; }
  static int sizeIo(intptr_t* io, size64_t* size, libbfio_error_t**) {
    *size = of(io).source->size();
    return 1;
  }
};

// One opened shadow-copy volume: libvshadow over our handle, and its snapshots.
// Every call into the library for this volume holds mutex: the stores share the
// volume's handle and its cursor.
class ShadowVolume {
 public:
  static std::shared_ptr<ShadowVolume> open(std::shared_ptr<ByteSource> source, std::string& why) {
    const VshadowApi* api = VshadowApi::get(why);
    if (!api) return nullptr;
    CatalogCheck check;
    if (!checkCatalog(*source, check, why)) return nullptr;
    std::shared_ptr<ShadowVolume> v(new ShadowVolume(*api, std::move(source)));
    if (check.empty) return v;
    libbfio_error_t* b = nullptr;
    v->io_.source = v->source_.get();
    if (api->libbfio_handle_initialize(&v->bfio_, reinterpret_cast<intptr_t*>(&v->io_), VolumeIo::freeIo,
                                       VolumeIo::cloneIo, VolumeIo::openIo, VolumeIo::closeIo, VolumeIo::readIo,
                                       VolumeIo::writeIo, VolumeIo::seekIo, VolumeIo::existsIo, VolumeIo::isOpenIo,
                                       VolumeIo::sizeIo, LIBBFIO_FLAG_IO_HANDLE_NON_MANAGED, &b) != 1) {
      if (b) api->libbfio_error_free(&b);
      why = "libbfio cannot make a handle";
      return nullptr;
    }
    libvshadow_error_t* e = nullptr;
    if (api->libvshadow_volume_initialize(&v->volume_, &e) != 1) {
      why = api->text(e);
      return nullptr;
    }
    if (api->libvshadow_volume_open_file_io_handle(v->volume_, v->bfio_, LIBVSHADOW_OPEN_READ, &e) != 1) {
      why = "its shadow-copy catalog cannot be read (" + api->text(e) + ")";
      return nullptr;
    }
    v->open_ = true;
    int count = 0;
    if (api->libvshadow_volume_get_number_of_stores(v->volume_, &count, &e) != 1 || count < 0) {
      why = api->text(e);
      return nullptr;
    }
    // The stores come oldest first; a damaged one breaks the older ones too.
    std::string damage;
    v->copies_.resize(size_t(count));
    v->stores_.assign(size_t(count), nullptr);
    v->sizes_.assign(size_t(count), 0);
    v->descriptors_.assign(size_t(count), 0);
    for (int i = count - 1; i >= 0; --i) {
      ShadowCopy& c = v->copies_[size_t(i)];
      c.number = uint32_t(i + 1);
      Guid id{};
      if (api->libvshadow_volume_get_store_identifier(v->volume_, i, id.data(), id.size(), &e) != 1) {
        c.unreadable = api->text(e);
        continue;
      }
      if (const auto d = check.damaged.find(id); d != check.damaged.end() && damage.empty())
        damage = "snapshot " + std::to_string(i + 1) + ": " + d->second;
      libvshadow_store_t* store = nullptr;
      if (api->libvshadow_volume_get_store(v->volume_, i, &store, &e) != 1) {
        c.unreadable = api->text(e);
        continue;
      }
      v->stores_[size_t(i)] = store;
      size64_t size = 0, volumeSize = 0;
      uint64_t created = 0;
      if (api->libvshadow_store_get_size(store, &size, &e) != 1 ||
          api->libvshadow_store_get_volume_size(store, &volumeSize, &e) != 1 ||
          api->libvshadow_store_get_creation_time(store, &created, &e) != 1) {
        c.unreadable = api->text(e);
        continue;
      }
      c.creationTime = created;
      c.volumeSize = volumeSize;
      v->sizes_[size_t(i)] = size;
      if (const auto d = check.descriptors.find(id); d != check.descriptors.end())
        v->descriptors_[size_t(i)] = d->second;
      const int inVolume = api->libvshadow_store_has_in_volume_data(store, &e);
      if (e) api->libvshadow_error_free(&e);
      if (!damage.empty()) {
        c.unreadable = damage;
      } else if (inVolume != 1) {
        // Its copied blocks lie on another volume (or are gone): the older
        // snapshots read through it.
        damage = "snapshot " + std::to_string(i + 1) + " keeps its data outside the volume";
        c.unreadable = damage;
      } else if (size == 0 || size > v->source_->size()) {
        c.unreadable = "its size of " + std::to_string(size) + " bytes is not the volume's";
      }
    }
    return v;
  }

  ~ShadowVolume() {
    libvshadow_error_t* e = nullptr;
    for (libvshadow_store_t*& s : stores_)
      if (s) {
        api_.libvshadow_store_free(&s, &e);
        if (e) api_.libvshadow_error_free(&e);
      }
    if (volume_) {
      if (open_) api_.libvshadow_volume_close(volume_, &e);
      if (e) api_.libvshadow_error_free(&e);
      api_.libvshadow_volume_free(&volume_, &e);
      if (e) api_.libvshadow_error_free(&e);
    }
    if (bfio_) {
      libbfio_error_t* b = nullptr;
      api_.libbfio_handle_free(&bfio_, &b);
      if (b) api_.libbfio_error_free(&b);
    }
  }

  const std::vector<ShadowCopy>& copies() const { return copies_; }
  uint64_t storeSize(uint32_t number) const { return sizes_[number - 1]; }
  uint64_t storeDescriptors(uint32_t number) const { return descriptors_[number - 1]; }
  const ByteSource& volume() const { return *source_; }
  const std::shared_ptr<ByteSource>& source() const { return source_; }

  bool read(uint32_t number, uint64_t offset, void* buffer, size_t len, kv::OsError& error) {
    std::lock_guard lock(mutex_);
    libvshadow_store_t* store = stores_[number - 1];
    auto* p = static_cast<char*>(buffer);
    // The library reads in ssize_t steps; a few MiB a call keeps far from that.
    constexpr size_t kStep = size_t(16) << 20;
    while (len > 0) {
      const size_t n = std::min(len, kStep);
      libvshadow_error_t* e = nullptr;
      const ssize_t got = api_.libvshadow_store_read_buffer_at_offset(store, p, n, off64_t(offset), &e);
      if (got != ssize_t(n)) {
        error = kv::OsError{EIO, "snapshot " + std::to_string(number) + ": " +
                                     (e ? api_.text(e)
                                        : "the snapshot gave " + std::to_string(got) + " of " + std::to_string(n) +
                                              " bytes at offset " + std::to_string(offset))};
        return false;
      }
      p += n;
      offset += n;
      len -= n;
    }
    return true;
  }

 private:
  ShadowVolume(const VshadowApi& api, std::shared_ptr<ByteSource> source) : api_(api), source_(std::move(source)) {}

  const VshadowApi& api_;
  std::shared_ptr<ByteSource> source_;
  VolumeIo io_;
  libbfio_handle_t* bfio_ = nullptr;
  libvshadow_volume_t* volume_ = nullptr;
  bool open_ = false;
  std::vector<ShadowCopy> copies_;
  std::vector<libvshadow_store_t*> stores_;
  std::vector<uint64_t> sizes_;
  std::vector<uint64_t> descriptors_;
  std::mutex mutex_;
};

// One snapshot as a byte source, read through a few library handles of its
// volume, each used by one thread at a time: a read takes a free handle, and when
// all are busy another is opened, up to kMaxHandles, so the load's workers read
// in parallel. Each handle keeps its volume open.
class ShadowCopySource final : public ByteSource {
 public:
  ShadowCopySource(std::shared_ptr<ShadowVolume> first, uint32_t number)
      : number_(number),
        size_(first->storeSize(number)),
        maxHandles_(first->storeDescriptors(number) > kOneHandleDescriptors
                        ? 1
                        : std::clamp<unsigned>(kv::partThreads(), 1, kMaxHandles)),
        volume_(first->volume()) {
    handles_.push_back(std::make_unique<Handle>(std::move(first)));
  }

  bool readAt(uint64_t offset, void* buffer, size_t len, kv::OsError& error) const override {
    if (offset > size_ || size_ - offset < len) {
      error = kv::OsError{EIO, "read past the end of the device or image"};
      return false;
    }
    Handle& h = acquire();
    std::lock_guard lock(h.busy, std::adopt_lock);
    return h.volume->read(number_, offset, buffer, len, error);
  }
  uint64_t size() const override { return size_; }
  bool productId(std::string& out, kv::OsError& error) const override { return volume().productId(out, error); }
  bool isSolidState(bool& out, kv::OsError& error) const override { return volume().isSolidState(out, error); }
  int64_t diskNumber() const override { return volume().diskNumber(); }

  // Each handle keeps the store's block descriptors (about 230 bytes a copied
  // block); four read a 1M-record snapshot nearly as fast as eight.
  static constexpr unsigned kMaxHandles = 4;
  // Each handle builds the descriptors anew, in time that grows with the square of
  // their number: a store that maps more blocks than this is read through one
  // (65536: 2.1 s with one handle, 2.6 s with four).
  static constexpr uint64_t kOneHandleDescriptors = 16384;

 private:
  struct Handle {
    explicit Handle(std::shared_ptr<ShadowVolume> v) : volume(std::move(v)) {}
    std::shared_ptr<ShadowVolume> volume;
    std::mutex busy;
  };

  // The first handle's volume: it stays in handles_ for the source's life, and is
  // kept apart so that reading it takes no lock while acquire() adds handles.
  const ByteSource& volume() const { return volume_; }

  // A handle, locked: a free one, a new one while there is room, else the next in turn.
  Handle& acquire() const {
    std::unique_lock pool(poolMutex_);
    for (const auto& h : handles_)
      if (h->busy.try_lock()) return *h;
    if (handles_.size() + opening_ < maxHandles_ && canOpenMore_) {
      ++opening_;  // opened outside the pool's lock: the open walks the catalog
      const std::shared_ptr<ByteSource> source = handles_.front()->volume->source();
      pool.unlock();
      std::string why;
      std::shared_ptr<ShadowVolume> v = ShadowVolume::open(source, why);
      pool.lock();
      --opening_;
      if (v && v->copies().size() >= number_ && v->copies()[number_ - 1].unreadable.empty() &&
          v->storeSize(number_) == size_) {
        handles_.push_back(std::make_unique<Handle>(std::move(v)));
        handles_.back()->busy.lock();
        return *handles_.back();
      }
      canOpenMore_ = false;  // the volume no longer opens as it did: the handles so far
    }
    Handle& h = *handles_[next_++ % handles_.size()];
    pool.unlock();
    h.busy.lock();
    return h;
  }

  uint32_t number_;
  uint64_t size_;
  unsigned maxHandles_;
  const ByteSource& volume_;
  mutable std::mutex poolMutex_;
  mutable std::vector<std::unique_ptr<Handle>> handles_;
  mutable size_t next_ = 0;
  mutable unsigned opening_ = 0;
  mutable bool canOpenMore_ = true;
};

}  // namespace

bool hasShadowCopyHeader(const ByteSource& volume) {
  std::byte id[vss::kIdentifier.size()];
  kv::OsError e;
  return volume.size() >= vss::kHeaderOffset + vss::kHeaderSize &&
         volume.readAt(vss::kHeaderOffset, id, sizeof id, e) &&
         std::memcmp(id, vss::kIdentifier.data(), sizeof id) == 0;
}

bool listShadowCopies(std::shared_ptr<ByteSource> volume, std::vector<ShadowCopy>& out, std::string& why) {
  out.clear();
  if (!hasShadowCopyHeader(*volume)) return true;
  std::shared_ptr<ShadowVolume> v = ShadowVolume::open(std::move(volume), why);
  if (!v) return false;
  out = v->copies();
  return true;
}

std::unique_ptr<ByteSource> openShadowCopy(std::shared_ptr<ByteSource> volume, uint32_t number, kv::OsError& error) {
  if (!hasShadowCopyHeader(*volume)) {
    error = kv::OsError::because("the volume holds no shadow copies");
    return nullptr;
  }
  std::string why;
  std::shared_ptr<ShadowVolume> v = ShadowVolume::open(std::move(volume), why);
  if (!v) {
    error = kv::OsError::because(why);
    return nullptr;
  }
  const std::vector<ShadowCopy>& copies = v->copies();
  if (number == 0 || number > copies.size()) {
    error = kv::OsError::because("the volume holds " + std::to_string(copies.size()) + " shadow copies, not " +
                                 std::to_string(number));
    return nullptr;
  }
  if (!copies[number - 1].unreadable.empty()) {
    error = kv::OsError::because("shadow copy " + std::to_string(number) +
                                 " cannot be read: " + copies[number - 1].unreadable);
    return nullptr;
  }
  return std::make_unique<ShadowCopySource>(std::move(v), number);
}

bool splitShadowCopySuffix(const std::string& s, std::string& drive, uint32_t& number) {
  constexpr std::string_view kSuffix = "#vss";
  const size_t at = s.rfind(kSuffix);
  if (at == std::string::npos || at == 0 || at + kSuffix.size() >= s.size() || s.size() - at > kSuffix.size() + 9)
    return false;
  const char* first = s.data() + at + kSuffix.size();
  const char* last = s.data() + s.size();
  const auto [end, ec] = std::from_chars(first, last, number);
  if (ec != std::errc() || end != last || number == 0 || *first == '0') return false;
  struct stat st {};
  if (::stat(s.c_str(), &st) == 0) return false;
  drive = s.substr(0, at);
  return true;
}

std::string shadowCopyDrive(const std::string& drive, uint32_t number) {
  return drive + "#vss" + std::to_string(number);
}

std::string driveFile(const std::string& drive) {
  std::string volume = drive, path;
  uint32_t number = 0;
  if (!splitShadowCopySuffix(drive, volume, number)) volume = drive;
  return splitPartitionSuffix(volume, path, number) ? path : volume;
}

}  // namespace zv
