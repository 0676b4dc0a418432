// The volume's $UpCase table and the file-name collation built on it: names in
// a $I30 index are ordered by their upcased UTF-16 code units, a shorter name
// first when one is a prefix of the other.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::genvolume {

// 65536 entries, built once from the C library's towupper in the C.UTF-8 locale
// (surrogates and characters whose capital lies outside the BMP map to themselves).
const std::array<char16_t, 65536>& upcaseTable();

std::u16string upcased(std::u16string_view name);
// <0, 0 or >0 on already upcased names.
int collateUpcased(std::u16string_view a, std::u16string_view b);

}  // namespace zv::genvolume
