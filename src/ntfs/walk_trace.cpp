/*
 * Turns the callbacks of an attribute walk into text, some for the trace file, some for the result
 * file and some for both. Plain fields are formatted here, while typed values go to the Display
 * functions, and the dump flag is the only state held. Several callbacks write just a piece of a
 * line, so the output reads correctly only in the order the walk uses: sizes, start of the runs,
 * each run, their count, then the line ends.
 */
#include "ntfs/walk_trace.h"

#include "kvlib/trace.h"
#include "ntfs/decoders.h"

namespace zv {

using ntfs::readLe;

void TracePrinter::header(const ntfs::AttributeView& a) {
  // Nothing below goes to the result file, so a walk with only that file open can leave here.
  if (!kv::traceFile) return;
  if (dump_) {
    kv::tracePrintf("----------Attribute Start----------\n");
    kv::tracePrintf("Attribute Code 0x%x(%s) Size %d 0x%x\n", a.type, attributeTypeName(a.type), int32_t(a.length),
                    a.length);
    kv::tracePrintf("Attribute is nonresident 0x%x\n", unsigned(readLe<uint8_t>(a.bytes, ntfs::attr::kNonResident)));
    kv::tracePrintf("Length of Attribute Name %d\n", int(a.nameLength));
    kv::tracePrintf("Offset of the name of the attribute %d\n", int(int16_t(a.nameOffset)));
    kv::tracePrintf("Flags 0x%x \n", unsigned(a.flags));
    kv::tracePrintf("Instance %d\n", int(a.instance));
  } else {
    kv::tracePrintf("Attribute Code 0x%x(%s) Size %d 0x%x\n", a.type, attributeTypeName(a.type), int32_t(a.length),
                    a.length);
  }
}

void TracePrinter::attributeName(std::u16string_view name, bool isIndexName) {
  kv::tracePrintf("●attrHeader name=%s\n", name);
  // The prefix shares the line with the name: an index gives "directory stream=$I30".
  if (isIndexName) kv::resultPrintf("directory ");
  kv::resultPrintf("stream=%s\n", name);
}

void TracePrinter::nonResidentSizes(const ntfs::AttributeView& a, uint64_t size) {
  if (dump_) {
    kv::tracePrintf("LowVcn=%lld 0x%llx\n", (long long)a.lowVcn, (unsigned long long)a.lowVcn);
    kv::tracePrintf("HighVcn=%lld 0x%llx\n", (long long)a.highVcn, (unsigned long long)a.highVcn);
    kv::tracePrintf("RunArrayOffset=%d\n", int(a.runListOffset));
    kv::tracePrintf("CompressionUnit=%d\n", int(a.compressionUnit));
  }
  kv::tracePrintf("AllocatedSize=%lld\n", (long long)a.allocatedSize);
  kv::tracePrintf("DataSize=%lld\n", (long long)a.dataSize);
  kv::tracePrintf("InitializedSize=%lld\n", (long long)a.initializedSize);
  // DataSize above is the stored field, while size is the walk's value with negatives turned to 0:
  // a stored -5 gives DataSize=-5 but size=0. The line stays open because the cluster list
  // continues it.
  kv::resultPrintf("size=%lld  ", (long long)size);
  if (dump_) dumpfo(a.bytes.data(), a.length);
}

// Does not test dump_, because walkAttribute calls it only when the walk input's own dump flag is
// set.
void TracePrinter::residentHeader(const ntfs::AttributeView& a) {
  kv::tracePrintf("Size of Attribute Data %d\n", int32_t(a.valueLength));
  kv::tracePrintf("Offset of Attribute Data %d\n", int(int16_t(a.valueOffset)));
  kv::tracePrintf("Resident Attribute Flags 0x%x\n", unsigned(a.residentFlags));
  dumpfo(a.bytes.data(), a.length);
}

void TracePrinter::standardInformation(ntfs::Bytes value) { DisplayStandardInformationAttribute(value, dump_); }

void TracePrinter::fileName(ntfs::Bytes value, const FileNameValue& name) {
  DisplayFileNameAttribute(value, name, dump_);
}

void TracePrinter::attributeList(const std::vector<ntfs::AttrListEntry>& entries, ntfs::ListEnd end,
                                 uint32_t recordNumber) {
  DisplayAttributeList(entries, end, dump_, recordNumber);
}

void TracePrinter::residentData(uint32_t valueLength) {
  if (kv::traceOrResultOpen()) DisplayDataAttribute(valueLength);
}

void TracePrinter::otherValue(uint32_t type, ntfs::Bytes value) {
  // The cases match the types walkAttribute passes on. A type added there needs a case here too,
  // or it is dropped silently.
  switch (type) {
    case ntfs::kAtVolumeName: DisplayVolumeattribute(value, dump_); break;
    case ntfs::kAtVolumeInformation: DisplayVolumeInformationAttribute(value, dump_); break;
    case ntfs::kAtIndexRoot: DisplayIndexRootAttribute(value, dump_); break;
    case ntfs::kAtBitmap: DisplayBitmapAttribute(value, dump_); break;
    case ntfs::kAtReparsePoint: DisplayReparsePoint(value, dump_); break;
    case ntfs::kAtLoggedUtilityStream: DisplayLOGGED_UTILITY_STREAM(value, dump_); break;
    default: break;
  }
}

void TracePrinter::unknownType(uint32_t type) { kv::tracePrintf("**************unknown attr 0x%x \n", type); }

void TracePrinter::runsStart() {
  // Opens the list that run, runsEnd and runsDone complete: 8 clusters at 100 and 4 at 200 give
  // "cluster=100(8)200(4){2}" in the result file.
  kv::resultPrintf("cluster=");
  kv::tracePrintf("★cluster=");
}

void TracePrinter::sparseRun(ntfs::Bytes raw) {
  // Goes to the trace only, so the result file lists just the stored runs.
  kv::tracePrintf("virtual cluster ");
  dumpfo(raw.data(), raw.size());
}

void TracePrinter::run(int64_t start, uint64_t length) {
  kv::tracePrintf("%llu(%llu)", (unsigned long long)start, (unsigned long long)length);
  kv::resultPrintf("%llu(%llu)", (unsigned long long)start, (unsigned long long)length);
}

void TracePrinter::listRunEnd() { kv::tracePrintf("\n"); }

void TracePrinter::listBytesStart(ntfs::Bytes shown) {
  dumpfo(shown.data(), shown.size());
  kv::tracePrintf("sublist\n");
}

void TracePrinter::listBytesEnd() { kv::tracePrintf("sublist end\n"); }

void TracePrinter::runsEnd(int runCount) {
  kv::tracePrintf("{%d}", runCount);
  kv::resultPrintf("{%d}", runCount);
}

// Ends the result file's line only; the trace line is ended by nonResidentEnd, which also comes
// for an attribute without a run list.
void TracePrinter::runsDone() { kv::resultPrintf("\n"); }

void TracePrinter::nonResidentEnd() { kv::tracePrintf("\n"); }

// The pointer returned is the caller's own object, which must outlive the walk. Null makes the
// walk skip its printer calls.
WalkPrinter* tracePrinterIfOpen(TracePrinter& printer) { return kv::traceOrResultOpen() ? &printer : nullptr; }

}  // namespace zv
