// Case and width folding of the file list's search. Case as NTFS folds names:
// every UTF-16 code unit is replaced by its entry in the upcase table that NTFS
// volumes carry in $UpCase (record 10). Windows XP, Windows 10 and mkntfs write
// the same table, so it is compiled in rather than read from each volume. Code
// units outside its letter pairs (digits, CJK, surrogates) stay as they are: like
// NTFS, characters outside the BMP are not folded. Width before case: full-width
// ASCII folds to ASCII (U+FF21 'Ａ' -> 'A'), half-width kana and signs to their
// full-width forms (U+FF76 'ｶ' -> 'カ'), U+3000 to a space, and a combining voiced
// or semi-voiced mark (U+3099, U+309A, or half-width U+FF9E, U+FF9F) after a kana
// that takes it folds into one character with it ('ｶﾞ' -> 'ガ'), as Unicode's
// compatibility composition does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// The upcase of one code unit ('a' -> 'A', U+FF41 -> U+FF21, 'ω' -> 'Ω', 'я' -> 'Я').
char16_t upcaseUnit(char16_t c);
// The search's folding of one code unit alone (width, then upcase: U+FF41 -> 'A').
char16_t searchFoldUnit(char16_t c);

// Bytes of the folded form of one code unit (1 to 3).
inline size_t foldedUnitBytes(char16_t folded) { return folded < 0x80 ? 1 : folded < 0x800 ? 2 : 3; }

// Appends the folded text of s: each code unit folded and encoded on its own
// (UTF-8 form of its value; a surrogate unit is encoded alone in 3 bytes). The
// encoding is self-synchronising, so one folded text contains another as bytes
// exactly when the folded code units contain them.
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
// both were folded. A null haystack contains nothing; an empty needle is found.
bool containsFolded(const char16_t* haystack, std::u16string_view needle);

}  // namespace zv
