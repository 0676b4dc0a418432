// Which rule each comparison of texts uses when case does not count, and why.
// None of them depends on the process locale: a list sorts and a search finds
// the same on every machine, whatever LANG says.
//
// - Search (the name and directory texts, the query words), `--in-dir`, and the
//   grouping of the extension usage: the volume's folding, as NTFS itself
//   compares names. Every UTF-16 unit is replaced by its entry in the upcase
//   table NTFS volumes carry in $UpCase ('é' finds 'É', 'ω' finds 'Ω'); the search
//   also folds width. See filelist/fold.h (upcaseUnit, containsFolded). The
//   extension usage then writes ASCII letters in lower case.
// - The file list's sorts by name, directory and extension, and the tie of the
//   note marks ("M" and "m"): compareNameOrder below, an ordinal rule. ASCII
//   letters count as their upper case; every other unit counts as its value, so
//   'É' (U+00C9) sorts before 'à' (U+00E0) and after 'z'. It is a total order over
//   code units that the name sort's keys encode byte for byte (one byte for an
//   ASCII unit), and it is transitive, which a comparison of whole names under
//   two rules is not. Ranks and keys made on one thread hold on every other.
// - The drive list's text columns: compareAsciiNoCase below, over the UTF-8
//   texts, with ASCII letters as their lower case (so '_' sorts before 'a', as
//   _wcsicmp orders); other bytes by value. Device names
//   themselves sort case-sensitively, numbers by value (drives/enumerate.cpp).
// - Words on the command line and in the option file (column names for `--sort`,
//   switch letters): equalsAsciiNoCase and upperAscii below; only ASCII letters
//   fold (toupper would fold 'i' to 0xDD under a Turkish single-byte locale).
#pragma once
#include <string_view>

namespace kv {

// ASCII letters compared without case (as upper case); a non-ASCII unit sorts
// after any ASCII one. equal is set when both texts are the same under that
// rule; when both hold different non-ASCII units at the first difference the
// result is 0 with equal clear (undecided). Null counts as "".
int compareNameAscii(const char16_t* a, const char16_t* b, bool& equal);

// The order of the file list's text sorts: compareNameAscii, and where that is
// undecided the first pair of differing (non-ASCII) units by value; 0 for texts
// equal under compareNameAscii. Null counts as "".
int compareNameOrder(const char16_t* a, const char16_t* b);

// -1, 0 or 1: bytes compared with ASCII letters as lower case, then length.
int compareAsciiNoCase(std::string_view a, std::string_view b);

// c in upper case when it is an ASCII letter, else c.
inline char upperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 0x20) : c; }

// Whether a and b are the same text when ASCII letters are folded.
bool equalsAsciiNoCase(std::string_view a, std::string_view b);

}  // namespace kv
