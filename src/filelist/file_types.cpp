/*
 * Decides an entry's kind in two stages: its directory flag, its own marks and its direct parent's
 * marks come first, and the extension of its name counts only when none of them settles it. The
 * extension is lower-cased into a small stack buffer and looked up by binary search in a constant
 * table whose order is checked at compile time. A missing name, a missing extension and an unknown
 * one all end as Other, so the result is a valid index into the table of labels and colours. The
 * tables are constant, so the functions share no changing state and need no order of calls.
 */
#include "filelist/file_types.h"

#include <algorithm>
#include <array>
#include <string>

#include "filelist/list_rows.h"
#include "filelist/sort.h"

namespace zv {

// The rows must stand in the order of the FileType enumerators, since the enumerator's value is
// the index: Archive is 3, so the fourth row is its row. The compiler rejects a row too many, but
// a row too few would leave a null label and colour 0 at the end.
const FileTypeInfo kFileTypeTable[kFileTypeCount] = {
    {"画像", 0x3FB8D8},          // Image: cyan
    {"動画", 0x5CC85C},          // Video: green
    {"音声", 0xE8C83A},          // Audio: yellow
    {"アーカイブ", 0xE0803C},    // Archive: orange
    {"文書", 0x5878E0},          // Document: blue
    {"プログラム", 0xD050C8},    // Program: magenta
    {"システム", 0xD84848},      // System: red
    {"その他", 0xB8B8B8},        // Other: light grey
    {"ディレクトリ", 0x707070},  // Directory (its own space): dark grey
};

namespace {

struct ExtensionKind {
  std::string_view ext;  // lower case
  FileType type;
};

// Sorted by extension for the binary search.
constexpr ExtensionKind kKinds[] = {
    {"3gp", FileType::Video},     {"7z", FileType::Archive},      {"aac", FileType::Audio},
    {"ai", FileType::Image},      {"aif", FileType::Audio},       {"aiff", FileType::Audio},
    {"apk", FileType::Archive},   {"appx", FileType::Program},    {"arw", FileType::Image},
    {"avi", FileType::Video},     {"bat", FileType::Program},     {"blf", FileType::System},
    {"bmp", FileType::Image},     {"bz2", FileType::Archive},     {"cab", FileType::Archive},
    {"cat", FileType::System},    {"cmd", FileType::Program},     {"com", FileType::Program},
    {"cpl", FileType::Program},   {"cr2", FileType::Image},       {"csv", FileType::Document},
    {"dat", FileType::System},    {"dll", FileType::Program},     {"dmg", FileType::Archive},
    {"dng", FileType::Image},     {"doc", FileType::Document},    {"docx", FileType::Document},
    {"drv", FileType::Program},   {"efi", FileType::Program},     {"epub", FileType::Document},
    {"etl", FileType::System},    {"evtx", FileType::System},     {"exe", FileType::Program},
    {"flac", FileType::Audio},    {"flv", FileType::Video},       {"gif", FileType::Image},
    {"gz", FileType::Archive},    {"heic", FileType::Image},      {"htm", FileType::Document},
    {"html", FileType::Document}, {"ico", FileType::Image},       {"img", FileType::Archive},
    {"inf", FileType::System},    {"ini", FileType::System},      {"iso", FileType::Archive},
    {"jar", FileType::Program},   {"jpe", FileType::Image},       {"jpeg", FileType::Image},
    {"jpg", FileType::Image},     {"js", FileType::Program},      {"key", FileType::Document},
    {"lnk", FileType::System},    {"log", FileType::System},      {"lz", FileType::Archive},
    {"lzh", FileType::Archive},   {"lzma", FileType::Archive},    {"m4a", FileType::Audio},
    {"m4v", FileType::Video},     {"manifest", FileType::System}, {"md", FileType::Document},
    {"mid", FileType::Audio},     {"mkv", FileType::Video},       {"mov", FileType::Video},
    {"mp3", FileType::Audio},     {"mp4", FileType::Video},       {"mpeg", FileType::Video},
    {"mpg", FileType::Video},     {"msi", FileType::Program},     {"msu", FileType::Program},
    {"mui", FileType::System},    {"nef", FileType::Image},       {"ocx", FileType::Program},
    {"odp", FileType::Document},  {"ods", FileType::Document},    {"odt", FileType::Document},
    {"ogg", FileType::Audio},     {"opus", FileType::Audio},      {"pdf", FileType::Document},
    {"pf", FileType::System},     {"png", FileType::Image},       {"ppt", FileType::Document},
    {"pptx", FileType::Document}, {"ps1", FileType::Program},     {"psd", FileType::Image},
    {"py", FileType::Program},    {"qcow2", FileType::Archive},   {"rar", FileType::Archive},
    {"raw", FileType::Image},     {"rtf", FileType::Document},    {"scr", FileType::Program},
    {"sh", FileType::Program},    {"so", FileType::Program},      {"svg", FileType::Image},
    {"sys", FileType::System},    {"tar", FileType::Archive},     {"tif", FileType::Image},
    {"tiff", FileType::Image},    {"tmp", FileType::System},      {"ts", FileType::Video},
    {"txt", FileType::Document},  {"vhd", FileType::Archive},     {"vhdx", FileType::Archive},
    {"vmdk", FileType::Archive},  {"wav", FileType::Audio},       {"webm", FileType::Video},
    {"webp", FileType::Image},    {"wim", FileType::Archive},     {"wma", FileType::Audio},
    {"wmv", FileType::Video},     {"xls", FileType::Document},    {"xlsx", FileType::Document},
    {"xz", FileType::Archive},    {"zip", FileType::Archive},     {"zst", FileType::Archive},
};
// An entry put in the wrong place stops the build here instead of making some lookups miss. Two
// equal extensions side by side still pass, and the search would then find the first of them.
static_assert(std::is_sorted(std::begin(kKinds), std::end(kKinds),
                             [](const ExtensionKind& a, const ExtensionKind& b) { return a.ext < b.ext; }));

}  // namespace

FileType fileTypeOfExtension(std::u16string_view ext) {
  char lower[16];
  // 16 units still fit the buffer and 17 give Other; no extension in the table is longer than 8,
  // so the limit loses no match.
  if (ext.empty() || ext.size() > sizeof lower) return FileType::Other;
  for (size_t i = 0; i < ext.size(); ++i) {
    const char16_t c = ext[i];
    // Must come before the narrowing to char: U+0170 would otherwise be cut to 0x70 and pass for
    // 'p'.
    if (c >= 0x80) return FileType::Other;
    lower[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  const std::string_view key(lower, ext.size());
  // Finds the first entry not below the key, which need not be equal to it: "jpx" lands on "js",
  // and "zzz" on the end.
  const auto it = std::lower_bound(std::begin(kKinds), std::end(kKinds), key,
                                   [](const ExtensionKind& k, std::string_view v) { return k.ext < v; });
  return it != std::end(kKinds) && it->ext == key ? it->type : FileType::Other;
}

FileType fileTypeOf(const MftEntry& entry, const VolumeInfo& slot) {
  // Tested before the marks, so a management directory is still a Directory and not System.
  if (entry.flags & ENTRY_DIRECTORY) return FileType::Directory;
  if (entry.marks & MARK_MANAGEMENT) return FileType::System;
  // Looks one level up only: a file deeper below a management directory is System only if its own
  // or its direct parent's marks say so. The parent may be null, and the entry is then judged by
  // its name.
  if (const MftEntry* parent = parentOf(entry, slot); parent && (parent->marks & MARK_MANAGEMENT))
    return FileType::System;
  if (!entry.name) return FileType::Other;
  const char16_t* ext = extensionOf(entry.name);
  // The pointer becomes a view up to its terminating 0, so an empty extension reaches the lookup
  // as an empty view and gives Other.
  return ext ? fileTypeOfExtension(ext) : FileType::Other;
}

}  // namespace zv
