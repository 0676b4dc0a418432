#include "ntfs/walker.h"

#include <algorithm>
#include <cstring>

#include "kvlib/debuglog.h"
#include "kvlib/profiler.h"
#include "ntfs/ondisk.h"

namespace zv {

using ntfs::AttributeView;
using ntfs::Bytes;
using ntfs::readLe;

namespace {

// Each run of a non-resident attribute list is read as at most 65536 clusters.
constexpr uint64_t kMaxAttributeListRunClusters = 65536;

const struct {
  uint32_t type;
  const char* name;
} kTypeNames[] = {
    {0x10, ":$STANDARD_INFORMATION"},
    {0x20, ":$ATTRIBUTE_LIST"},
    {0x30, ":$FILE_NAME"},
    {0x40, ":$OBJECT_ID"},
    {0x50, ":$SECURITY_DESCRIPTOR"},
    {0x60, ":$VOLUME_NAME"},
    {0x70, ":$VOLUME_INFORMATION"},
    {0x80, ":$DATA"},
    {0x90, ":$INDEX_ROOT"},
    {0xA0, ":$INDEX_ALLOCATION"},
    {0xB0, ":$BITMAP"},
    {0xC0, ":$REPARSE_POINT"},
    {0xD0, ":$EA_INFORMATION"},
    {0xE0, ":$EA"},
    {0xF0, ":$PROPERTY_SET"},
    {0x100, ":$LOGGED_UTILITY_STREAM"},
};

// A stream name has at most 255 units.
constexpr size_t kMaxNameUnits = 255;

// Bundles what every step of one walk needs. It owns nothing and lives only as long as the
// walkAttributes call; printer and recorder may be null, so each use tests them.
struct Walk {
  const WalkInput& in;
  WalkPrinter* printer;
  WalkRecorder* recorder;
  WalkScratch& scratch;
};

// Reads the clusters of one run of a non-resident attribute list and appends them
// to listBytes, within the list's byte budget. False when the read failed (the
// list is then cut before this run: its entries cannot be found again after a gap).
bool readAttributeListRun(const Walk& w, int64_t start, uint64_t length, size_t budget) {
  std::vector<std::byte>& listBytes = w.scratch.listBytes;
  const uint32_t bpc = w.in.bytesPerCluster;
  // Having no reader, no cluster size or a full budget is not a failure: the run is skipped and
  // the bytes gathered so far stay usable.
  if (!w.in.lists || bpc == 0 || listBytes.size() >= budget) return true;
  uint64_t clusters = std::min(length, kMaxAttributeListRunClusters);
  // Rounds the remaining budget up to whole clusters. With 4096-byte clusters, a budget of 10000
  // and 4096 bytes held, 5904 remain, which takes 2 clusters; the caller cuts off the surplus.
  clusters = std::min<uint64_t>(clusters, (budget - listBytes.size() + bpc - 1) / bpc);
  uint64_t offset;
  // Run offsets are signed, so their sum can be negative, and a huge cluster number could wrap to
  // a valid-looking byte offset.
  if (start < 0 || __builtin_mul_overflow(uint64_t(start), uint64_t(bpc), &offset)) {
    ZV_DLOG("%u: attribute list run at cluster %lld outside the volume", w.in.recordNumber, (long long)start);
    return false;
  }
  const size_t bytes = size_t(clusters) * bpc;  // at most budget + one cluster
  const size_t at = listBytes.size();
  listBytes.resize(at + bytes, std::byte{0xFD});
  if (!w.in.lists->read(offset, listBytes.data() + at, uint32_t(bytes))) {
    ZV_DLOG("%u: attribute list run at cluster %lld could not be read", w.in.recordNumber, (long long)start);
    // Drops the room made for this run, so the list never holds bytes that were not read.
    listBytes.resize(at);
    return false;
  }
  return true;
}

// Parses an attribute list and hands its entries to the printer and the recorder.
void walkAttributeList(const Walk& w, Bytes list) {
  std::vector<ntfs::AttrListEntry>& entries = w.scratch.listEntries;
  entries.clear();
  ntfs::ListDamage damage;
  const ntfs::ListEnd end = ntfs::parseAttributeList(list, entries, &damage);
  const uint32_t number = w.in.recordNumber;
  if (w.printer) w.printer->attributeList(entries, end, number);
  for (const ntfs::AttrListEntry& e : entries) {
    if (e.record == number) continue;
    if (uint32_t(e.record) == 0xFFFFFFFFu || uint16_t(e.type) == 0) ZV_DLOG("error %d: %x \n", int32_t(number), e.type);
    if (w.recorder) w.recorder->attributeListEntry(e);
  }
  if (end == ntfs::ListEnd::Damaged)
    ZV_DLOG("%u: attribute list entry at list offset %u: %s (%u)", number, unsigned(damage.offset), damage.what,
            damage.found);
}

}  // namespace

bool decodeFileName(Bytes value, uint32_t recordNumber, FileNameValue& out) {
  namespace fn = ntfs::fname;
  if (value.size() < fn::kName) {
    ZV_DLOG("%u: $FILE_NAME of %u bytes, shorter than %u", recordNumber, unsigned(value.size()), unsigned(fn::kName));
    return false;
  }
  out.nameLength = readLe<uint8_t>(value, fn::kNameLength);
  out.nameSpace = readLe<uint8_t>(value, fn::kNamespace);
  if (value.size() - fn::kName < size_t(out.nameLength) * 2) {
    ZV_DLOG("%u: $FILE_NAME of %u bytes, too short for a name of %u characters", recordNumber, unsigned(value.size()),
            unsigned(out.nameLength));
    return false;
  }
  const uint64_t parentRef = readLe<uint64_t>(value, fn::kParent);
  out.parent = ntfs::fileRefRecord(parentRef);
  out.parentSequence = uint16_t(parentRef >> 48);
  out.name = value.subspan(fn::kName, size_t(out.nameLength) * 2);
  return true;
}

namespace {

// The size of an attribute's data as the walk starts with it: a non-resident
// attribute's data size (a negative one counts as 0), else 0 (a resident $DATA
// gives its value length later).
uint64_t walkSize(const Walk& w, const AttributeView& a, size_t attrOffset, WalkState state) {
  if (!a.nonResident) {
    if (w.in.dump && w.printer) w.printer->residentHeader(a);
    return 0;
  }
  int64_t dataSize = a.dataSize;
  if (dataSize < 0) {
    ZV_DLOG("%u: negative data size %lld at offset %u", w.in.recordNumber, (long long)dataSize, unsigned(attrOffset));
    dataSize = 0;
  }
  const uint64_t size = uint64_t(dataSize);
  if (w.printer) w.printer->nonResidentSizes(a, size);
  if (!w.in.dump && w.recorder && a.type == ntfs::kAtData &&
      (state == WalkState::Primary || state == WalkState::Initial))
    w.recorder->nonResidentDataSize(size);
  return size;
}

// The value of an attribute, by type (a non-resident attribute has no value
// here): moves the walk's state, and sets size for resident data.
void walkValue(const Walk& w, const AttributeView& a, WalkState& state, uint64_t& size) {
  WalkPrinter* const printer = w.printer;
  WalkRecorder* const recorder = w.recorder;
  const uint32_t number = w.in.recordNumber;
  const Bytes value = a.nonResident ? Bytes{} : a.value;
  switch (a.type) {
    case ntfs::kAtStandardInformation: {
      namespace si = ntfs::stdinfo;
      if (value.size() < si::kSizeV1)
        ZV_DLOG("%u: $STANDARD_INFORMATION of %u bytes, shorter than %u", number, unsigned(value.size()),
                unsigned(si::kSizeV1));
      if (printer) printer->standardInformation(value);
      if (recorder && value.size() >= si::kModified + 8) recorder->modifiedTime(readLe<uint64_t>(value, si::kModified));
      break;
    }
    case ntfs::kAtAttributeList:
      // A resident list runs from its value to the end of the attribute record.
      if (!a.nonResident) walkAttributeList(w, a.bytes.subspan(a.valueOffset));
      break;
    case ntfs::kAtFileName: {
      FileNameValue fn;
      if (decodeFileName(value, number, fn)) {
        if (printer) printer->fileName(value, fn);
        if (recorder) recorder->fileName(fn);
      }
      state = WalkState::Primary;
      break;
    }
    case ntfs::kAtSecurityDescriptor: state = WalkState::Initial; break;
    case ntfs::kAtData:
      // An unnamed $DATA in the initial state is the file's own data: a
      // $SECURITY_DESCRIPTOR stored in the record (ntfs-3g writes one into every
      // record) must not cost a small file its size.
      if (state == WalkState::Initial) state = WalkState::Primary;
      if (!a.nonResident) {
        if (printer) printer->residentData(a.valueLength);
        if (state == WalkState::Primary || state == WalkState::Named) size = a.valueLength;
        if (recorder && state == WalkState::Primary) recorder->residentDataSize(size);
      }
      break;
    case ntfs::kAtVolumeName:
    case ntfs::kAtVolumeInformation:
    case ntfs::kAtIndexRoot:
    case ntfs::kAtBitmap:
    case ntfs::kAtReparsePoint:
    case ntfs::kAtLoggedUtilityStream:
      if (printer) printer->otherValue(a.type, value);
      break;
    case ntfs::kAtIndexAllocation: break;
    default:
      if (printer) printer->unknownType(a.type);
      break;
  }
}

// The run list of a non-resident attribute (for an attribute list, also the list
// its runs hold), handed to the printer and the recorder; the walk's state is
// Initial after it, and a named attribute whose runs were recorded is no longer
// pending. False when the run list is damaged: the walk of the record ends.
bool walkRunList(const Walk& w, const AttributeView& a, size_t attrOffset, std::u16string_view name, uint64_t size,
                 WalkState& state, bool& hasPending) {
  WalkPrinter* const printer = w.printer;
  WalkRecorder* const recorder = w.recorder;
  const uint32_t number = w.in.recordNumber;
  if (printer) printer->runsStart();
  const bool isList = a.type == ntfs::kAtAttributeList;
  const size_t listBudget = std::min<uint64_t>(size, ntfs::kMaxAttributeListBytes);
  if (isList && size > ntfs::kMaxAttributeListBytes) {
    ZV_DLOG("%u: attribute list of %llu bytes, only %u read", number, (unsigned long long)size,
            unsigned(ntfs::kMaxAttributeListBytes));
    if (recorder) recorder->attributeListCut();
  }
  std::vector<std::byte>& listBytes = w.scratch.listBytes;
  listBytes.clear();
  bool listReadable = isList;
  std::vector<WalkRun>& runs = w.scratch.runs;
  runs.clear();
  uint32_t clusterTotal = 0;
  int runCount = 0;
  int64_t start = 0;
  int64_t previousStart = 0xFFFFFFFF;
  ntfs::RunListReader reader(a.runList);
  ntfs::RunElement run;
  while (reader.next(run)) {
    if (run.sparse) {
      if (printer) printer->sparseRun(run.raw);
      continue;
    }
    if (__builtin_add_overflow(start, run.offset, &start)) {
      ZV_DLOG("%u: run offset overflows in the attribute at offset %u", number, unsigned(attrOffset));
      return false;
    }
    if (start != previousStart) {
      if (printer) printer->run(start, run.length);
      ++runCount;
      if (recorder) {
        runs.push_back(WalkRun{start, run.length});
        clusterTotal += uint32_t(run.length);
      }
    }
    previousStart = start;
    if (isList) {
      if (printer) printer->listRunEnd();
      // A run that cannot be read cuts the list: the extension records it would
      // have named then join the base by their own base reference.
      if (listReadable && !(listReadable = readAttributeListRun(w, start, run.length, listBudget)) && recorder)
        recorder->attributeListCut();
    }
  }
  if (reader.error()) {
    const ntfs::DecodeError& e = *reader.error();
    ZV_DLOG("%u: %s at offset %u", number, e.what, unsigned(attrOffset + a.runListOffset + e.offset));
    return false;
  }
  if (isList && !listBytes.empty()) {
    // The runs' bytes form one list: an entry may cross from one run into the next.
    if (printer) printer->listBytesStart(Bytes(listBytes.data(), std::min<uint64_t>(listBytes.size(), size + 16)));
    walkAttributeList(w, Bytes(listBytes.data(), std::min<uint64_t>(listBytes.size(), size)));
    if (printer) printer->listBytesEnd();
  }
  if (printer) printer->runsEnd(runCount);
  if (recorder && !runs.empty()) {
    recorder->runs(a, attrOffset, state, hasPending, name, size, runs, clusterTotal);
    if (state == WalkState::Named) hasPending = false;
  }
  state = WalkState::Initial;
  if (printer) printer->runsDone();
  return true;
}

// One attribute: header, name, size, value, run list. False when the attribute is
// damaged in a way that ends the walk of the record (a run list that runs off its
// attribute).
bool walkAttribute(const Walk& w, const AttributeView& a, size_t attrOffset, WalkState& walkState) {
  WalkState state = walkState;
  WalkPrinter* const printer = w.printer;
  WalkRecorder* const recorder = w.recorder;
  if (recorder) recorder->attributeStart();

  // Header.
  if (printer) printer->header(a);
  if (recorder && w.in.isDirectory) recorder->directory();

  // The attribute's name, copied (its bytes need not be aligned).
  char16_t nameRoom[kMaxNameUnits];
  const std::u16string_view name(nameRoom, a.nameLength);
  bool hasPending = false;
  if (a.nameLength) {
    std::memcpy(nameRoom, a.bytes.data() + a.nameOffset, size_t(a.nameLength) * 2);
    hasPending = true;
    const bool isIndexName = name == u"$I30";
    if (printer) printer->attributeName(name, isIndexName);
    if (isIndexName && recorder) recorder->directory();
    state = WalkState::Named;
  }

  uint64_t size = walkSize(w, a, attrOffset, state);
  walkValue(w, a, state, size);
  if (a.nonResident && a.runListOffset != 0 && !walkRunList(w, a, attrOffset, name, size, state, hasPending))
    return false;
  if (a.nonResident && printer) printer->nonResidentEnd();

  // A named attribute without stored runs.
  if (hasPending && recorder) recorder->namedWithoutRuns(a, name, size);
  if (recorder) recorder->attributeEnd();
  walkState = state;
  return true;
}

}  // namespace

const char* attributeTypeName(uint32_t typeCode) {
  // Keeps bits 4 to 15 only, so 0x83 finds ":$DATA", and so does 0x10080.
  const uint32_t masked = typeCode & 0xFFF0;
  for (const auto& t : kTypeNames)
    if (t.type == masked) return t.name;
  return nullptr;
}

const char* streamTypeSuffix(uint32_t typeCode) {
  // Tests the full code, not the masked one: 0x80 gives an empty suffix, while 0x10080 gives
  // ":$DATA" from the table.
  if (typeCode >= 0x80 && typeCode <= 0x8F) return "";
  const char* name = attributeTypeName(typeCode);
  return name ? name : "";
}

void walkAttributes(const WalkInput& in, WalkPrinter* printer, WalkRecorder* recorder, WalkScratch& scratch) {
  ZV_PROFILE("AnalyzeMFTAttribute");
  const Walk w{in, printer, recorder, scratch};
  // Begins anew for each record and is then carried through all its attributes.
  WalkState state = WalkState::Initial;
  ntfs::AttributeIterator it(in.record);
  AttributeView& a = scratch.attribute;
  while (it.next(a))
    if (!walkAttribute(w, a, it.offset(), state)) return;
  if (const auto& error = it.error()) {
    // A record below 48 bytes gets a message with its length, since no attribute offset would mean
    // anything there.
    if (in.record.size() < ntfs::rec::kHeaderSize)
      ZV_DLOG("%u: record of %u bytes, shorter than its header", in.recordNumber, unsigned(in.record.size()));
    else
      ZV_DLOG("%u: %s at offset %u (found %llu)", in.recordNumber, error->what, unsigned(error->offset),
              (unsigned long long)error->found);
  }
}

}  // namespace zv
