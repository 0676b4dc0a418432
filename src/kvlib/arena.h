// The per-volume arena: strings and byte blocks copied into large blocks and freed
// all at once. Nothing in it is freed one by one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kv {

class allocfixeddata {
 public:
  static constexpr size_t kDefaultBlockSize = size_t(2) << 20;  // 2 MiB, one huge page
  explicit allocfixeddata(size_t blockSize = kDefaultBlockSize);
  ~allocfixeddata();
  allocfixeddata(const allocfixeddata&) = delete;
  allocfixeddata& operator=(const allocfixeddata&) = delete;

  // Every allocation gives null when memory runs out (the request is not counted).
  // Copies s and a terminating zero; the copy lives until the arena dies.
  const char16_t* allocFixedString(std::u16string_view s);
  // Copies size bytes (8-byte aligned). A request larger than a block gets a block
  // of its own. size 0 gives a valid, non-null pointer that must not be written.
  void* allocFixedData(const void* data, size_t size);
  // Uninitialised room for units UTF-16 units and a zero, placed as
  // allocFixedString places its copies (for text copied in by the caller).
  char16_t* allocStringRoom(size_t units);
  // Uninitialised room of size bytes, 8-byte aligned.
  void* allocRaw(size_t size) { return allocAligned(size, 8); }

  // Takes over every block of other, which is left empty: what was allocated there
  // now lives as long as this arena. Lets threads fill arenas of their own and the
  // results end up owned by one.
  void adopt(allocfixeddata& other);

  size_t bytesReserved() const { return reserved_; }  // sum of block sizes
  size_t bytesUsed() const { return used_; }          // sum of requests
  // Bytes of the blocks in memory (pages touched), for the benchmarks.
  size_t bytesResident() const;

 private:
  // Room of size bytes at an alignment of 2 or 8. Strings take 2: packed one after
  // the other instead of each rounded up to 8 bytes (3 bytes less per string on
  // average, 3 MB at a million names).
  void* allocAligned(size_t size, size_t align);

  size_t blockSize_;
  // Blocks are mapped straight from the kernel: a thread's heap would grow them
  // page by page (one mprotect call each) and keep them after the arena dies.
  struct Block {
    std::byte* data;
    size_t size;
  };
  std::vector<Block> blocks_;
  std::byte* cur_ = nullptr;
  size_t left_ = 0;
  size_t reserved_ = 0;
  size_t used_ = 0;
};

}  // namespace kv
