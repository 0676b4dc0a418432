// Case folding of the file list's search, as NTFS folds names: every UTF-16 code
// unit is replaced by its entry in the upcase table that NTFS volumes carry in
// $UpCase (record 10). Windows XP, Windows 10 and mkntfs write the same table, so
// it is compiled in rather than read from each volume. Code units outside its
// letter pairs (digits, CJK, surrogates) stay as they are: like NTFS, characters
// outside the BMP are not folded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// The upcase of one code unit ('a' -> 'A', U+FF41 -> U+FF21, 'ω' -> 'Ω', 'я' -> 'Я').
char16_t upcaseUnit(char16_t c);

// Bytes of the folded form of one code unit (1 to 3).
inline size_t foldedUnitBytes(char16_t folded) { return folded < 0x80 ? 1 : folded < 0x800 ? 2 : 3; }

// Appends the folded text of s: each code unit upcased and encoded on its own
// (UTF-8 form of its value; a surrogate unit is encoded alone in 3 bytes). The
// encoding is one-to-one per unit and self-synchronising, so one folded text
// contains another as bytes exactly when the upcased code units contain them.
void appendFolded(std::string& out, std::u16string_view s);
// Same, writing into out (room for foldedBytes(s)); returns the end.
char* writeFolded(char* out, std::u16string_view s);
size_t foldedBytes(std::u16string_view s);
// The same for a zero-terminated text (null: empty), in one pass with a fast path
// for ASCII, which most names are.
char* writeFolded(char* out, const char16_t* s);
size_t foldedBytes(const char16_t* s);
std::string foldedText(std::u16string_view s);

// The search's exact rule for one text: true when needle occurs in haystack after
// both were upcased. A null haystack contains nothing; an empty needle is found.
bool containsFolded(const char16_t* haystack, std::u16string_view needle);

}  // namespace zv
