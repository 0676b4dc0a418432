// The oracle for shadow copies, independent of zorvik's own reading: libvshadow
// linked directly in a process of its own, over libbfio's own file-range handle,
// writes one snapshot out as a sparse image that sleuthkit can list.
//
//   zv_vss_store_image IMAGE OFFSET SIZE K OUT
//
// IMAGE holds the NTFS volume at byte OFFSET (SIZE bytes); K is the snapshot (1 =
// oldest). Only what can differ from a hole is read through the library: the
// data extents of IMAGE inside the volume, and every block that snapshot K or a
// newer one keeps (an older snapshot reads on through the newer ones). The rest
// of the volume is a hole in IMAGE and reads as zeros through any snapshot.
#include <fcntl.h>
#include <libbfio.h>
#include <libvshadow.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

int fail(const char* what, libvshadow_error_t* e = nullptr) {
  std::fprintf(stderr, "zv_vss_store_image: %s\n", what);
  if (e) libvshadow_error_backtrace_fprint(e, stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return fail("usage: zv_vss_store_image IMAGE OFFSET SIZE K OUT");
  const std::string image = argv[1];
  const off64_t offset = std::strtoll(argv[2], nullptr, 10);
  const off64_t size = std::strtoll(argv[3], nullptr, 10);
  const int k = std::atoi(argv[4]);
  libbfio_handle_t* range = nullptr;
  libbfio_error_t* b = nullptr;
  if (libbfio_file_range_initialize(&range, &b) != 1 ||
      libbfio_file_range_set_name(range, image.c_str(), image.size(), &b) != 1 ||
      libbfio_file_range_set(range, offset, 0, &b) != 1)  // to the end of the file, as vshadowmount -o does
    return fail("libbfio range");
  libvshadow_volume_t* volume = nullptr;
  libvshadow_error_t* e = nullptr;
  if (libvshadow_volume_initialize(&volume, &e) != 1 ||
      libvshadow_volume_open_file_io_handle(volume, range, LIBVSHADOW_OPEN_READ, &e) != 1)
    return fail("open", e);
  int stores = 0;
  if (libvshadow_volume_get_number_of_stores(volume, &stores, &e) != 1 || k < 1 || k > stores)
    return fail("no such snapshot", e);

  // The ranges to copy: the image's data extents inside the volume, and the blocks
  // of snapshots k..N.
  std::vector<std::pair<off64_t, off64_t>> ranges;
  const int in = ::open(image.c_str(), O_RDONLY);
  if (in < 0) return fail("open image");
  for (off64_t at = offset; at < offset + size;) {
    const off64_t data = ::lseek64(in, at, SEEK_DATA);
    if (data < 0 || data >= offset + size) break;
    const off64_t hole = std::min<off64_t>(::lseek64(in, data, SEEK_HOLE), offset + size);
    ranges.emplace_back(data - offset, hole - data);
    at = hole;
  }
  ::close(in);
  for (int s = k - 1; s < stores; ++s) {
    libvshadow_store_t* store = nullptr;
    int blocks = 0;
    if (libvshadow_volume_get_store(volume, s, &store, &e) != 1 ||
        libvshadow_store_get_number_of_blocks(store, &blocks, &e) != 1)
      return fail("store blocks", e);
    for (int i = 0; i < blocks; ++i) {
      libvshadow_block_t* block = nullptr;
      off64_t original = 0;
      if (libvshadow_store_get_block_by_index(store, i, &block, &e) != 1 ||
          libvshadow_block_get_original_offset(block, &original, &e) != 1)
        return fail("block", e);
      ranges.emplace_back(original, 0x4000);
      libvshadow_block_free(&block, nullptr);
    }
    libvshadow_store_free(&store, nullptr);
  }

  libvshadow_store_t* store = nullptr;
  size64_t storeSize = 0;
  if (libvshadow_volume_get_store(volume, k - 1, &store, &e) != 1 ||
      libvshadow_store_get_size(store, &storeSize, &e) != 1)
    return fail("store", e);
  const int out = ::open(argv[5], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || ::ftruncate(out, off_t(storeSize)) != 0) return fail("create output");
  std::vector<char> buffer(1 << 20);
  for (auto [at, length] : ranges) {
    length = std::min<off64_t>(length, off64_t(storeSize) - std::min<off64_t>(at, off64_t(storeSize)));
    while (length > 0) {
      const size_t n = size_t(std::min<off64_t>(length, off64_t(buffer.size())));
      if (libvshadow_store_read_buffer_at_offset(store, buffer.data(), n, at, &e) != ssize_t(n))
        return fail(("read of " + std::to_string(n) + " bytes at " + std::to_string(at)).c_str(), e);
      if (::pwrite(out, buffer.data(), n, at) != ssize_t(n)) return fail("write");
      at += off64_t(n);
      length -= off64_t(n);
    }
  }
  ::close(out);
  libvshadow_store_free(&store, nullptr);
  libvshadow_volume_close(volume, nullptr);
  libvshadow_volume_free(&volume, nullptr);
  libbfio_handle_free(&range, nullptr);
  return 0;
}
