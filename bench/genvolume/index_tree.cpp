#include "genvolume/index_tree.h"

#include <cstring>

#include "genvolume/ntfs_write.h"

namespace zv::genvolume {

namespace {
constexpr uint32_t kEntryHeader = 16;
constexpr uint16_t kEntryNode = 0x01;  // a child VCN ends the entry
constexpr uint16_t kEntryEnd = 0x02;
constexpr uint32_t kBlockEntriesOffset = 0x40;  // INDX header 0x18 + node header 0x10 + USA, 8-aligned
constexpr uint32_t kBlockCapacity = kIndexBlockSize - kBlockEntriesOffset;
constexpr uint32_t kMaxEntry = align8(kEntryHeader + 66 + 2 * 255) + 8;
// Blocks are filled to this many bytes of entries, so that the last entry of a
// level always still fits in the block before it (see pack below).
constexpr uint32_t kBlockTarget = kBlockCapacity - kMaxEntry - (kEntryHeader + 8);

struct Item {
  uint32_t key;
  int64_t child;  // VCN of the subtree of keys just below this one, -1 in a leaf
};
struct Level {
  std::vector<Item> items;
  int64_t lastChild = -1;  // the end entry's subtree
};

uint32_t entrySize(const IndexKey& k, bool node) {
  return align8(kEntryHeader + static_cast<uint32_t>(k.value.size())) + (node ? 8 : 0);
}
uint32_t endSize(bool node) { return kEntryHeader + (node ? 8 : 0); }

uint32_t levelBytes(std::span<const IndexKey> keys, const Level& l) {
  const bool node = l.lastChild >= 0;
  uint32_t n = endSize(node);
  for (const Item& it : l.items) n += entrySize(keys[it.key], node);
  return n;
}

// Writes the entries of a node; returns the bytes written.
uint32_t writeEntries(std::byte* p, std::span<const IndexKey> keys, std::span<const Item> items, int64_t lastChild) {
  const bool node = lastChild >= 0;
  std::byte* q = p;
  for (const Item& it : items) {
    const IndexKey& k = keys[it.key];
    const uint32_t len = entrySize(k, node);
    std::memset(q, 0, len);
    putLe<uint64_t>(q, k.fileRef);
    putLe<uint16_t>(q + 8, static_cast<uint16_t>(len));
    putLe<uint16_t>(q + 10, static_cast<uint16_t>(k.value.size()));
    putLe<uint16_t>(q + 12, node ? kEntryNode : 0);
    std::memcpy(q + kEntryHeader, k.value.data(), k.value.size());
    if (node) putLe<uint64_t>(q + len - 8, static_cast<uint64_t>(it.child));
    q += len;
  }
  const uint32_t len = endSize(node);
  std::memset(q, 0, len);
  putLe<uint16_t>(q + 8, static_cast<uint16_t>(len));
  putLe<uint16_t>(q + 12, static_cast<uint16_t>(kEntryEnd | (node ? kEntryNode : 0)));
  if (node) putLe<uint64_t>(q + 16, static_cast<uint64_t>(lastChild));
  return static_cast<uint32_t>(q + len - p);
}

// Index node header: entries offset, index length, allocated size, flags.
void writeNodeHeader(std::byte* h, uint32_t entriesOffset, uint32_t length, uint32_t allocated, bool node) {
  putLe<uint32_t>(h + 0, entriesOffset);
  putLe<uint32_t>(h + 4, length);
  putLe<uint32_t>(h + 8, allocated);
  putLe<uint8_t>(h + 12, node ? 1 : 0);
}

class Packer {
 public:
  Packer(std::span<const IndexKey> keys, BuiltIndex& out, bool write) : keys_(keys), out_(out), write_(write) {}

