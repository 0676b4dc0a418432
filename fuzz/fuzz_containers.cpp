// Disk image containers (E01, VHD, VHDX, VMDK, QCOW): the input as the content of
// an image file, opened as Zorvik opens an image (its header checks, then the
// format's library), and the disk inside read where the volume code reads first:
// the partition table, the start and end, and a spread of offsets.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "volume/partitions.h"
#include "volume/volume_access.h"

// libewf leaks a chunk buffer on some error paths of a damaged file (32 KiB for
// each failed read; the library is not ours to mend): leaks whose stack is
// inside a container library are not reported, every other leak is.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libewf.so\nleak:libvhdi.so\nleak:libvmdk.so\nleak:libqcow.so\nleak:libbfio.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::quietOnce();
  // The libraries open files by name: the input lives in a memory file that
  // /proc/self/fd names.
  const int fd = ::memfd_create("container", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      ::close(fd);
      return 0;
    }
    done += size_t(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  kv::OsError error;
  if (const std::unique_ptr<zv::ByteSource> disk = zv::openFileSource(path, error)) {
    (void)zv::readPartitionTable(*disk);
    const uint64_t total = disk->size();
    std::vector<std::byte> buffer(65536);
    const uint64_t offsets[] = {0, total / 3, total / 2, total - std::min<uint64_t>(total, 65536)};
    for (uint64_t at : offsets) {
      const size_t n = size_t(std::min<uint64_t>(buffer.size(), total - std::min(at, total)));
      (void)disk->readAt(at, buffer.data(), n, error);
    }
    // A read past the end must fail, whatever the container claims.
    if (disk->readAt(total, buffer.data(), 1, error)) __builtin_trap();
  }
  ::close(fd);
  return 0;
}
