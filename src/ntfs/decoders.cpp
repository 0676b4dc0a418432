#include "ntfs/decoders.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "kvlib/debuglog.h"
#include "kvlib/text.h"
#include "kvlib/trace.h"
#include "ntfs/walker.h"

namespace zv {

using ntfs::Bytes;
using ntfs::readLe;

namespace {

// Copies count UTF-16 units from possibly unaligned bytes.
std::u16string copyName(Bytes b, size_t offset, size_t count) {
  std::u16string s(count, u'\0');
  if (count) std::memcpy(s.data(), b.data() + offset, count * 2);
  return s;
}

// Copies count UTF-16 units from possibly unaligned bytes straight into the arena,
// with a terminating zero, as allocFixedString would from a string; null when the
// arena has no memory left.
const char16_t* arenaName(kv::allocfixeddata& arena, Bytes b, size_t offset, size_t count) {
  auto* p = static_cast<char16_t*>(arena.allocRaw((count + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  if (count) std::memcpy(p, b.data() + offset, count * 2);
  p[count] = u'\0';
  return p;
}

bool has(Bytes b, size_t offset, size_t width) { return offset <= b.size() && b.size() - offset >= width; }

// "%S" of a null type name prints "(null)", as the C run time does.
const char* typeNameOrNull(uint32_t type) { return attributeTypeName(type); }

}  // namespace

// ---------------------------------------------------------------------------
// Text helpers

void dumpfo(const void* bytes, size_t count) {
  if (!kv::traceFile) return;
  constexpr size_t kMaxDump = 4096;
  count = std::min(count, kMaxDump);
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::string out;
  out.reserve(count * 4 + (count / 16 + 1) * 40);
  std::string chars;
  for (size_t i = 0; i < count; ++i) {
    if (i % 16 == 0) {
      if (kv::dumpShowAddress)
        out += fmt::sprintf("%08X %04x : ", uint32_t(reinterpret_cast<uintptr_t>(p + i)), unsigned(i));
      else
        out += fmt::sprintf("%04x : ", unsigned(i));
    }
    out += fmt::sprintf("%02X ", unsigned(p[i]));
    chars += (p[i] >= 0x20 && p[i] <= 0x7E) ? char(p[i]) : ' ';
    if (i % 16 == 15) {
      out += " [" + chars + "]\n";
      chars.clear();
    }
  }
  if (!chars.empty()) out += " [" + chars + "]";
  out += "\n";
  kv::traceWrite(out);
}

std::string filetimeText(uint64_t filetime) {
  // FILETIME counts 100 ns from 1601-01-01 UTC; 11644473600 s lie between that and 1970.
  constexpr int64_t kEpochDifference = 11644473600LL;
  const time_t t = time_t(int64_t(filetime / 10000000ULL) - kEpochDifference);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return "0000/00/00 00:00:00";
  return fmt::sprintf("%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
}

const char* fileNameNamespaceName(uint8_t nameSpace) {
  switch (nameSpace) {
    case 0: return "POSIX";
    case 1: return "WIN32 LFN";
    case 2: return "DOS";
    case 3: return "DOS & Windows same";
    default: return "";
  }
}

const char* collationRuleName(uint32_t rule) {
  switch (rule) {
    case 0: return "Binary";
    case 1: return "File Name";
    case 2: return "Unicode";
    case 16: return "Long";
    case 17: return "SID";
    case 18: return "Decurity Hash";
    case 19: return "Unsigned Long";
    default: return "";
  }
}

std::string volumeFlagNames(uint16_t flags) {
  static constexpr struct {
    uint16_t bit;
    const char* name;
  } kNames[] = {{0x01, "VOLUME is Dirty"},         {0x02, "VOLUME Resize Log File"},
                {0x04, "VOLUME Upgrade on Mount"}, {0x08, "VOLUME Mounted on NT4"},
                {0x10, "VOLUME Delete USN Underway"}, {0x20, "VOLUME Repair Object ID"}};
  std::string s;
  for (const auto& n : kNames)
    if (flags & n.bit) s += n.name;
  return s;
}

std::string fileAttributeNames(uint32_t attributes) {
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{0x1, "READONLY "},
                {0x2, "HIDDEN "},
                {0x4, "SYSTEM "},
                {0x10, "DIRECTORY "},
                {0x20, "ARCHIVE "},
                {0x40, "DEVICE "},
                {0x80, "NORMAL "},
                {0x100, "TEMPORARY "},
                {0x200, "SPARSE "},
                {0x400, "REPARSE "},
                {0x800, "COMPRESSED "},
                {0x1000, "OFFLINE "},
                {0x2000, "CONTENT NOT INDEXED "},
                {0x4000, "ENCRYPTED "},
                {0x10000000, "DUPLICATE FILE NAME INDEX "},
                {0x20000000, "DUPLICATE VIEW NAME INDEX "}};
  std::string s;
  for (const auto& n : kNames)
    if (attributes & n.bit) s += n.name;
  return s;
}

// ---------------------------------------------------------------------------
// Decoders

void DisplayStandardInformationAttribute(MftEntry* entry, Bytes value, bool dump, uint32_t recordNumber) {
  namespace si = ntfs::stdinfo;
  if (value.size() < si::kSizeV1)
    ZV_DLOG("%u: $STANDARD_INFORMATION of %u bytes, shorter than %u", recordNumber, unsigned(value.size()),
            unsigned(si::kSizeV1));
  if (kv::traceFile) {
    kv::tracePrintf("--Attribute Name Standard Information--\n");
    auto time = [&](size_t off, const char* format) {
      if (has(value, off, 8)) kv::tracePrintf(format, filetimeText(readLe<uint64_t>(value, off)));
    };
    auto i32 = [&](size_t off, const char* format) {
      if (has(value, off, 4)) kv::tracePrintf(format, readLe<int32_t>(value, off));
    };
    auto pair = [&](size_t off, const char* format) {
      if (has(value, off, 8)) kv::tracePrintf(format, readLe<int32_t>(value, off), readLe<int32_t>(value, off + 4));
    };
    auto attributes = [&] {
      if (!has(value, si::kAttributes, 4)) return;
      const uint32_t a = readLe<uint32_t>(value, si::kAttributes);
      kv::tracePrintf("File Attributes 0x%x %s\n", a, fileAttributeNames(a));
    };
    time(si::kCreation, "Creation Time %s\n");
    time(si::kModified, "Last Change of Data Attribute %s\n");
    if (dump) time(si::kMftChanged, "Last Change of MFT %s \n");
    time(si::kAccessed, "Last Change of File %s \n");
    attributes();
    if (dump) {
      i32(si::kMaxVersions, "Versions Allowed %d\n");
      i32(si::kVersion, "Version Number %d\n");
      i32(si::kClassId, "Class ID %d\n");
      i32(si::kOwnerId, "Owner ID %d\n");
      i32(si::kSecurityId, "Security ID %d\n");
      pair(si::kQuotaCharged, "Quotas %d %d\n");
      pair(si::kUsn, "Update Sequence Number %d %d\n");
    }
  }
  if (entry && has(value, si::kModified, 8)) entry->modifiedTime = readLe<uint64_t>(value, si::kModified);
}

void DisplayFileNameAttribute(MftEntry* entry, Bytes value, bool dump, kv::allocfixeddata* arena,
                              uint32_t recordNumber) {
  namespace fn = ntfs::fname;
  if (value.size() < fn::kName) {
    ZV_DLOG("%u: $FILE_NAME of %u bytes, shorter than %u", recordNumber, unsigned(value.size()),
            unsigned(fn::kName));
    return;
  }
  const uint8_t nameLength = readLe<uint8_t>(value, fn::kNameLength);
  const uint8_t nameSpace = readLe<uint8_t>(value, fn::kNamespace);
  if (value.size() - fn::kName < size_t(nameLength) * 2) {
    ZV_DLOG("%u: $FILE_NAME of %u bytes, too short for a name of %u characters", recordNumber,
            unsigned(value.size()), unsigned(nameLength));
    return;
  }
  const uint64_t parent = ntfs::fileRefRecord(readLe<uint64_t>(value, fn::kParent));

  if (kv::traceOrResultOpen()) {
    kv::tracePrintf("--Attribute Name File Name--\n");
    kv::tracePrintf("parentDirectory=%llu, 0x%llx\n", (unsigned long long)parent, (unsigned long long)parent);
    if (kv::traceFile && dump) {
      kv::tracePrintf("Creation Time %s\n", filetimeText(readLe<uint64_t>(value, fn::kCreation)));
      kv::tracePrintf("Last Change of Data Attribute %s\n", filetimeText(readLe<uint64_t>(value, fn::kModified)));
      kv::tracePrintf("Last Change of MFT %s\n", filetimeText(readLe<uint64_t>(value, fn::kMftChanged)));
      kv::tracePrintf("Last Change of File %s\n", filetimeText(readLe<uint64_t>(value, fn::kAccessed)));
    }
    const uint64_t allocated = readLe<uint64_t>(value, fn::kAllocatedSize);
    kv::tracePrintf("Allocated for data %u %u\n", uint32_t(allocated), uint32_t(allocated >> 32));
    kv::tracePrintf("Data Size %lld \n", (long long)readLe<int64_t>(value, fn::kDataSize));
    if (dump) {
      const uint32_t attributes = readLe<uint32_t>(value, fn::kAttributes);
      kv::tracePrintf("File Attributes 0x%x %s\n", attributes, fileAttributeNames(attributes));
      kv::tracePrintf("Reparse Point 0x%x\n", readLe<uint32_t>(value, fn::kReparseTag));
      kv::tracePrintf("Length of Filename %d\n", int(nameLength));
      kv::tracePrintf("File name flags 0x%x %s\n", unsigned(nameSpace), fileNameNamespaceName(nameSpace));
    }
    if (nameSpace <= 3) {
      const std::u16string name = copyName(value, fn::kName, nameLength);
      kv::resultPrintf("filename=%s\n", name);
      kv::tracePrintf("●%s\n", name);
    }
  }

  if (!entry) return;
  if (nameSpace == 2) {
    // A DOS short name only fixes the parent when no other name came first; the
    // short name itself is not kept.
    if (entry->parentRecord == 0) entry->parentRecord = uint32_t(parent);
    return;
  }
  if (nameSpace > 3 || !arena) return;
  const char16_t* name = arenaName(*arena, value, fn::kName, nameLength);
  if (!entry->name) {
    entry->name = name;
    entry->parentRecord = uint32_t(parent);
    return;
  }
  // A further name of the same file: a hard link.
  MftEntry link{};
  link.name = name;
  link.parentRecord = uint32_t(parent);
  link.baseRecord = entry->baseRecord == -1 ? int32_t(recordNumber) : entry->baseRecord;
  link.runs = entry->runs;
  link.dataSize = entry->dataSize;
  link.attrList = nullptr;
  link.marks = MARK_HARDLINK;
  appendSubEntry(*entry, link);
}

bool DisplayAttributeList(Bytes list, bool dump, uint32_t recordNumber, std::vector<AttrListRef>& refs,
                          kv::allocfixeddata* arena) {
  namespace al = ntfs::alist;
  // Bytes left after the last entry are padding when they are all zero; anything
  // else there is a damaged list.
  auto tailIsPadding = [&](size_t from) {
    return std::all_of(list.begin() + ptrdiff_t(from), list.end(), [](std::byte b) { return b == std::byte{0}; });
  };
  auto damaged = [&](size_t pos, const char* what, unsigned found) {
    ZV_DLOG("%u: attribute list entry at list offset %u: %s (%u)", recordNumber, unsigned(pos), what, found);
    return false;
  };
  // The entry at pos: is a length field there, and is it 0?
  auto atEnd = [&](size_t pos, bool& ok) {
    if (list.size() - pos < al::kLength + 2 || readLe<uint16_t>(list, pos + al::kLength) == 0) {
      ok = tailIsPadding(pos) || damaged(pos, "entry of length 0", 0);
      return true;
    }
    return false;
  };

  size_t pos = 0;
  bool ok = true;
  if (atEnd(pos, ok)) return ok;
  for (int index = 0;; ++index) {
    const size_t left = list.size() - pos;
    const uint16_t length = readLe<uint16_t>(list, pos + al::kLength);
    if (length < al::kMinSize) return damaged(pos, "entry shorter than its header", length);
    if (length > left) return damaged(pos, "entry past the end of the list", length);
    const Bytes e = list.subspan(pos, length);
    const uint32_t type = readLe<uint32_t>(e, al::kType);
    const uint8_t nameLength = readLe<uint8_t>(e, al::kNameLength);
    const uint8_t nameOffset = readLe<uint8_t>(e, al::kNameOffset);
    if (nameLength && size_t(nameOffset) + 2 * size_t(nameLength) > length)
      return damaged(pos, "name outside the entry", nameOffset);
    const uint64_t lowVcn = readLe<uint64_t>(e, al::kLowVcn);
    const uint64_t record = ntfs::fileRefRecord(readLe<uint64_t>(e, al::kFileRef));

    if (kv::traceFile) {
      kv::tracePrintf("--Attribute List %d--\n", index);
      kv::tracePrintf("AttributeType=0x%x(%s)\n", type, typeNameOrNull(type));
      if (dump) {
        kv::tracePrintf("Length=%d\n", int(length));
        kv::tracePrintf("NameLength=%d\n", int(nameLength));
        kv::tracePrintf("NameOffset=%d\n", int(nameOffset));
        kv::tracePrintf("LowVcn=%lld 0x%llx\n", (long long)lowVcn, (unsigned long long)lowVcn);
      }
      kv::tracePrintf("FileReferenceNumber=%lld 0x%llx\n", (long long)record, (unsigned long long)record);
    }

    if (record != recordNumber) {
      const char16_t* kept = nullptr;
      if (nameLength) {
        if (kv::traceOrResultOpen()) {
          const std::u16string name = copyName(e, nameOffset, nameLength);
          kv::resultPrintf("attrlist name=%s\n", name);
          kv::tracePrintf("●attrlist name=%s\n", name);
        }
        if (arena) kept = arenaName(*arena, e, nameOffset, nameLength);
      }
      if (uint32_t(record) == 0xFFFFFFFFu || uint16_t(type) == 0)
        ZV_DLOG("error %d: %x \n", int32_t(recordNumber), type);
      if (uint32_t(record) != 0) refs.push_back(AttrListRef{int32_t(uint32_t(record)), uint16_t(type), kept});
    }

    pos += length;
    if (pos >= list.size()) {
      kv::tracePrintf("--Attribute List end--\n");
      return true;
    }
    if (atEnd(pos, ok)) return ok;
  }
}

void DisplayDataAttribute(uint32_t valueLength) {
  kv::tracePrintf("--Attribute Name Data-- size=%d\n", int32_t(valueLength));
  kv::resultPrintf("residentsize=%d ", int32_t(valueLength));
}

void DisplayVolumeattribute(Bytes value, bool dump) {
  if (!dump || !kv::traceFile) return;
  std::string s = "--Attribute Name Volume--\n";
  // The low byte of each UTF-16 unit, as one character; bytes above 0x7F are
  // written as the code point of that value so the trace stays UTF-8.
  std::u16string low;
  for (size_t i = 0; i < value.size(); i += 2) low += char16_t(uint8_t(value[i]));
  s += kv::toUtf8(low);
  s += "\n";
  kv::traceWrite(s);
}

void DisplayVolumeInformationAttribute(Bytes value, bool dump) {
  if (!dump) return;
  kv::tracePrintf("--Attribute Name Volume Informtion--\n");
  if (!has(value, 10, 2)) return;
  kv::tracePrintf("NTFS Volume version number %d.%d\n", int(readLe<uint8_t>(value, 8)), int(readLe<uint8_t>(value, 9)));
  const uint16_t flags = readLe<uint16_t>(value, 10);
  kv::tracePrintf("Flags %04x %s\n", unsigned(flags), volumeFlagNames(flags));
}

void DisplayIndexRootAttribute(Bytes value, bool dump) {
  if (!dump) return;
  kv::tracePrintf("--Attribute Name Index Root--\n");
  if (!has(value, 28, 1)) return;
  kv::tracePrintf("Attribute Type 0x%x\n", readLe<uint32_t>(value, 0));
  kv::tracePrintf("Collation Rules %s\n", collationRuleName(readLe<uint32_t>(value, 4)));
  kv::tracePrintf("Index Block Size %d\n", readLe<int32_t>(value, 8));
  kv::tracePrintf("Clusters Per Index Block %d\n", int(readLe<uint8_t>(value, 12)));
  kv::tracePrintf("Index offset %d\n", readLe<int32_t>(value, 16));
  kv::tracePrintf("Index length %d\n", readLe<int32_t>(value, 20));
  kv::tracePrintf("Allocated Size %d\n", readLe<int32_t>(value, 24));
  // The flags byte is sign-extended before it is printed.
  kv::tracePrintf("Flags Bitmap %02x\n", unsigned(int(readLe<int8_t>(value, 28))));
}

namespace {
void dumpWords(const char* heading, Bytes value) {
  if (!kv::traceFile) return;
  std::string s = heading;
  for (size_t i = 0; i + 4 <= value.size(); i += 4) s += fmt::sprintf("%08x ", readLe<uint32_t>(value, i));
  s += "\n";
  kv::traceWrite(s);
}
}  // namespace

void DisplayBitmapAttribute(Bytes value, bool dump) {
  if (dump) dumpWords("--Attribute Name Bitmap--\n", value);
}

void DisplayLOGGED_UTILITY_STREAM(Bytes value, bool dump) {
  if (dump) dumpWords("--Attribute Name LOGGED_UTILITY_STREAM--\n", value);
}

void DisplayReparsePoint(Bytes value, bool dump) {
  if (dump) dumpfo(value.data(), std::min<size_t>(value.size(), 73));
}

}  // namespace zv
