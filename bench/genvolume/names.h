// Deterministic file and directory names: mostly English words, with Japanese,
// accented Latin, Cyrillic, Greek, Hangul and one astral character mixed in.
// Every name carries a number that is unique in its directory ("_<index>" for
// a child, "~<record>" for a hard link), so names never collide, not even
// case-insensitively.
#pragma once
#include <cstdint>
#include <string>

namespace zv::genvolume {

// h: a per-record hash that picks the words; index: the child's position.
// A long name (hash-chosen by the caller) is 200 to 255 characters.
std::u16string childName(uint64_t h, uint32_t index, bool isDir, bool longName);
std::u16string linkName(uint64_t h, uint32_t record);

}  // namespace zv::genvolume
