// Decoders of attribute values, one per attribute type the walker hands over, and
// the text helpers of every dump: the hex dump, the time text and the name tables.
//
// Three decoders feed the catalogue ($STANDARD_INFORMATION: modification time;
// $FILE_NAME: name, hard links, parent; $ATTRIBUTE_LIST: references to other
// records); the others only print. Trace lines are written only while the trace
// file is open, result lines only while the result file is open.
//
// Every value is a span that the caller has already checked to lie inside its
// attribute; a decoder checks the value's own fields against the span and reads
// nothing past it. A value too short for its fixed part is reported in the debug
// log with the record number and ignored.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/store.h"
#include "ntfs/ondisk.h"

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

// Sets entry->modifiedTime (when entry is given and the value holds it).
void DisplayStandardInformationAttribute(MftEntry* entry, ntfs::Bytes value, bool dump, uint32_t recordNumber);

// Primary name and parent, or a hard-link sub-entry for a further name. A value
// shorter than its fixed part or than its name is logged and changes nothing.
// arena may be null only when entry is null.
void DisplayFileNameAttribute(MftEntry* entry, ntfs::Bytes value, bool dump, kv::allocfixeddata* arena,
                              uint32_t recordNumber);

// Walks the attribute-list entries in list and appends a reference for every entry
// that names another record (names copied into arena; null arena: no names kept).
// False when the list is damaged (an entry shorter than its header, past the end
// of the list, or with its name outside it): the references up to there are kept.
bool DisplayAttributeList(ntfs::Bytes list, bool dump, uint32_t recordNumber, std::vector<AttrListRef>& refs,
                          kv::allocfixeddata* arena);

void DisplayDataAttribute(uint32_t valueLength);
void DisplayVolumeattribute(ntfs::Bytes value, bool dump);
void DisplayVolumeInformationAttribute(ntfs::Bytes value, bool dump);
void DisplayIndexRootAttribute(ntfs::Bytes value, bool dump);
void DisplayBitmapAttribute(ntfs::Bytes value, bool dump);
void DisplayLOGGED_UTILITY_STREAM(ntfs::Bytes value, bool dump);
void DisplayReparsePoint(ntfs::Bytes value, bool dump);

}  // namespace zv
