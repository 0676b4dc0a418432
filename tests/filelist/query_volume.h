// One small volume with known names, sizes and times for the search tests, made
// two ways: as a hand-filled catalogue (the filter and the window) and as an NTFS
// image (zorvik --list through the binary); and the table of queries with the
// rows each gives (file-name cells in scan order). Times are UTC: the tests run
// with TZ=UTC.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "list_support.h"
#include "ntfs/filetime.h"
#include "support/ntfs_image.h"
#include "support/record_builder.h"

namespace zvtest {

// FILETIME of a UTC civil time.
inline uint64_t utcFiletime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // days from civil (proleptic Gregorian)
  y -= mo <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  const int64_t unix = days * 86400 + h * 3600 + mi * 60 + s;
  return uint64_t(unix + zv::ntfs::kFiletimeEpochSeconds) * zv::ntfs::kFiletimeUnitsPerSecond;
}

struct QueryFile {
  uint32_t record;
  uint32_t parent;
  std::u16string name;
  bool dir = false;
  uint64_t size = 0;
  uint64_t time = 0;
  std::vector<std::pair<std::u16string, uint64_t>> streams{};  // name, size
  std::vector<std::pair<std::u16string, uint32_t>> links{};    // second names: name, directory
};

inline const std::vector<QueryFile>& queryFiles() {
  static const std::vector<QueryFile> files = {
      {24, 5, u"docs", true, 0, utcFiletime(2020, 1, 1)},
      {25, 5, u"photos", true, 0, utcFiletime(2020, 1, 1)},
      {26, 25, u"2024", true, 0, utcFiletime(2024, 1, 1)},
      {27, 24, u"Report2024.pdf", false, 1048576, utcFiletime(2024, 5, 17, 12)},
      {28, 24, u"report-draft.docx", false, 1000000, utcFiletime(2024, 12, 31, 23, 59, 59)},
      {29, 26, u"IMG_20240101.jpg", false, 2097152, utcFiletime(2025, 1, 1), {{u"Zone.Identifier", 26}}},
      {30, 25, u"IMG_2013_beach.JPEG", false, 10240, utcFiletime(2013, 7, 1)},
      {31, 24, u"notes", false, 0, utcFiletime(1999, 12, 31, 23)},
      {32, 24, u"archive.tar.gz", false, 500, utcFiletime(2024, 2, 29, 8)},
      {33, 24, u"ファイル.txt", false, 499, utcFiletime(2023, 11, 1)},
      {34, 24, u"ﾃﾞｰﾀ.csv", false, 3000000, utcFiletime(2024, 2, 1)},
      {35, 5, u"ＲＥＰＯＲＴ.txt", false, 10241, utcFiletime(2024, 3, 1)},
      {36, 25, u"cat.png", false, 5000, utcFiletime(2024, 6, 1), {}, {{u"cat-link.png", 24}}},
      {37, 24, u"my report.txt", false, 2048, utcFiletime(2024, 5, 1)},
      {38, 5, u".bashrc", false, 100, utcFiletime(2022, 1, 1)},
      {39, 24, u"testtxt", false, 1, utcFiletime(2022, 1, 1)},
      {40, 24, u"Backup 160522", false, 1, utcFiletime(2022, 1, 1)},
      {41, 5, u"データ", true, 0, utcFiletime(2021, 1, 1)},
      {42, 41, u"a!x.txt", false, 7, utcFiletime(2021, 1, 1)},
  };
  return files;
}

inline constexpr uint32_t kQueryRecords = 48;

inline void fillQueryCatalogue(Catalogue& c, int slot = 0) {
  c.volume(slot, kQueryRecords, "/dev/q").entries[zv::kRootRecord].modifiedTime = utcFiletime(2020, 1, 1);
  for (const QueryFile& f : queryFiles()) {
    zv::MftEntry& e = f.dir ? c.dir(slot, f.record, f.name, f.parent)
                            : c.file(slot, f.record, f.name, f.parent, f.size);
    e.modifiedTime = f.time;
    for (const auto& [name, size] : f.streams) c.stream(slot, f.record, name, size);
    for (const auto& [name, dir] : f.links) c.link(slot, f.record, name, dir);
  }
}

