// The attribute walk of one file record: visits the attributes in stored order,
// decodes each into plain values and runs the walk's state machine, which decides
// whom an attribute's size and runs belong to (the file itself or a sub-entry per
// stream). What it finds goes to two listeners: a printer (the trace and result
// files) and a recorder (the catalogue entry). The walk itself prints nothing and
// stores nothing.
//
// The walk stays inside the record's bytes in use; a damaged attribute ends the
// walk of this record with a debug-log line naming the record and the offset.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ntfs/attribute_list.h"
#include "ntfs/decode.h"

namespace zv {

// Whom the size and runs of the attribute being walked belong to.
enum class WalkState : int {
  Primary = 1,  // the unnamed $DATA's size and runs belong to the file
  Named = 2,    // the attribute's size, runs and name make a sub-entry
  Initial = 3,  // no file name yet, or the last attribute's runs were used up
};

// A $FILE_NAME value that holds its fixed part and its name.
struct FileNameValue {
  uint64_t parent = 0;          // record number of the parent directory
  uint16_t parentSequence = 0;  // the sequence number in the parent reference
  uint8_t nameSpace = 0;        // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  uint8_t nameLength = 0;       // UTF-16 units
  ntfs::Bytes name;             // nameLength * 2 bytes, not necessarily aligned
};

// One run of a non-resident attribute, sparse runs left out; the start is the
// absolute cluster number (low 32 bits are what the catalogue keeps).
struct WalkRun {
  int64_t start;
  uint64_t length;
};

// Where the walk reads the clusters of a non-resident attribute list: len bytes
// at a byte offset of the volume. False when they could not be read.
class ClusterReader {
 public:
  virtual ~ClusterReader() = default;
  virtual bool read(uint64_t offset, void* buffer, uint32_t len) = 0;
};

// The trace and result lines of the walk, called in the order they are written.
class WalkPrinter {
 public:
  virtual ~WalkPrinter() = default;
  virtual void header(const ntfs::AttributeView& a) = 0;
  virtual void attributeName(std::u16string_view name, bool isIndexName) = 0;
  virtual void nonResidentSizes(const ntfs::AttributeView& a, uint64_t size) = 0;
  virtual void residentHeader(const ntfs::AttributeView& a) = 0;  // dump mode only
  virtual void standardInformation(ntfs::Bytes value) = 0;
  virtual void fileName(ntfs::Bytes value, const FileNameValue& name) = 0;
  // The entries of a list, with how it ended; recordNumber is the walked record.
  virtual void attributeList(const std::vector<ntfs::AttrListEntry>& entries, ntfs::ListEnd end,
                             uint32_t recordNumber) = 0;
  virtual void residentData(uint32_t valueLength) = 0;
  // A value only the trace shows ($VOLUME_NAME, $INDEX_ROOT, ...).
  virtual void otherValue(uint32_t type, ntfs::Bytes value) = 0;
  virtual void unknownType(uint32_t type) = 0;
  virtual void runsStart() = 0;
  virtual void sparseRun(ntfs::Bytes raw) = 0;
  virtual void run(int64_t start, uint64_t length) = 0;
  virtual void listRunEnd() = 0;                       // after each run of an attribute list
  virtual void listBytesStart(ntfs::Bytes shown) = 0;  // the bytes read for a non-resident list
  virtual void listBytesEnd() = 0;
  virtual void runsEnd(int runCount) = 0;
  virtual void runsDone() = 0;
  virtual void nonResidentEnd() = 0;
};

// What the catalogue keeps of the walk.
class WalkRecorder {
 public:
  virtual ~WalkRecorder() = default;
  virtual void attributeStart() = 0;
  virtual void directory() = 0;
  // The size of the file's own data: a non-resident unnamed $DATA (or one in the
  // initial state), and a resident one in the primary state.
  virtual void nonResidentDataSize(uint64_t size) = 0;
  virtual void residentDataSize(uint64_t size) = 0;
  virtual void modifiedTime(uint64_t filetime) = 0;
  virtual void fileName(const FileNameValue& name) = 0;
  // An attribute-list entry that names another record than the walked one.
  virtual void attributeListEntry(const ntfs::AttrListEntry& entry) = 0;
  // The record's attribute list is longer than the walk reads: its entries past
  // the part read are not given.
  virtual void attributeListCut() {}
  // The stored runs of a non-resident attribute (not empty). pendingName: the
  // attribute's own name when it is named and still unused, else empty.
  virtual void runs(const ntfs::AttributeView& a, size_t attrOffset, WalkState state, bool hasPendingName,
                    std::u16string_view pendingName, uint64_t size, std::span<const WalkRun> runs,
                    uint32_t clusterTotal) = 0;
  // A named attribute whose name was not used by runs.
  virtual void namedWithoutRuns(const ntfs::AttributeView& a, std::u16string_view name, uint64_t size) = 0;
  virtual void attributeEnd() = 0;
};

struct WalkInput {
  ntfs::Bytes record;  // the file record with fix-ups applied
  uint32_t recordNumber = 0;
  bool isDirectory = false;  // the record header's directory flag
  bool dump = false;         // dump mode: the batch run of one record
  uint32_t bytesPerCluster = 0;
  ClusterReader* lists = nullptr;  // null: a non-resident attribute list is skipped
};

// Scratch arrays of a walk, kept by the caller so a load allocates them once.
struct WalkScratch {
  // The attribute being walked: every parse sets all of its fields, so it is kept
  // here rather than cleared whole for every record.
  ntfs::AttributeView attribute;
  std::vector<WalkRun> runs;
  std::vector<std::byte> listBytes;
  std::vector<ntfs::AttrListEntry> listEntries;
};

// A $FILE_NAME value with its fixed part and its name into out; false (with a
// debug-log line naming the record) when the value is too short for either.
bool decodeFileName(ntfs::Bytes value, uint32_t recordNumber, FileNameValue& out);

// printer and recorder may be null.
void walkAttributes(const WalkInput& in, WalkPrinter* printer, WalkRecorder* recorder, WalkScratch& scratch);

// ":$DATA" etc. for a type code (masked with 0xFFF0); null when not in the table.
const char* attributeTypeName(uint32_t typeCode);
// "" for 0x80..0x8F, else attributeTypeName (or "" when none).
const char* streamTypeSuffix(uint32_t typeCode);

}  // namespace zv
