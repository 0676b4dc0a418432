#include "kvlib/arena.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

bool aligned8(const void* p) { return reinterpret_cast<uintptr_t>(p) % 8 == 0; }

TEST(Arena, AlignedCopiesThatStayPut) {
  kv::allocfixeddata arena(256);
  std::vector<std::pair<const std::byte*, size_t>> copies;
  for (size_t n : {1, 3, 8, 13, 0, 64, 7}) {
    std::vector<std::byte> src(n);
    for (size_t i = 0; i < n; ++i) src[i] = std::byte(n + i);
    auto* p = static_cast<const std::byte*>(arena.allocFixedData(src.data(), n));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned8(p)) << n;
    copies.emplace_back(p, n);
  }
  for (int i = 0; i < 100; ++i) arena.allocRaw(40);  // forces further blocks
  for (auto [p, n] : copies)
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], std::byte(n + i));
  EXPECT_EQ(arena.bytesUsed(), 96u + 4000u);
}

TEST(Arena, Strings) {
  kv::allocfixeddata arena;
  const char16_t* a = arena.allocFixedString(u"$MFT");
  const char16_t* e = arena.allocFixedString(u"");
  const std::u16string_view withZero(u"a\0b", 3);
  const char16_t* z = arena.allocFixedString(withZero);
  EXPECT_EQ(std::u16string_view(a), u"$MFT");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[0], u'\0');
  EXPECT_EQ(std::u16string_view(z, 4), std::u16string_view(u"a\0b\0", 4));
  // Strings are packed one after the other; data that follows is 8-byte aligned again.
  EXPECT_EQ(e, a + 5);
  EXPECT_EQ(z, e + 1);
  const void* d = arena.allocRaw(8);
  EXPECT_TRUE(aligned8(d));
  EXPECT_GE(static_cast<const std::byte*>(d), reinterpret_cast<const std::byte*>(z + 4));
  EXPECT_EQ(arena.bytesUsed(), 10u + 2u + 8u + 8u);
}

TEST(Arena, OversizeGetsItsOwnBlockAndGrowthIsBounded) {
  kv::allocfixeddata arena(1024);
  void* small = arena.allocRaw(16);
  void* big = arena.allocRaw(5000);
  void* after = arena.allocRaw(16);
  ASSERT_TRUE(small && big && after);
  // The big block did not end the current block: the next small request follows on.
  EXPECT_EQ(static_cast<std::byte*>(after), static_cast<std::byte*>(small) + 16);
  EXPECT_EQ(arena.bytesReserved(), 1024u + 5000u + 0u);  // 5000 is already a multiple of 8

  // Requests that never fit a block's remainder well must not waste without bound.
  kv::allocfixeddata mixed(1024);
  for (int i = 0; i < 2000; ++i) mixed.allocRaw(i % 2 ? 600 : 300);
  EXPECT_LE(mixed.bytesReserved(), mixed.bytesUsed() * 4 / 3 + 1024);
}

// A worker's arena handed over keeps what it holds, and the unused end of its
// last block (made ready with the block) no longer counts in memory.
TEST(Arena, AdoptKeepsTheDataAndLetsTheUnusedEndGo) {
  kv::allocfixeddata main, worker;
  const char16_t* name = worker.allocFixedString(u"kept");
  ASSERT_NE(name, nullptr);
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  main.adopt(worker);
  EXPECT_EQ(std::u16string_view(name), u"kept");
  EXPECT_EQ(main.bytesUsed(), 10u);
  EXPECT_EQ(worker.bytesReserved(), 0u);
  EXPECT_LE(main.bytesResident(), page);
  // The adopting arena goes on filling blocks of its own.
  EXPECT_NE(main.allocRaw(64), nullptr);
}

TEST(Arena, ZeroSizeAndOverflow) {
  kv::allocfixeddata arena;
  EXPECT_NE(arena.allocRaw(0), nullptr);
  EXPECT_NE(arena.allocFixedData(nullptr, 0), nullptr);
  EXPECT_EQ(arena.bytesReserved(), 0u);
  EXPECT_EQ(arena.allocRaw(SIZE_MAX - 3), nullptr);
}

}  // namespace