// The same volume as an NTFS image (system records 0 and 6 by the image builder;
// the root and the files by hand).
inline ByteVec queryImage() {
  NtfsImageSpec spec;
  spec.totalClusters = 128;
  spec.mftRuns = {{16, 16}};
  spec.records = 64;
  spec.bitmapLcn = 8;
  NtfsImage image(spec);
  {
    RecordBuilder root(5);
    root.flags(0x0003);
    root.resident(0x10, standardInformation(utcFiletime(2020, 1, 1), 0x16));
    root.resident(0x30, fileNameValue(5, u".", 3, 0, 0x10000016));
    image.setRecord(5, root);
  }
  for (const QueryFile& f : queryFiles()) {
    RecordBuilder r(f.record);
    r.flags(f.dir ? 0x0003 : 0x0001);
    r.linkCount(uint16_t(1 + f.links.size()));
    r.resident(0x10, standardInformation(f.time, f.dir ? 0x10 : 0x20));
    const uint32_t attrs = f.dir ? 0x10000010 : 0x20;
    r.resident(0x30, fileNameValue(f.parent, f.name, 1, f.size, attrs));
    for (const auto& [name, dir] : f.links) r.resident(0x30, fileNameValue(dir, name, 1, f.size, attrs));
    if (!f.dir) {
      // Sparse data of the file's size (no clusters needed).
      const uint64_t clusters = (f.size + 4095) / 4096;
      if (clusters) r.nonResident(0x80, encodeRuns({{clusters, 0, true}}), f.size, {}, clusters * 4096, clusters - 1);
      else r.resident(0x80, {});
    }
    for (const auto& [name, size] : f.streams) r.resident(0x80, ByteVec(size), name);
    image.setRecord(f.record, r);
  }
  return image.build();
}

struct QueryCase {
  std::u16string file, dir;
  std::vector<std::string> rows;  // file-name cells in scan order
  bool dirsOnly = false, filesOnly = false;
};

