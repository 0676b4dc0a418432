// The rows of the file list as text: the 13 columns exactly as their cell texts
// read, header texts first. One row is always one line: control characters in a
// name are escaped (TSV and CSV: \t, \n, \r, other C0 and C1 controls and DEL as
// \xHH, U+2028 and U+2029 as \u2028 and \u2029; a backslash itself is written as
// it is, since it separates the folders of every path). Text is UTF-8; an unpaired
// surrogate becomes U+FFFD.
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
void appendField(std::string& out, std::u16string_view text, ExportFormat format);
// Same for a UTF-8 text (the header texts).
void appendField(std::string& out, std::string_view utf8, ExportFormat format);

// Writes the header and every one of rows; false when writing failed. When stop
// (if given) becomes true the rows end at a row boundary, JSON's array is closed,
// what was written is flushed and *stopped is set.
bool writeListRows(std::FILE* out, ExportFormat format, const std::vector<ListRow>& rows, const VolumeInfo* slots,
                   const std::atomic<bool>* stop = nullptr, bool* stopped = nullptr);

}  // namespace zv
