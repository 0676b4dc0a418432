// The boot sector and the geometry derived from it: parseBootSector over the
// input, then a volume opened over the input bytes (the geometry step reads $MFT's
// first record through the boot sector's figures).
#include <memory>

#include "fuzz_support.h"
#include "volume/boot_sector.h"
#include "volume/volume_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::quietOnce();
  std::vector<std::byte> bytes = zvfuzz::copyOf(data, size);
  zv::BootSector boot;
  std::string reason;
  (void)zv::looksLikeNtfsBootSector(zv::ntfs::Bytes(bytes.data(), bytes.size()));
  (void)zv::parseBootSector(zv::ntfs::Bytes(bytes.data(), bytes.size()), boot, reason);

  kv::OsError error;
  std::unique_ptr<zv::Volume> volume = zv::openVolumeOn(zv::memorySource(std::move(bytes)), error);
  if (volume) {
    zv::NtfsVolumeData geometry{};
    if (volume->getVolumeData(geometry, error) && geometry.BytesPerFileRecordSegment <= 65536) {
      std::vector<std::byte> buffer(zv::recordBufferSize(geometry.BytesPerFileRecordSegment));
      (void)volume->fetchFileRecord(0, buffer, error);
    }
  }
  return 0;
}
