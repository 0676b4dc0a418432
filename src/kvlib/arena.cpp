#include "kvlib/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

namespace kv {

namespace {

constexpr size_t kAlign = 8;
constexpr size_t kMinBlockSize = 64;
// Blocks of a multiple of this size are made of huge pages where the system
// offers them: the kernel makes and frees a 2 MiB page several times faster
// than the 512 small pages it replaces.
constexpr size_t kHugePage = size_t(2) << 20;

// Room for size bytes rounded up to the alignment; 0 when the rounding overflows.
size_t roundUp(size_t size) {
  if (size > SIZE_MAX - (kAlign - 1)) return 0;
  return (size + kAlign - 1) & ~(kAlign - 1);
}

alignas(kAlign) std::byte emptyRequest[kAlign];

}  // namespace

allocfixeddata::allocfixeddata(size_t blockSize)
    : blockSize_(roundUp(blockSize < kMinBlockSize ? kMinBlockSize : blockSize)) {
  if (blockSize_ == 0) blockSize_ = kDefaultBlockSize;
}

allocfixeddata::~allocfixeddata() {
  for (const Block& b : blocks_) ::munmap(b.data, b.size);
}

void* allocfixeddata::allocAligned(size_t size, size_t align) {
  if (size == 0) return emptyRequest;
  if (size > SIZE_MAX - kAlign) return nullptr;
  // Padding that brings the current position to the alignment (blocks start aligned).
  const size_t pad = size_t(-reinterpret_cast<uintptr_t>(cur_)) & (align - 1);
  if (size + pad > left_) {
    // A request larger than a block, or a large one that does not fit while much of
    // the current block is still free, gets a block of its own and the current block
    // stays in use. Otherwise a fresh block replaces the current one, which then
    // wastes less than a quarter of a block: the arena never holds much more than
    // what was asked of it.
    const size_t room = roundUp(size);
    const bool ownBlock = room > blockSize_ || (room > blockSize_ / 4 && left_ >= blockSize_ / 4);
    const size_t n = ownBlock ? room : blockSize_;
    void* mapped = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    // The block's pages are made at once rather than by a fault on each page as it
    // fills: a block is filled to within a quarter, and a load fills thousands.
    if (n % kHugePage == 0 && ::madvise(mapped, n, MADV_HUGEPAGE) == 0) {
      // One write per huge page makes it: unlike MADV_POPULATE_WRITE, a fault does
      // not hold the process's address-space lock, which every thread that maps
      // memory (a new thread's stack, another arena's block) then waits for.
      for (size_t at = 0; at < n; at += kHugePage) static_cast<volatile std::byte*>(mapped)[at] = std::byte{0};
    } else {
      (void)::madvise(mapped, n, MADV_POPULATE_WRITE);
    }
    std::byte* p = static_cast<std::byte*>(mapped);
    try {
      blocks_.push_back(Block{p, n});
    } catch (const std::bad_alloc&) {
      ::munmap(mapped, n);
      return nullptr;
    }
    reserved_ += n;
    used_ += size;
    if (ownBlock) return p;
    cur_ = p + size;
    left_ = n - size;
    return p;
  }
  std::byte* p = cur_ + pad;
  cur_ = p + size;
  left_ -= pad + size;
  used_ += size;
  return p;
}

size_t allocfixeddata::bytesResident() const {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  size_t resident = 0;
  std::vector<unsigned char> in;
  for (const Block& b : blocks_) {
    const size_t pages = (b.size + page - 1) / page;
    in.assign(pages, 0);
    if (::mincore(b.data, b.size, in.data()) != 0) continue;
    for (unsigned char c : in) resident += (c & 1) ? page : 0;
  }
  return resident;
}

void allocfixeddata::adopt(allocfixeddata& other) {
  if (&other == this) return;
  // The unused end of other's current block is never written now: its pages
  // (made ready with the block) go back to the kernel.
  if (other.cur_ && other.left_) {
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(other.cur_) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(other.cur_) + other.left_) & ~(page - 1);
    if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }
  blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
  reserved_ += other.reserved_;
  used_ += other.used_;
  other.blocks_.clear();
  other.cur_ = nullptr;
  other.left_ = 0;
  other.reserved_ = 0;
  other.used_ = 0;
}

void* allocfixeddata::allocFixedData(const void* data, size_t size) {
  void* p = allocRaw(size);
  if (p && size) std::memcpy(p, data, size);
  return p;
}

char16_t* allocfixeddata::allocStringRoom(size_t units) {
  if (units > (SIZE_MAX / sizeof(char16_t)) - 1) return nullptr;
  return static_cast<char16_t*>(allocAligned((units + 1) * sizeof(char16_t), alignof(char16_t)));
}

const char16_t* allocfixeddata::allocFixedString(std::u16string_view s) {
  char16_t* p = allocStringRoom(s.size());
  if (!p) return nullptr;
  if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
  p[s.size()] = u'\0';
  return p;
}

}  // namespace kv
