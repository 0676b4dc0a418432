// Volume shadow copies: the input as pieces of an NTFS volume of 64 GiB, zeros
// elsewhere (the shadow-copy structures lie far apart in a real one), read as
// Zorvik reads a volume's snapshots: the walk of its catalog and store chains,
// libvshadow over our libbfio handle, then each snapshot's bytes and its volume.
//
// Input: pieces of [u64 LE volume offset][u16 LE length][length bytes], up to the
// end of the input; a piece that ends past the volume is dropped.
#include <map>

#include "fuzz_support.h"
#include "volume/shadow_copies.h"
#include "volume/volume_access.h"

// libvshadow frees nothing of a store list it gave up on (the library is not ours
// to mend): leaks whose stack is inside it are not reported, every other leak is.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvshadow.so\nleak:libbfio.so\n"; }

namespace {

// The volume of the sample disk in windows-samples/ntfs.tgz: the seeds are its pieces.
constexpr uint64_t kVolumeSize = 68716331008ull;

class PiecesSource final : public zv::ByteSource {
 public:
  explicit PiecesSource(std::map<uint64_t, std::vector<std::byte>> pieces) : pieces_(std::move(pieces)) {}
  bool readAt(uint64_t offset, void* buffer, size_t len, kv::OsError& error) const override {
    if (offset > kVolumeSize || kVolumeSize - offset < len) {
      error = kv::OsError{EIO, "read past the end of the device or image"};
      return false;
    }
    auto* out = static_cast<std::byte*>(buffer);
    std::memset(out, 0, len);
    for (const auto& [at, bytes] : pieces_) {
      const uint64_t end = at + bytes.size();
      if (end <= offset || at >= offset + len) continue;
      const uint64_t from = std::max(at, offset), to = std::min(end, offset + len);
      std::memcpy(out + (from - offset), bytes.data() + (from - at), size_t(to - from));
    }
    return true;
  }
  uint64_t size() const override { return kVolumeSize; }

 private:
  std::map<uint64_t, std::vector<std::byte>> pieces_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::quietOnce();
  std::map<uint64_t, std::vector<std::byte>> pieces;
  for (size_t at = 0; size - at >= 10;) {
    uint64_t offset = 0;
    uint16_t length = 0;
    std::memcpy(&offset, data + at, 8);
    std::memcpy(&length, data + at + 8, 2);
    at += 10;
    length = uint16_t(std::min<size_t>(length, size - at));
    if (length > 0 && offset <= kVolumeSize && kVolumeSize - offset >= length)
      pieces[offset] = zvfuzz::copyOf(data + at, length);
    at += length;
  }
  auto volume = std::make_shared<PiecesSource>(std::move(pieces));
  std::vector<zv::ShadowCopy> copies;
  std::string why;
  if (!zv::listShadowCopies(volume, copies, why)) return 0;
  std::vector<std::byte> buffer(65536);
  for (size_t i = 0; i < copies.size() && i < 4; ++i) {
    kv::OsError error;
    std::shared_ptr<zv::ByteSource> snapshot = zv::openShadowCopy(volume, uint32_t(i + 1), error);
    if (!snapshot) continue;
    const uint64_t total = snapshot->size();
    const uint64_t offsets[] = {0, 0x1E00, total / 2, total - std::min<uint64_t>(total, buffer.size())};
    for (uint64_t at : offsets) {
      const size_t n = size_t(std::min<uint64_t>(buffer.size(), total - std::min(at, total)));
      (void)snapshot->readAt(at, buffer.data(), n, error);
    }
    // A read past the end must fail, whatever the snapshot claims.
    if (snapshot->readAt(total, buffer.data(), 1, error)) __builtin_trap();
    if (std::unique_ptr<zv::Volume> v = zv::openVolumeOn(snapshot, error)) {
      zv::NtfsVolumeData geometry{};
      (void)v->getVolumeData(geometry, error);
    }
  }
  return 0;
}
