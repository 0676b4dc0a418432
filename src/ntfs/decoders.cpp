/*
 * Turns the bytes of NTFS attribute values into readable lines for the trace file and, for file
 * names, listed stream names and resident sizes, also for the result file. A decoder receives a
 * span, tests its length where the caller has not already done so, reads fields at fixed offsets
 * and passes codes through the name tables. The dump switch adds the detailed fields; several
 * decoders print nothing without it. Nothing flows back to the walk, and the only shared state is
 * kvlib's open files and its address switch.
 */
#include "ntfs/decoders.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "kvlib/debuglog.h"
#include "kvlib/text.h"
#include "kvlib/trace.h"
#include "ntfs/filetime.h"
#include "ntfs/walker.h"

namespace zv {

using ntfs::Bytes;
using ntfs::readLe;

namespace {

// Copies count UTF-16 units from possibly unaligned bytes.
std::u16string copyName(Bytes b, size_t offset, size_t count) {
  // count is in UTF-16 units, so count * 2 bytes are copied: 5 units take 10 bytes. There is no
  // range check here; the caller must know that offset plus those bytes lies inside b.
  std::u16string s(count, u'\0');
  if (count) std::memcpy(s.data(), b.data() + offset, count * 2);
  return s;
}

// The offset is compared first so that the subtraction cannot wrap below zero, and no sum is
// formed that could overflow. With 48 bytes, offset 44 and width 4 pass, while offset 48 and width
// 4 fail because 0 bytes remain.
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
  // Each byte costs three characters of hex and one of text; the 40 per line covers the prefix and
  // brackets. For 20 bytes this reserves 80 + 2 * 40 = 160 characters.
  out.reserve(count * 4 + (count / 16 + 1) * 40);
  std::string chars;
  for (size_t i = 0; i < count; ++i) {
    if (i % 16 == 0) {
      if (kv::dumpShowAddress)
        out += fmt::sprintf("%08X %04x : ", uint32_t(reinterpret_cast<uintptr_t>(p + i)), unsigned(i));
      else out += fmt::sprintf("%04x : ", unsigned(i));
    }
    out += fmt::sprintf("%02X ", unsigned(p[i]));
    // Control and non-ASCII bytes become blanks, so a newline in the data cannot break the dump's
    // line layout.
    chars += (p[i] >= 0x20 && p[i] <= 0x7E) ? char(p[i]) : ' ';
    if (i % 16 == 15) {
      out += " [" + chars + "]\n";
      chars.clear();
    }
  }
  // A last line of fewer than 16 bytes is not padded: its bracket follows the last hex byte
  // directly. After an exact multiple of 16, chars is empty and the newline below leaves a blank
  // line.
  if (!chars.empty()) out += " [" + chars + "]";
  out += "\n";
  kv::traceWrite(out);
}

std::string filetimeText(uint64_t filetime) {
  struct tm tm {};
  // A time the C library cannot convert still gives a text of the usual width, so callers need no
  // error path.
  if (!ntfs::filetimeToLocal(filetime, tm)) return "0000/00/00 00:00:00";
  return fmt::sprintf("%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
}

// The default is an empty string, not null, so the result can go straight to a "%s".
const char* fileNameNamespaceName(uint8_t nameSpace) {
  switch (nameSpace) {
    case 0: return "POSIX";
    case 1: return "WIN32 LFN";
    case 2: return "DOS";
    case 3: return "DOS & Windows same";
    default: return "";
  }
}

// Codes 3 to 15 have no entry and give the empty string, like those above 19.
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
  } kNames[] = {
      {0x01, "VOLUME is Dirty"},       {0x02, "VOLUME Resize Log File"},     {0x04, "VOLUME Upgrade on Mount"},
      {0x08, "VOLUME Mounted on NT4"}, {0x10, "VOLUME Delete USN Underway"}, {0x20, "VOLUME Repair Object ID"}};
  std::string s;
  // Names follow table order and run together: 0x03 gives "VOLUME is DirtyVOLUME Resize Log File".
  // Bits outside the table add nothing, but the caller prints the raw flags too.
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
  // Each name brings its own trailing blank, so 0x2020 gives "ARCHIVE CONTENT NOT INDEXED ".
  for (const auto& n : kNames)
    if (attributes & n.bit) s += n.name;
  return s;
}

// ---------------------------------------------------------------------------
// Decoders