// Queries of each form and combinations with the check boxes, against the volume
// above (records 0..23 are not named in the catalogue; the image's system records
// 0 and 6 are named "$MFT" and "$Bitmap" and no query below matches them).
inline const std::vector<QueryCase>& queryCases() {
  static const std::vector<QueryCase> cases = {
      // plain words as before, now width-folded both ways
      {u"report", u"", {"Report2024.pdf", "report-draft.docx", "ＲＥＰＯＲＴ.txt", "my report.txt"}},
      {u"ＲＥＰＯＲＴ", u"", {"Report2024.pdf", "report-draft.docx", "ＲＥＰＯＲＴ.txt", "my report.txt"}},
      {u"ファイル", u"", {"ファイル.txt"}},
      {u"ﾌｧｲﾙ", u"", {"ファイル.txt"}},
      {u"データ", u"", {"ﾃﾞｰﾀ.csv", "データ"}},
      {u"デ-タ", u"", {}},
      {u"zone", u"", {"IMG_20240101.jpg:Zone.Identifier"}},
      {u"Zone.Identifier:", u"", {}},  // a colon word stays a substring
      // phrases
      {u"\"my report\"", u"", {"my report.txt"}},
      {u"\"!x\"", u"", {"a!x.txt"}},
      {u"\"a|b\"", u"", {}},
      // negation (a stream is dropped when its file's name matches)
      {u"txt !report", u"", {"ファイル.txt", "testtxt", "a!x.txt"}},
      {u"img !zone", u"", {"IMG_20240101.jpg", "IMG_2013_beach.JPEG"}},
      // alternatives, also with a wildcard
      {u"png|pdf", u"", {"Report2024.pdf", "cat.png", "cat-link.png"}},
      {u"report !draft pdf|txt", u"", {"Report2024.pdf", "ＲＥＰＯＲＴ.txt", "my report.txt"}},
      {u"*.gz|notes", u"", {"notes", "archive.tar.gz"}},
      // wildcards over the whole name
      {u"*.txt", u"", {"ファイル.txt", "ＲＥＰＯＲＴ.txt", "my report.txt", "a!x.txt"}},
      {u"*1605", u"", {}},
      {u"*1605*", u"", {"Backup 160522"}},
      {u"img_????????.jpg", u"", {"IMG_20240101.jpg", "IMG_20240101.jpg:Zone.Identifier"}},
      {u"?", u"", {"."}},
      {u"*", u"", {".", "docs", "photos", "2024", "データ"}, true},  // with "dirのみ"
      // regular expressions
      {u"regex:^img_[0-9]{8}", u"", {"IMG_20240101.jpg", "IMG_20240101.jpg:Zone.Identifier"}},
      {u"regex:(pdf|docx)$", u"", {"Report2024.pdf", "report-draft.docx"}},
      {u"regex:^ファ", u"", {"ファイル.txt"}},
      {u"!regex:[a-z]", u"", {".", "2024", "データ"}},
      // sizes (1024-based; a link has its file's size, a stream its own)
      {u"size:>1mb", u"", {"IMG_20240101.jpg", "ﾃﾞｰﾀ.csv"}},
      {u"size:>=1mb", u"", {"Report2024.pdf", "IMG_20240101.jpg", "ﾃﾞｰﾀ.csv"}},
      {u"size:10kb..2mb",
       u"",
       {"Report2024.pdf", "report-draft.docx", "IMG_20240101.jpg", "IMG_2013_beach.JPEG", "ＲＥＰＯＲＴ.txt"}},
      {u"size:<500 file:",
       u"",
       {"IMG_20240101.jpg:Zone.Identifier", "notes", "ファイル.txt", ".bashrc", "testtxt", "Backup 160522", "a!x.txt"}},
      {u"size:=5000", u"", {"cat.png", "cat-link.png"}},
      // dates of the shown timestamp (UTC here); a stream shows its file's
      {u"dm:2024 file:",
       u"",
       {"Report2024.pdf", "report-draft.docx", "archive.tar.gz", "ﾃﾞｰﾀ.csv", "ＲＥＰＯＲＴ.txt", "cat.png",
        "cat-link.png", "my report.txt"}},
      {u"dm:2025", u"", {"IMG_20240101.jpg", "IMG_20240101.jpg:Zone.Identifier"}},
      {u"dm:2024-02 !folder:", u"", {"archive.tar.gz", "ﾃﾞｰﾀ.csv"}},
      {u"dm:2023-11..2024-02", u"", {"2024", "archive.tar.gz", "ファイル.txt", "ﾃﾞｰﾀ.csv"}},
      {u"dm:>=2024-05-17 dm:<2025 file:", u"", {"Report2024.pdf", "report-draft.docx", "cat.png", "cat-link.png"}},
      {u"dm:<2000", u"", {"notes"}},
      // extensions
      {u"ext:jpg;jpeg", u"", {"IMG_20240101.jpg", "IMG_20240101.jpg:Zone.Identifier", "IMG_2013_beach.JPEG"}},
      {u"ext:TAR.GZ", u"", {"archive.tar.gz"}},
      {u"ext: file:", u"", {"notes", "testtxt", "Backup 160522"}},
      {u"ext:bashrc", u"", {".bashrc"}},
      // paths
      {u"path:photos\\2024", u"", {"2024", "IMG_20240101.jpg", "IMG_20240101.jpg:Zone.Identifier"}},
      {u"path:*/docs/*.txt", u"", {"ファイル.txt", "my report.txt"}},
      // type filters with the check boxes
      {u"folder:", u"", {".", "docs", "photos", "2024", "データ"}},
      {u"folder: !\".\"", u"", {"docs", "photos", "2024", "データ"}, false, false},
      {u"file: cat", u"", {"cat.png", "cat-link.png"}},
      {u"folder:", u"", {}, false, true},
      // the directory box: texts and wildcards on the path, the rest on the row
      {u"",
       u"photos",
       {"2024", "IMG_20240101.jpg", "IMG_20240101.jpg:Zone.Identifier", "IMG_2013_beach.JPEG", "cat.png"}},
      {u"", u"photos !2024", {"2024", "IMG_2013_beach.JPEG", "cat.png"}},
      {u"", u"*\\2024", {"IMG_20240101.jpg", "IMG_20240101.jpg:Zone.Identifier"}},
      {u"",
       u"regex:^\\\\docs$ size:>1kb",
       {"Report2024.pdf", "report-draft.docx", "ﾃﾞｰﾀ.csv", "cat-link.png", "my report.txt"}},
      {u"cat", u"docs", {"cat-link.png"}},  // a link by its own directory
      {u"txt", u"ﾃﾞｰﾀ", {"a!x.txt"}},
  };
  return cases;
}

}  // namespace zvtest
