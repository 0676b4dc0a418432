// The space by file type: per extension (as the extension column has it, folded
// to one case) the number of files among the rows and their total file size and
// allocated size. Directories, hard links and streams are not files of their own.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/store.h"
#include "filelist/list_export.h"
#include "filelist/list_rows.h"

namespace zv {

struct ExtUsage {
  std::u16string ext;  // folded: ASCII letters in lower case, others as NTFS upcases them; "" for none
  uint64_t files = 0;
  uint64_t size = 0;       // bytes of data
  uint64_t allocated = 0;  // bytes of the clusters
};

// The headers of the table, in order.
inline constexpr const char* kExtUsageHeaders[4] = {"拡張子", "ファイル数", "ファイルサイズ", "サイズ(クラスタ)"};

// The table of rows: largest file size first, then by extension. Sums saturate.
std::vector<ExtUsage> extUsage(const std::vector<ListRow>& rows, const VolumeInfo* slots);

// Orders table by column (0..3; numbers largest first unless ascending, the
// extension A..Z unless descending); ties by extension.
void sortExtUsage(std::vector<ExtUsage>& table, int column, bool descending);

// Writes the header and the table as TSV, CSV or JSON (numbers as numbers);
// false when writing failed.
bool writeExtUsage(std::FILE* out, ExportFormat format, const std::vector<ExtUsage>& table);

}  // namespace zv
