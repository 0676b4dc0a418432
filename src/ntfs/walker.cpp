#include "ntfs/walker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"
#include "kvlib/trace.h"
#include "ntfs/decode.h"
#include "ntfs/decoders.h"
#include "ntfs/ondisk.h"

namespace zv {

using ntfs::AttributeView;
using ntfs::Bytes;
using ntfs::readLe;

namespace {

// Walk state, carried from attribute to attribute within one record.
enum WalkState : int {
  WALK_PRIMARY = 1,  // the unnamed $DATA's size and runs belong to the entry
  WALK_NAMED = 2,    // the attribute's size, runs and name make a sub-entry
  WALK_INITIAL = 3,  // no file name yet, or the last attribute's runs were used up
};

// NTFS limits an attribute list to 256 KiB; reading more for one list would only
// follow a damaged length. Each run is also read as at most 65536 clusters.
constexpr size_t kMaxAttributeListBytes = 256 * 1024;
constexpr uint64_t kMaxAttributeListRunClusters = 65536;

const struct {
  uint32_t type;
  const char* name;
} kTypeNames[] = {
    {0x10, ":$STANDARD_INFORMATION"}, {0x20, ":$ATTRIBUTE_LIST"},      {0x30, ":$FILE_NAME"},
    {0x40, ":$OBJECT_ID"},            {0x50, ":$SECURITY_DESCRIPTOR"}, {0x60, ":$VOLUME_NAME"},
    {0x70, ":$VOLUME_INFORMATION"},   {0x80, ":$DATA"},                {0x90, ":$INDEX_ROOT"},
    {0xA0, ":$INDEX_ALLOCATION"},     {0xB0, ":$BITMAP"},              {0xC0, ":$REPARSE_POINT"},
    {0xD0, ":$EA_INFORMATION"},       {0xE0, ":$EA"},                  {0xF0, ":$PROPERTY_SET"},
    {0x100, ":$LOGGED_UTILITY_STREAM"},
};

// Room for a stream name (at most 255 units) with a type suffix after it.
constexpr size_t kMaxSuffixUnits = 32;
constexpr size_t kStreamNameRoom = 255 + kMaxSuffixUnits;

// kTypeNames as UTF-16, widened once (the names are ASCII).
struct TypeSuffix16 {
  char16_t text[kMaxSuffixUnits];
  size_t length;
};
const TypeSuffix16* typeSuffixes16() {
  static const auto table = [] {
    std::array<TypeSuffix16, std::size(kTypeNames)> t{};
    for (size_t i = 0; i < t.size(); ++i) {
      const char* name = kTypeNames[i].name;
      size_t n = 0;
      for (; name[n] && n < kMaxSuffixUnits; ++n) t[i].text[n] = char16_t(uint8_t(name[n]));
      t[i].length = n;
    }
    return t;
  }();
  return table.data();
}

// Writes attributeTypeName, or "?%02X?" with the type code when the table has
// none, as UTF-16 to out (room for kMaxSuffixUnits); returns the units written.
size_t writeTypeSuffix(uint32_t type, char16_t* out) {
  const uint32_t masked = type & 0xFFF0;
  for (size_t i = 0; i < std::size(kTypeNames); ++i) {
    if (kTypeNames[i].type != masked) continue;
    const TypeSuffix16& s = typeSuffixes16()[i];
    std::copy(s.text, s.text + s.length, out);
    return s.length;
  }
  const std::string unknown = fmt::sprintf("?%02X?", type);  // ASCII, at most 10 characters
  std::copy(unknown.begin(), unknown.end(), out);
  return unknown.size();
}

struct WalkContext {
  VolumeInfo& slot;
  Volume* volume;
  bool dump;
  uint32_t recordNumber;
  MftEntry* entry;
  kv::allocfixeddata* arena;
  bool isDirectory;
};

void makeSubEntry(const WalkContext& c, std::u16string_view name, uint64_t size, const ClusterRun* runs,
                  uint32_t clusters) {
  MftEntry& e = *c.entry;
  MftEntry sub{};
  sub.name = c.arena->allocFixedString(name);
  sub.parentRecord = e.parentRecord;
  sub.baseRecord = e.baseRecord == -1 ? int32_t(c.recordNumber) : e.baseRecord;
  sub.runs = runs;
  sub.clusterCount = clusters;
  sub.dataSize = size;
  sub.attrList = nullptr;
  sub.marks = 0;
  appendSubEntry(e, sub);
}

// Reads the clusters of one run of a non-resident attribute list and appends them
// to listBytes, within the list's byte budget. False when the read failed (the
// list is then cut before this run: its entries cannot be found again after a gap).
bool readAttributeListRun(const WalkContext& c, int64_t start, uint64_t length, size_t budget,
                          std::vector<std::byte>& listBytes) {
  const uint32_t bpc = c.slot.bytesPerCluster();
  if (!c.volume || bpc == 0 || listBytes.size() >= budget) return true;
  uint64_t clusters = std::min(length, kMaxAttributeListRunClusters);
  clusters = std::min<uint64_t>(clusters, (budget - listBytes.size() + bpc - 1) / bpc);
  uint64_t offset;
  if (start < 0 || __builtin_mul_overflow(uint64_t(start), uint64_t(bpc), &offset)) {
    ZV_DLOG("%u: attribute list run at cluster %lld outside the volume", c.recordNumber, (long long)start);
    return false;
  }
  const size_t bytes = size_t(clusters) * bpc;  // at most budget + one cluster
  const size_t at = listBytes.size();
  listBytes.resize(at + bytes, std::byte{0xFD});
  if (!c.volume->readSectors(offset, listBytes.data() + at, uint32_t(bytes))) {
    ZV_DLOG("%u: attribute list run at cluster %lld could not be read", c.recordNumber, (long long)start);
    listBytes.resize(at);
    return false;
  }
  return true;
}

// One attribute. False when the attribute is damaged in a way that ends the walk
// of the record (a run list that runs off its attribute).
bool DisplayAttributeHeader(const WalkContext& c, const AttributeView& a, size_t attrOffset, int& walkState) {
  int state = walkState;
  MftEntry* entry = c.entry;
  const bool dump = c.dump;
  // Attribute-list references of this attribute, in an array this thread reuses
  // (the walk never re-enters itself).
  static thread_local std::vector<AttrListRef> refs;
  refs.clear();

  // Step 1: header.
  if (kv::traceFile) {
    if (dump) {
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
  if (entry && c.isDirectory) entry->flags |= ENTRY_DIRECTORY;

  // The attribute's name, copied (its bytes need not be aligned) into room that
  // also takes a type suffix after it.
  char16_t nameRoom[kStreamNameRoom];
  const size_t nameUnits = a.nameLength;
  const std::u16string_view pendingName(nameRoom, nameUnits);
  bool hasPending = false;
  if (a.nameLength) {
    std::memcpy(nameRoom, a.bytes.data() + a.nameOffset, nameUnits * 2);
    hasPending = true;
    kv::tracePrintf("●attrHeader name=%s\n", pendingName);
    if (pendingName == u"$I30") {
      kv::resultPrintf("directory ");
      if (entry) entry->flags |= ENTRY_DIRECTORY;
    }
    state = WALK_NAMED;
    kv::resultPrintf("stream=%s\n", pendingName);
  }

  // Step 2: size.
  uint64_t size = 0;
  if (a.nonResident) {
    int64_t dataSize = a.dataSize;
    if (dataSize < 0) {
      ZV_DLOG("%u: negative data size %lld at offset %u", c.recordNumber, (long long)dataSize, unsigned(attrOffset));
      dataSize = 0;
    }
    size = uint64_t(dataSize);
    if (dump) {
      kv::tracePrintf("LowVcn=%lld 0x%llx\n", (long long)a.lowVcn, (unsigned long long)a.lowVcn);
      kv::tracePrintf("HighVcn=%lld 0x%llx\n", (long long)a.highVcn, (unsigned long long)a.highVcn);
      kv::tracePrintf("RunArrayOffset=%d\n", int(a.runListOffset));
      kv::tracePrintf("CompressionUnit=%d\n", int(a.compressionUnit));
    }
    kv::tracePrintf("AllocatedSize=%lld\n", (long long)a.allocatedSize);
    kv::tracePrintf("DataSize=%lld\n", (long long)a.dataSize);
    kv::tracePrintf("InitializedSize=%lld\n", (long long)a.initializedSize);
    if (!dump && entry && a.type == ntfs::kAtData && (state == WALK_PRIMARY || state == WALK_INITIAL)) {
      if (entry->dataSize != 0 && entry->dataSize != size && size != 0)
        ZV_DLOG("%d: oldsize=%llu -> %llu ", int32_t(c.recordNumber), (unsigned long long)entry->dataSize,
                (unsigned long long)size);
      entry->dataSize = size;
    }
    kv::resultPrintf("size=%lld  ", (long long)size);
    if (dump) dumpfo(a.bytes.data(), a.length);
  } else if (dump) {
    kv::tracePrintf("Size of Attribute Data %d\n", int32_t(a.valueLength));
    kv::tracePrintf("Offset of Attribute Data %d\n", int(int16_t(a.valueOffset)));
    kv::tracePrintf("Resident Attribute Flags 0x%x\n", unsigned(a.residentFlags));
    dumpfo(a.bytes.data(), a.length);
  }

  // Step 3: dispatch by type. A non-resident attribute has no value here.
  const Bytes value = a.nonResident ? Bytes{} : a.value;
  switch (a.type) {
    case ntfs::kAtStandardInformation:
      DisplayStandardInformationAttribute(entry, value, dump, c.recordNumber);
      break;
    case ntfs::kAtAttributeList:
      // A resident list runs from its value to the end of the attribute record.
      if (!a.nonResident) DisplayAttributeList(a.bytes.subspan(a.valueOffset), dump, c.recordNumber, refs, c.arena);
      break;
    case ntfs::kAtFileName:
      DisplayFileNameAttribute(entry, value, dump, c.arena, c.recordNumber);
      state = WALK_PRIMARY;
      break;
    case ntfs::kAtSecurityDescriptor:
      state = WALK_INITIAL;
      break;
    case ntfs::kAtVolumeName:
      DisplayVolumeattribute(value, dump);
      break;
    case ntfs::kAtVolumeInformation:
      DisplayVolumeInformationAttribute(value, dump);
      break;
    case ntfs::kAtData:
      // An unnamed $DATA in the initial state is the file's own data: a
      // $SECURITY_DESCRIPTOR stored in the record (ntfs-3g writes one into every
      // record) must not cost a small file its size.
      if (state == WALK_INITIAL) state = WALK_PRIMARY;
      if (!a.nonResident) {
        if (kv::traceOrResultOpen()) DisplayDataAttribute(a.valueLength);
        if (state == WALK_PRIMARY || state == WALK_NAMED) size = a.valueLength;
        if (entry && state == WALK_PRIMARY) {
          if (entry->dataSize != 0)
            ZV_DLOG("%d: oldsize=%llu -> %llu ", int32_t(c.recordNumber), (unsigned long long)entry->dataSize,
                    (unsigned long long)size);
          entry->dataSize = size;
        }
      }
      break;
    case ntfs::kAtIndexRoot:
      DisplayIndexRootAttribute(value, dump);
      break;
    case ntfs::kAtIndexAllocation:
      break;
    case ntfs::kAtBitmap:
      DisplayBitmapAttribute(value, dump);
      break;
    case ntfs::kAtReparsePoint:
      DisplayReparsePoint(value, dump);
      break;
    case ntfs::kAtLoggedUtilityStream:
      DisplayLOGGED_UTILITY_STREAM(value, dump);
      break;
    default:
      kv::tracePrintf("**************unknown attr 0x%x \n", a.type);
      break;
  }

  // Step 4: run list.
  if (a.nonResident && a.runListOffset != 0) {
    kv::resultPrintf("cluster=");
    kv::tracePrintf("★cluster=");
    const bool isList = a.type == ntfs::kAtAttributeList;
    const size_t listBudget = std::min<uint64_t>(size, kMaxAttributeListBytes);
    if (isList && size > kMaxAttributeListBytes)
      ZV_DLOG("%u: attribute list of %llu bytes, only %u read", c.recordNumber, (unsigned long long)size,
              unsigned(kMaxAttributeListBytes));
    std::vector<std::byte> listBytes;
    bool listReadable = isList;
    // One array for every attribute this thread walks: it keeps its room, so a
    // load allocates it once (the walk never re-enters itself).
    static thread_local std::vector<ClusterRun> runs;
    runs.clear();
    uint32_t clusterTotal = 0;
    int runCount = 0;
    int64_t start = 0;
    int64_t previousStart = 0xFFFFFFFF;
    ntfs::RunListReader reader(a.runList);
    ntfs::RunElement run;
    while (reader.next(run)) {
      if (run.sparse) {
        kv::tracePrintf("virtual cluster ");
        dumpfo(run.raw.data(), run.raw.size());
        continue;
      }
      if (__builtin_add_overflow(start, run.offset, &start)) {
        ZV_DLOG("%u: run offset overflows in the attribute at offset %u", c.recordNumber, unsigned(attrOffset));
        return false;
      }
      if (start != previousStart) {
        kv::tracePrintf("%llu(%llu)", (unsigned long long)start, (unsigned long long)run.length);
        kv::resultPrintf("%llu(%llu)", (unsigned long long)start, (unsigned long long)run.length);
        ++runCount;
        if (entry) {
          runs.push_back(ClusterRun{uint32_t(start), uint32_t(run.length)});
          clusterTotal += uint32_t(run.length);
        }
      }
      previousStart = start;
      if (isList) {
        kv::tracePrintf("\n");
        if (listReadable) listReadable = readAttributeListRun(c, start, run.length, listBudget, listBytes);
      }
    }
    if (reader.error()) {
      const ntfs::DecodeError& e = *reader.error();
      ZV_DLOG("%u: %s at offset %u", c.recordNumber, e.what, unsigned(attrOffset + a.runListOffset + e.offset));
      return false;
    }
    if (isList && !listBytes.empty()) {
      // The runs' bytes form one list: an entry may cross from one run into the next.
      dumpfo(listBytes.data(), std::min<uint64_t>(listBytes.size(), size + 16));
      kv::tracePrintf("sublist\n");
      DisplayAttributeList(Bytes(listBytes.data(), std::min<uint64_t>(listBytes.size(), size)), dump,
                           c.recordNumber, refs, c.arena);
      kv::tracePrintf("sublist end\n");
    }
    kv::tracePrintf("{%d}", runCount);
    kv::resultPrintf("{%d}", runCount);

    if (entry && !runs.empty() && c.arena) {
      runs.push_back(ClusterRun{kRunEnd, 0});
      auto arenaRuns = [&] {
        return static_cast<const ClusterRun*>(
            c.arena->allocFixedData(runs.data(), runs.size() * sizeof(ClusterRun)));
      };
      if (state == WALK_PRIMARY) {
        if (entry->runs) {
          ZV_DLOG("(mft=%d type=%d)\n", int32_t(c.recordNumber), 1);
        } else {
          entry->runs = arenaRuns();
          entry->clusterCount = clusterTotal;
        }
      } else if (state == WALK_NAMED && hasPending) {
        size_t units = nameUnits;
        if (a.type != ntfs::kAtData) units += writeTypeSuffix(a.type, nameRoom + units);
        hasPending = false;
        makeSubEntry(c, std::u16string_view(nameRoom, units), size, arenaRuns(), clusterTotal);
      } else {
        // WALK_INITIAL; or WALK_NAMED left over from an earlier named attribute,
        // which leaves this unnamed one nothing but its type to be called by.
        if (state == WALK_NAMED)
          ZV_DLOG("%u: unnamed attribute 0x%x after a named one at offset %u, named by its type", c.recordNumber,
                  a.type, unsigned(attrOffset));
        char16_t suffix[kMaxSuffixUnits];
        makeSubEntry(c, std::u16string_view(suffix, writeTypeSuffix(a.type, suffix)), size, arenaRuns(),
                     clusterTotal);
      }
    }
    state = WALK_INITIAL;
    kv::resultPrintf("\n");
  }
  if (a.nonResident) kv::tracePrintf("\n");

  // Step 5: a named attribute without stored runs.
  if (hasPending && entry && c.arena) {
    size_t units = nameUnits;
    if (a.type != ntfs::kAtData) units += writeTypeSuffix(a.type, nameRoom + units);
    makeSubEntry(c, std::u16string_view(nameRoom, units), size, nullptr, 0);
  }

  // Step 6: attribute-list references.
  if (!refs.empty()) {
    refs.push_back(AttrListRef{-1, 0, nullptr});
    if (entry && c.arena)
      entry->attrList = static_cast<const AttrListRef*>(
          c.arena->allocFixedData(refs.data(), refs.size() * sizeof(AttrListRef)));
  }
  walkState = state;
  return true;
}

}  // namespace

const char* attributeTypeName(uint32_t typeCode) {
  const uint32_t masked = typeCode & 0xFFF0;
  for (const auto& t : kTypeNames)
    if (t.type == masked) return t.name;
  return nullptr;
}

const char* streamTypeSuffix(uint32_t typeCode) {
  if (typeCode >= 0x80 && typeCode <= 0x8F) return "";
  const char* name = attributeTypeName(typeCode);
  return name ? name : "";
}

void AnalyzeMFTAttribute(VolumeInfo& slot, Volume* volume, std::span<const std::byte> record, bool dump,
                         uint32_t recordNumber, MftEntry* entry, kv::allocfixeddata* arena, bool isDirectory) {
  ZV_PROFILE("AnalyzeMFTAttribute");
  if (record.size() < ntfs::rec::kHeaderSize) {
    ZV_DLOG("%u: record of %u bytes, shorter than its header", recordNumber, unsigned(record.size()));
    return;
  }
  // Only the bytes in use hold attributes; never trust more than the buffer.
  const size_t inUse = std::min<size_t>(readLe<uint32_t>(record, ntfs::rec::kBytesInUse), record.size());
  const Bytes bytes = record.first(inUse);
  const WalkContext c{slot, volume, dump, recordNumber, entry, arena, isDirectory};
  int state = WALK_INITIAL;
  size_t offset = readLe<uint16_t>(record, ntfs::rec::kAttrOffset);
  AttributeView a;
  ntfs::DecodeError error;
  for (;;) {
    if (!ntfs::parseAttribute(bytes, offset, a, &error)) {
      ZV_DLOG("%u: %s at offset %u (found %llu)", recordNumber, error.what, unsigned(error.offset),
              (unsigned long long)error.found);
      return;
    }
    if (a.type == ntfs::attr::kEnd) return;
    if (!DisplayAttributeHeader(c, a, offset, state)) return;
    offset += a.length;  // parseAttribute guarantees a length of at least a header
  }
}

}  // namespace zv
