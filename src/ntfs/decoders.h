// Decoders of attribute values, one per attribute type the walker hands over, and
// the text helpers of every dump: the hex dump, the time text and the name tables.
//
// They only print: the walk (ntfs/walker.h) decodes what the catalogue keeps.
// Trace lines are written only while the trace file is open, result lines only
// while the result file is open.
//
// Every value is a span that the caller has already checked to lie inside its
// attribute; a decoder checks the value's own fields against the span and reads
// nothing past it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/attribute_list.h"
#include "ntfs/ondisk.h"
#include "ntfs/walker.h"

namespace zv {

// --- Text helpers ---

// Hex dump of at most 4096 bytes into the trace file: 16 bytes a line, each line
// "%08X %04x : " (low 32 bits of the line's address, offset) when
// kv::dumpShowAddress is set, else "%04x : "; then "%02X " per byte and the
// printable characters in brackets. Written as one text.
void dumpfo(const void* bytes, size_t count);

// "YYYY/MM/DD HH:MM:SS" of a FILETIME in the local time zone.
std::string filetimeText(uint64_t filetime);

// Name tables of the dumps. Unknown values give "".
const char* fileNameNamespaceName(uint8_t nameSpace);  // "POSIX", "WIN32 LFN", ...
const char* collationRuleName(uint32_t rule);          // "Binary", "File Name", ...
std::string volumeFlagNames(uint16_t flags);           // names of the low byte's bits, no separator
std::string fileAttributeNames(uint32_t attributes);   // "READONLY ARCHIVE " for 0x21

// --- Decoders ---

void DisplayStandardInformationAttribute(ntfs::Bytes value, bool dump);

// value: a $FILE_NAME value that holds its fixed part and its name (name).
void DisplayFileNameAttribute(ntfs::Bytes value, const FileNameValue& name, bool dump);

// The entries of an attribute list; the end line when the list ended at its end.
void DisplayAttributeList(const std::vector<ntfs::AttrListEntry>& entries, ntfs::ListEnd end, bool dump,
                          uint32_t recordNumber);

void DisplayDataAttribute(uint32_t valueLength);
void DisplayVolumeattribute(ntfs::Bytes value, bool dump);
void DisplayVolumeInformationAttribute(ntfs::Bytes value, bool dump);
void DisplayIndexRootAttribute(ntfs::Bytes value, bool dump);
void DisplayBitmapAttribute(ntfs::Bytes value, bool dump);
void DisplayLOGGED_UTILITY_STREAM(ntfs::Bytes value, bool dump);
void DisplayReparsePoint(ntfs::Bytes value, bool dump);

}  // namespace zv