void DisplayStandardInformationAttribute(Bytes value, bool dump) {
  namespace si = ntfs::stdinfo;
  if (!kv::traceFile) return;
  kv::tracePrintf("--Attribute Name Standard Information--\n");
  // The helpers test each field separately, so a short value prints the fields it holds. A 48-byte
  // value ends after the class ID (44 + 4 = 48); owner, security, quota and USN are skipped. An
  // empty value, which the walk passes for a non-resident attribute, prints just the heading.
  auto time = [&](size_t off, const char* format) {
    if (has(value, off, 8)) kv::tracePrintf(format, filetimeText(readLe<uint64_t>(value, off)));
  };
  auto i32 = [&](size_t off, const char* format) {
    if (has(value, off, 4)) kv::tracePrintf(format, readLe<int32_t>(value, off));
  };
  // Prints a 64-bit field as two signed 32-bit halves, low half first: 0x100000002 appears as "2
  // 1".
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

// Fields are read without length tests, because the walk calls this only after decodeFileName has
// accepted the value: at least 66 bytes, and the last field read here ends at byte 64.
void DisplayFileNameAttribute(Bytes value, const FileNameValue& name, bool dump) {
  namespace fn = ntfs::fname;
  if (!kv::traceOrResultOpen()) return;
  const uint64_t parent = name.parent;
  const uint8_t nameSpace = name.nameSpace;
  kv::tracePrintf("--Attribute Name File Name--\n");
  kv::tracePrintf("parentDirectory=%llu, 0x%llx\n", (unsigned long long)parent, (unsigned long long)parent);
  // The gate above also passes when just the result file is open; this test then saves four time
  // conversions.
  if (kv::traceFile && dump) {
    kv::tracePrintf("Creation Time %s\n", filetimeText(readLe<uint64_t>(value, fn::kCreation)));
    kv::tracePrintf("Last Change of Data Attribute %s\n", filetimeText(readLe<uint64_t>(value, fn::kModified)));
    kv::tracePrintf("Last Change of MFT %s\n", filetimeText(readLe<uint64_t>(value, fn::kMftChanged)));
    kv::tracePrintf("Last Change of File %s\n", filetimeText(readLe<uint64_t>(value, fn::kAccessed)));
  }
  const uint64_t allocated = readLe<uint64_t>(value, fn::kAllocatedSize);
  // Low half first: an allocation of 4 GiB + 4096 bytes prints "4096 1".
  kv::tracePrintf("Allocated for data %u %u\n", uint32_t(allocated), uint32_t(allocated >> 32));
  kv::tracePrintf("Data Size %lld \n", (long long)readLe<int64_t>(value, fn::kDataSize));
  if (dump) {
    const uint32_t attributes = readLe<uint32_t>(value, fn::kAttributes);
    kv::tracePrintf("File Attributes 0x%x %s\n", attributes, fileAttributeNames(attributes));
    kv::tracePrintf("Reparse Point 0x%x\n", readLe<uint32_t>(value, fn::kReparseTag));
    kv::tracePrintf("Length of Filename %d\n", int(name.nameLength));
    kv::tracePrintf("File name flags 0x%x %s\n", unsigned(nameSpace), fileNameNamespaceName(nameSpace));
  }
  // A namespace above 3 suppresses the name in both files, though the other fields are still
  // printed.
  if (nameSpace <= 3) {
    const std::u16string text = copyName(name.name, 0, name.nameLength);
    kv::resultPrintf("filename=%s\n", text);
    kv::tracePrintf("●%s\n", text);
  }
}

void DisplayAttributeList(const std::vector<ntfs::AttrListEntry>& entries, ntfs::ListEnd end, bool dump,
                          uint32_t recordNumber) {
  for (size_t index = 0; index < entries.size(); ++index) {
    const ntfs::AttrListEntry& e = entries[index];
    if (kv::traceFile) {
      kv::tracePrintf("--Attribute List %d--\n", int(index));
      // The lookup ignores the low four bits of the type, so 0x85 is shown as ":$DATA".
      kv::tracePrintf("AttributeType=0x%x(%s)\n", e.type, typeNameOrNull(e.type));
      if (dump) {
        kv::tracePrintf("Length=%d\n", int(e.length));
        kv::tracePrintf("NameLength=%d\n", int(e.nameLength));
        kv::tracePrintf("NameOffset=%d\n", int(e.nameOffset));
        kv::tracePrintf("LowVcn=%lld 0x%llx\n", (long long)e.lowVcn, (unsigned long long)e.lowVcn);
      }
      kv::tracePrintf("FileReferenceNumber=%lld 0x%llx\n", (long long)e.record, (unsigned long long)e.record);
    }
    // Only named entries that live in another record are reported here, independent of dump. An
    // entry pointing back to recordNumber is skipped.
    if (e.record != recordNumber && e.nameLength && kv::traceOrResultOpen()) {
      const std::u16string name = e.name();
      kv::resultPrintf("attrlist name=%s\n", name);
      kv::tracePrintf("●attrlist name=%s\n", name);
    }
  }
  if (end == ntfs::ListEnd::AtEnd) kv::tracePrintf("--Attribute List end--\n");
}

// The length is printed as signed, so values above 0x7FFFFFFF come out negative. The result text
// has no newline, so whatever is written next continues the same line.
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
  // A unit 0x3042 is reduced to 0x42, "B". With an odd length the last byte still counts as a low
  // byte and is within the span.
  for (size_t i = 0; i < value.size(); i += 2) low += char16_t(uint8_t(value[i]));
  s += kv::toUtf8(low);
  s += "\n";
  kv::traceWrite(s);
}

void DisplayVolumeInformationAttribute(Bytes value, bool dump) {
  if (!dump) return;
  kv::tracePrintf("--Attribute Name Volume Informtion--\n");
  // The flags end at byte 12, so this one test also covers the version bytes at 8 and 9. A shorter
  // value leaves the heading alone.
  if (!has(value, 10, 2)) return;
  kv::tracePrintf("NTFS Volume version number %d.%d\n", int(readLe<uint8_t>(value, 8)), int(readLe<uint8_t>(value, 9)));
  const uint16_t flags = readLe<uint16_t>(value, 10);
  kv::tracePrintf("Flags %04x %s\n", unsigned(flags), volumeFlagNames(flags));
}

void DisplayIndexRootAttribute(Bytes value, bool dump) {
  if (!dump) return;
  kv::tracePrintf("--Attribute Name Index Root--\n");
  // Byte 28 is the last one read, so one test for 29 bytes covers every field below.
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
  // Whole little-endian words only: bytes 01 00 00 00 print as 00000001, and a 10-byte value gives
  // two words, its last two bytes left out.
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
  // At most 73 bytes are shown, four full lines and one of nine bytes; the smaller size wins, so a
  // short value is not overread.
  if (dump) dumpfo(value.data(), std::min<size_t>(value.size(), 73));
}

}  // namespace zv
