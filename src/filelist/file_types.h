// The kinds of file the treemap colours, found from the extension (the text after
// the last '.', as the extension column has it), with their fixed colours and the
// legend's labels.
#pragma once
#include <cstdint>
#include <string_view>

#include "catalogue/store.h"

namespace zv {

enum class FileType : uint8_t { Image, Video, Audio, Archive, Document, Program, System, Other, Directory, Count };

inline constexpr int kFileTypeCount = int(FileType::Count);

struct FileTypeInfo {
  const char* label;  // the legend's text (UTF-8)
  uint32_t rgb;       // 0xRRGGBB
};
// Indexed by FileType.
extern const FileTypeInfo kFileTypeTable[kFileTypeCount];

// The kind of an extension (without the dot, any case); Other when unknown.
FileType fileTypeOfExtension(std::u16string_view ext);

// The kind of a catalogue entry: Directory for a directory, System for an NTFS
// management file or one inside a management directory, else by its extension.
FileType fileTypeOf(const MftEntry& entry, const VolumeInfo& slot);

}  // namespace zv