  // Splits one level into blocks: entries go into the current block up to the
  // fill target; the entry that would pass it moves up a level, taking the
  // block as its subtree and handing its own subtree to the block's end entry.
  Level pack(const Level& l) {
    Level up;
    std::vector<Item> cur;
    uint32_t bytes = 0;
    const bool node = l.lastChild >= 0;
    for (size_t i = 0; i < l.items.size(); ++i) {
      const Item& it = l.items[i];
      const uint32_t sz = entrySize(keys_[it.key], node);
      const bool last = i + 1 == l.items.size();
      if (!cur.empty() && bytes + sz > kBlockTarget && !last) {
        up.items.push_back({it.key, emit(cur, it.child)});
        cur.clear();
        bytes = 0;
        continue;
      }
      cur.push_back(it);
      bytes += sz;
    }
    up.lastChild = emit(cur, l.lastChild);
    return up;
  }

 private:
  int64_t emit(std::span<const Item> items, int64_t lastChild) {
    const int64_t vcn = out_.blockCount++;  // one cluster per block
    if (!write_) return vcn;
    out_.blocks.resize(size_t{out_.blockCount} * kIndexBlockSize);
    std::byte* b = out_.blocks.data() + static_cast<size_t>(vcn) * kIndexBlockSize;
    std::memset(b, 0, kIndexBlockSize);
    std::memcpy(b, "INDX", 4);
    putLe<uint16_t>(b + 4, 0x28);  // update sequence array
    putLe<uint16_t>(b + 6, static_cast<uint16_t>(1 + kIndexBlockSize / kSectorSize));
    putLe<uint64_t>(b + 0x10, static_cast<uint64_t>(vcn));
    const uint32_t n = writeEntries(b + kBlockEntriesOffset, keys_, items, lastChild);
    writeNodeHeader(b + 0x18, kBlockEntriesOffset - 0x18, kBlockEntriesOffset - 0x18 + n, kIndexBlockSize - 0x18,
                    lastChild >= 0);
    applyFixups(b, kIndexBlockSize, 0x28, 1);
    return vcn;
  }

  std::span<const IndexKey> keys_;
  BuiltIndex& out_;
  bool write_;
};

void writeRootHeader(std::byte* p, uint32_t type, uint32_t collation) {
  putLe<uint32_t>(p + 0, type);
  putLe<uint32_t>(p + 4, collation);
  putLe<uint32_t>(p + 8, kIndexBlockSize);
  putLe<uint8_t>(p + 12, static_cast<uint8_t>(kIndexBlockSize / kClusterSize));
}
}  // namespace

BuiltIndex buildIndex(std::span<const IndexKey> sortedKeys, uint32_t rootCapacity, bool writeBlocks) {
  BuiltIndex out;
  Level level;
  level.items.reserve(sortedKeys.size());
  for (uint32_t i = 0; i < sortedKeys.size(); ++i) level.items.push_back({i, -1});
  Packer packer(sortedKeys, out, writeBlocks);
  // Each pass at least halves the entries (a block holds several), so this ends.
  while (kIndexRootHeader + levelBytes(sortedKeys, level) > rootCapacity) {
    level = packer.pack(level);
    ++out.blockLevels;
  }
  out.large = out.blockCount > 0;
  const uint32_t n = levelBytes(sortedKeys, level);
  out.root.assign(kIndexRootHeader + n, std::byte{0});
  writeRootHeader(out.root.data(), 0x30, 1);
  writeEntries(out.root.data() + kIndexRootHeader, sortedKeys, level.items, level.lastChild);
  writeNodeHeader(out.root.data() + 16, 16, 16 + n, 16 + n, out.large);
  return out;
}

std::vector<std::byte> emptyViewIndexRoot(uint32_t collationRule) {
  std::vector<std::byte> v(kIndexRootHeader + endSize(false), std::byte{0});
  writeRootHeader(v.data(), 0, collationRule);
  writeEntries(v.data() + kIndexRootHeader, {}, {}, -1);
  writeNodeHeader(v.data() + 16, 16, 16 + endSize(false), 16 + endSize(false), false);
  return v;
}

}  // namespace zv::genvolume
