// The rows of the file list as text: every column exactly as its cell text
// read, header texts first. One row is always one line, and a name or extension
// field reads back as exactly the catalogue's text:
// - TSV and CSV escape with a backslash: \\ for a backslash of a name, \t, \n, \r,
//   \xHH for the other C0 and C1 controls and DEL, \uHHHH for U+2028, U+2029, the
//   bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A..U+202E,
//   U+2066..U+2069) and an unpaired surrogate. In the directory column a backslash
//   separates the folders and is written as it is.
// - CSV writes an apostrophe before a field that starts with '=', '+', '-' or '@'
//   (after any apostrophes of its own), so that a spreadsheet does not run it.
// - JSON escapes as JSON does, and the characters above as \uHHHH (an unpaired
//   surrogate too, which a JSON reader gives back as that unit).
// Text is UTF-8.
#pragma once
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/store.h"
#include "filelist/list_rows.h"

namespace zv {

enum class ExportFormat {
  Tsv,   // tab-separated, LF
  Csv,   // RFC 4180: fields with a comma or a double quote quoted, CRLF
  Json,  // an array with one object per row (keys: the header texts), one row a line;
         // the number columns (MFT#, vol#, the four sizes, 親MFT#) as numbers, null when empty
};

// Appends one field to out in the format's escaping (CSV: quoted when needed).
// path: the text is a directory path (its backslashes separate the folders).
void appendField(std::string& out, std::u16string_view text, ExportFormat format, bool path = false);
// Same for a UTF-8 text (the header texts).
void appendField(std::string& out, std::string_view utf8, ExportFormat format);

// Writes the header and every one of rows; false when writing failed. When stop
// (if given) becomes true the rows end at a row boundary, JSON's array is closed,
// what was written is flushed and *stopped is set.
bool writeListRows(std::FILE* out, ExportFormat format, const std::vector<ListRow>& rows, const VolumeInfo* slots,
                   const std::atomic<bool>* stop = nullptr, bool* stopped = nullptr);

}  // namespace zv
