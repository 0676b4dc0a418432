/*
 * Saves loaded volumes into one compressed, checksummed file and loads them back. The file is a
 * header, a table of sections and then five sections for each volume. On saving, each slot is
 * flattened into raw sections, which are compressed in chunks and kept in memory until the table
 * and header that describe them can be written first. On loading, the header and table are
 * checked, then the volume's description, whose counts must agree with the section sizes before
 * memory is taken for them. Chunks are then decompressed in parallel and the strings are handed
 * out by running sums of their lengths. The slot's own fields are set only at the end, once every
 * check has passed.
 */
#include "catalogue/saved_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "kvlib/debuglog.h"
#include "kvlib/outfile.h"
#include "kvlib/parts.h"
#include "kvlib/profiler.h"
#include "ntfs/filetime.h"

namespace zv {

namespace {

// The fixed parts of the format.
constexpr size_t kHeaderBytes = 64;
// Kind and volume take 4 bytes each; offset, stored size, raw size and checksum take 8 each: 2 * 4
// + 4 * 8 = 40.
constexpr size_t kTableEntryBytes = 40;
constexpr size_t kChunkHeaderBytes = 12;  // raw size, frame size, padding size
constexpr uint32_t kMaxVolumes = uint32_t(kVolumeSlots);
// Sections per volume: VOL, ENT, SUB, STR, TOT.
constexpr uint32_t kSectionsPerVolume = 5;
// A description section is small: geometry, a few counts and six short texts.
constexpr uint64_t kMaxDescriptionBytes = 64 * 1024;
// putText cuts longer texts to this and parseDescription refuses longer ones, so lowering it would
// make files already saved with longer texts unreadable.
constexpr uint32_t kMaxTextBytes = 4096;
// A name is at most 255 units and a path at most 32767 plus the root's text; a
// longer claim is damage (and keeps the sums of lengths far from overflowing).
constexpr uint32_t kMaxStringUnits = 65536;
constexpr int kCompressionLevel = 3;

// One row per entry in ENT: modified time, data size, parent, base record, clusters,
// name length, path length, sub-entry count (8, 8, 4, 4, 4, 4, 4, 4 bytes), flags,
// marks (1, 1). A length counts the string's units with its zero (0: no string).
constexpr uint64_t kEntryRowBytes = 42;
// One row per sub-entry in SUB: the same without the sub-entry count.
constexpr uint64_t kSubRowBytes = 38;
// Byte offsets in a row.
constexpr size_t kRowTime = 0, kRowSize = 8, kRowParent = 16, kRowBase = 20, kRowClusters = 24, kRowName = 28,
                 kRowPath = 32, kRowSubs = 36;
// An entry row has its sub-entry count at 36 to 39 and the flags after it; a sub-entry row has no
// count, so its flags move up to 36. The marks follow in the next byte. Any size other than
// kEntryRowBytes is taken for a sub-entry row.
constexpr size_t flagsAt(uint64_t rowBytes) { return rowBytes == kEntryRowBytes ? 40 : 36; }
// Chunks of ENT and SUB hold whole rows, so that each decodes on its own.
constexpr uint32_t chunkBytesFor(uint64_t rowBytes) { return uint32_t(kScanChunkBytes / rowBytes * rowBytes); }
// Bytes per directory in TOT: record, direct clusters, tree clusters.
constexpr uint64_t kTotalsRowBytes = 12;

// The first letter goes into the lowest byte, so "VOL " becomes 0x204C4F56 and reads V, O, L,
// space in a file written low byte first.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}
constexpr uint32_t kVol = fourcc("VOL "), kEnt = fourcc("ENT "), kSub = fourcc("SUB "), kStr = fourcc("STR "),
                   kTot = fourcc("TOT ");
// The position here is also the index into RawVolume::sections. buildRawVolume and writeSavedScan
// use those indexes as plain numbers, so a new order has to be made in all three places.
constexpr uint32_t kKinds[kSectionsPerVolume] = {kVol, kEnt, kSub, kStr, kTot};

const char* kindName(uint32_t kind) {
  switch (kind) {
    case kVol: return "VOL";
    case kEnt: return "ENT";
    case kSub: return "SUB";
    case kStr: return "STR";
    case kTot: return "TOT";
  }
  return "?";
}

// Appends the value's bytes in the machine's own order. The type T alone decides the width in the
// file, which is why the callers spell it out.
template <class T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}
// Copies instead of casting the pointer because fields lie at any address: rows are 42 or 38 bytes
// long, so their numbers are often unaligned. The caller must know that sizeof(T) bytes are there.
template <class T>
T get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// r must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// A 64-bit checksum of the stored bytes (four lanes of multiply-rotate rounds):
// fast enough that checking a section costs far less than decompressing it.
uint64_t checksum64(const uint8_t* p, size_t n) {
  constexpr uint64_t P1 = 0x9E3779B185EBCA87u, P2 = 0xC2B2AE3D27D4EB4Fu, P3 = 0x165667B19E3779F9u;
  // These sums and all products below wrap modulo 2^64 on purpose; unsigned arithmetic makes that
  // well defined.
  uint64_t h[4] = {P1 + P2, P2, 0, uint64_t(0) - P1};
  size_t i = 0;
  // Whole blocks of 32 bytes go through the four lanes, then whole words of 8, then single bytes.
  // For n = 45 that is one block, one word and five bytes.
  for (; i + 32 <= n; i += 32)
    for (int k = 0; k < 4; ++k) h[k] = rotl(h[k] + get<uint64_t>(p + i + 8 * size_t(k)) * P2, 31) * P1;
  // Adding n makes the length part of the sum, so that runs of zeros of different lengths do not
  // start the tail from the same value.
  uint64_t acc = rotl(h[0], 1) + rotl(h[1], 7) + rotl(h[2], 12) + rotl(h[3], 18) + n;
  for (; i + 8 <= n; i += 8) acc = rotl(acc ^ (get<uint64_t>(p + i) * P2), 27) * P1 + P3;
  for (; i < n; ++i) acc = rotl(acc ^ (uint64_t(p[i]) * P3), 11) * P1;
  // The last shifts and products let high bits affect low ones, so a change in the final bytes
  // spreads over the whole result.
  acc ^= acc >> 33;
  acc *= P2;
  acc ^= acc >> 29;
  acc *= P3;
  return acc ^ (acc >> 32);
}

// Written and read field by field in this order, never as a block of memory. volume counts from 0.
// The checksum covers the stored bytes, that is the chunk headers, frames and padding, so it can
// be checked before anything is decompressed.
struct TableEntry {
  uint32_t kind = 0;
  uint32_t volume = 0;
  uint64_t offset = 0;
  uint64_t stored = 0;
  uint64_t raw = 0;
  uint64_t checksum = 0;
};

// ---- writing ----

// A section's raw bytes cut into chunks, each compressed into a frame of its own
// and padded to at least raw / kMaxExpansion stored bytes.
std::string compressSection(const uint8_t* raw, size_t size, uint32_t chunkBytes, bool& ok) {
  // Rounds up, so the last chunk may be short: 250 bytes in chunks of 100 make three, the last of
  // 50. An empty section makes no chunk and is stored as no bytes.
  const size_t chunks = (size + chunkBytes - 1) / chunkBytes;
  std::vector<std::string> parts(chunks);
  // The jobs run on several threads and each writes only its own parts[k]; the flag is the one
  // thing they share, hence atomic.
  std::atomic<bool> failed{false};
  kv::runParts(chunks, kv::partThreads(), [&](size_t k) {
    const size_t first = k * chunkBytes;
    const size_t len = std::min<size_t>(chunkBytes, size - first);
    // The bound is the largest frame that len bytes can make, so the compression cannot fail for
    // want of room.
    std::string frame(ZSTD_compressBound(len), '\0');
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    size_t n = 0;
    // A missing context or a refused parameter is turned into size_t(-1), which ZSTD_isError also
    // takes for an error, so one test below covers every failure. ZSTD_compress2 records the raw
    // size in the frame, and decompressAll relies on finding it there.
    if (cctx && !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kCompressionLevel)) &&
        !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1)))
      n = ZSTD_compress2(cctx, frame.data(), frame.size(), raw + first, len);
    else n = size_t(-1);
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(n)) {
      failed = true;
      return;
    }
    frame.resize(n);
    // planChunks refuses a chunk that claims more than kMaxExpansion raw bytes per stored byte, so
    // chunks that compress better are padded up to that ratio. Were the limit 1000, 65536 raw
    // bytes would need 66 stored ones; a frame of 30 with its 12-byte header has 42 and would get
    // 24 of padding.
    const uint64_t least = (uint64_t(len) + kMaxExpansion - 1) / kMaxExpansion;
    const uint64_t have = kChunkHeaderBytes + n;
    const uint32_t pad = have < least ? uint32_t(least - have) : 0;
    std::string& out = parts[k];
    out.reserve(kChunkHeaderBytes + n + pad);
    put<uint32_t>(out, uint32_t(len));
    put<uint32_t>(out, uint32_t(n));
    put<uint32_t>(out, pad);
    out += frame;
    out.append(pad, '\0');
  });
  // ok is only ever lowered, so the caller can pass one flag through all sections and test it
  // once. The pieces are joined by index below, whichever thread finished first.
  if (failed) ok = false;
  size_t total = 0;
  for (const std::string& p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (const std::string& p : parts) out += p;
  return out;
}

// Stores a byte count and then the bytes without a closing zero; parseDescription reads the same
// pair.
void putText(std::string& out, const std::string& s) {
  const std::string_view v(s.data(), std::min<size_t>(s.size(), kMaxTextBytes));
  put<uint32_t>(out, uint32_t(v.size()));
  out.append(v);
}

// Null gives 0 and an empty string gives 1, so the two stay distinct in the file; "a.txt" gives 6.
uint32_t lengthOf(const char16_t* s) { return s ? uint32_t(std::char_traits<char16_t>::length(s)) + 1 : 0; }

// The raw sections of one slot, in kKinds order.
struct RawVolume {
  // Indexes: 0 description, 1 entry rows, 2 sub-entry rows, 3 strings, 4 directory totals.
  std::string sections[kSectionsPerVolume];
};

// Fills the rows and the string text together, then the totals, and the description last because
// it records the counts the other sections came to.
void buildRawVolume(const VolumeInfo& slot, const SavedScanOrigin& origin, RawVolume& v) {
  const uint32_t n = slot.entryCount;
  const MftEntry* entries = slot.entries;
  const bool paths = slot.holdsPaths;
  // Counts first: the columns are placed by them.
  uint64_t subs = 0;
  for (uint32_t r = 0; r < n; ++r)
    if (entries[r].subEntries) subs += entries[r].subEntries->size();
  std::string& ent = v.sections[1];
  std::string& sub = v.sections[2];
  // kEntryRowBytes is 64 bits wide and makes the product so too: 200 million entries need 8.4
  // billion bytes, more than 32 bits hold. The full size is set at once because the row pointers
  // taken below must stay valid.
  ent.assign(size_t(n * kEntryRowBytes), '\0');
  sub.assign(size_t(subs * kSubRowBytes), '\0');
  std::u16string text;
  auto addText = [&](const char16_t* s, uint32_t len) {
    if (len) text.append(s, len);  // with its terminating zero
  };
  // Besides writing the row, each call appends the name and then the path to the text. The file
  // holds no string offsets, so the order of the calls is what tells the loader where a string
  // lies.
  auto fill = [&](uint8_t* row, const MftEntry& e, bool withSubs) {
    const uint32_t nameLen = lengthOf(e.name);
    // Until holdsPaths is set the field does not hold a path (result2Line reads an attribute list
    // from it), so it must not be measured as a string.
    const uint32_t pathLen = paths ? lengthOf(e.dirPath) : 0;
    // Copies as many bytes as the value's type has, so the casts below fix the width of each
    // column.
    auto at = [&](size_t off, auto value) { std::memcpy(row + off, &value, sizeof value); };
    at(kRowTime, uint64_t(e.modifiedTime));
    at(kRowSize, uint64_t(e.dataSize));
    at(kRowParent, uint32_t(e.parentRecord));
    at(kRowBase, int32_t(e.baseRecord));
    at(kRowClusters, uint32_t(e.clusterCount));
    at(kRowName, nameLen);
    at(kRowPath, pathLen);
    // Only entry rows have this column; in a sub-entry row offset 36 is the flags byte.
    if (withSubs) at(kRowSubs, uint32_t(e.subEntries ? e.subEntries->size() : 0));
    const size_t flags = flagsAt(withSubs ? kEntryRowBytes : kSubRowBytes);
    at(flags, uint8_t(e.flags));
    at(flags + 1, uint8_t(e.marks));
    addText(e.name, nameLen);
    if (pathLen) addText(e.dirPath, pathLen);
  };
  auto* entRows = reinterpret_cast<uint8_t*>(ent.data());
  auto* subRows = reinterpret_cast<uint8_t*>(sub.data());
  // All entries come before the first sub-entry. loadVolume starts the sub-entries' strings where
  // those of the entries end, so the two loops cannot be merged.
  for (uint32_t r = 0; r < n; ++r) fill(entRows + r * kEntryRowBytes, entries[r], true);
  // Numbers the sub-entry rows through the whole volume. The rows do not name their owner; the
  // loader finds it from the counts in the entry rows.
  uint64_t s = 0;
  for (uint32_t r = 0; r < n; ++r)
    if (entries[r].subEntries)
      for (const MftEntry& e : *entries[r].subEntries) fill(subRows + (s++) * kSubRowBytes, e, false);
  v.sections[3].assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);

  std::string& tot = v.sections[4];
  uint32_t dirs = 0;
  // Stored as three columns, not as rows: with 3 directories the records lie at 0, the direct
  // clusters at 12 and the tree clusters at 24. The loop visits records in rising order, which
  // loadVolume demands.
  if (slot.dirTotals) {
    std::vector<uint32_t> rec, direct, tree;
    for (uint32_t r = 0; r < n; ++r)
      if (const DirTotals* t = slot.dirTotals->find(r)) {
        rec.push_back(r);
        direct.push_back(t->directClusters);
        tree.push_back(t->treeClusters);
      }
    dirs = uint32_t(rec.size());
    for (const auto* c : {&rec, &direct, &tree}) tot.append(reinterpret_cast<const char*>(c->data()), c->size() * 4);
  }

  // parseDescription reads these fields in exactly this order and with these widths; a change here
  // needs the same change there. The text size is counted in 16-bit units, not bytes.
  std::string& vol = v.sections[0];
  put<uint32_t>(vol, n);
  put<uint32_t>(vol, uint32_t(subs));
  put<uint64_t>(vol, uint64_t(text.size()));
  put<uint32_t>(vol, dirs);
  put<uint32_t>(vol, slot.unreadRecords);
  put<uint32_t>(vol, slot.cutPaths);
  put<uint8_t>(vol, paths ? 1 : 0);
  put<uint8_t>(vol, slot.dirTotals ? 1 : 0);
  // Two zero bytes bring the fields so far to 32 bytes, so maxLcn starts on a multiple of 8.
  put<uint16_t>(vol, 0);
  put<int64_t>(vol, slot.maxLcn);
  const NtfsVolumeData& g = slot.ntfsData;
  for (int64_t x : {g.VolumeSerialNumber, g.NumberSectors, g.TotalClusters, g.FreeClusters, g.TotalReserved})
    put<int64_t>(vol, x);
  for (uint32_t x : {g.BytesPerSector, g.BytesPerCluster, g.BytesPerFileRecordSegment, g.ClustersPerFileRecordSegment})
    put<uint32_t>(vol, x);
  for (int64_t x : {g.MftValidDataLength, g.MftStartLcn, g.Mft2StartLcn, g.MftZoneStart, g.MftZoneEnd})
    put<int64_t>(vol, x);
  put<uint64_t>(vol, slot.scanTime);
  put<uint64_t>(vol, origin.totalBytes);
  put<uint64_t>(vol, origin.freeBytes);
  for (const std::string* t : {&origin.sourceName, &origin.label, &origin.serial, &origin.productId, &origin.note})
    putText(vol, *t);
}

// ---- reading ----

// The bytes of a scan file: an open regular file read with pread, or a buffer in
// memory (tests and fuzzing).
class ScanFile {
 public:
  ScanFile() = default;
  explicit ScanFile(std::span<const uint8_t> bytes) : mem_(bytes.data()), size_(bytes.size()), inMemory_(true) {}
  // A copy would own the same descriptor, and the second destructor would close it again.
  ScanFile(const ScanFile&) = delete;
  ScanFile& operator=(const ScanFile&) = delete;
  ~ScanFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open(const std::string& path, std::string& error) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would wait forever; with it the
    // open returns and the test for a regular file below refuses the pipe.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // The error returns leave the descriptor open for the destructor to close.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
      error = std::strerror(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      error = "not a regular file";
      return false;
    }
    // The size is taken once, and all bounds in readHeader rest on it. If the file shrinks later,
    // read meets the end early and reports it as cut short.
    size_ = uint64_t(st.st_size);
    return true;
  }
  uint64_t size() const { return size_; }
  // Delivers all len bytes or fails. pread takes its own offset and moves no shared file position,
  // so loadVolume can read several sections through one object at the same time.
  bool read(uint64_t offset, void* out, size_t len, std::string& error) const {
    if (inMemory_) {
      // Compares with size_ - offset because offset + len could wrap; the first test keeps that
      // difference from wrapping.
      if (offset > size_ || len > size_ - offset) {
        error = "the file is cut short";
        return false;
      }
      if (len) std::memcpy(out, mem_ + offset, len);
      return true;
    }
    auto* p = static_cast<uint8_t*>(out);
    while (len > 0) {
      // pread may deliver less than asked, so the loop goes on from where it stopped. A result of
      // 0 is the end of the file and not an errno error.
      const ssize_t n = ::pread(fd_, p, len, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? std::string(std::strerror(errno)) : "the file is cut short";
        return false;
      }
      p += n;
      offset += uint64_t(n);
      len -= size_t(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  const uint8_t* mem_ = nullptr;
  uint64_t size_ = 0;
  bool inMemory_ = false;
};

struct Header {
  uint32_t version = 0;
  uint32_t volumes = 0;
  uint64_t writtenTime = 0;
  std::vector<TableEntry> table;

  // A linear search is enough for a table of at most five sections per volume slot. The pointer
  // goes into the vector and stays valid only while no entry is added.
  const TableEntry* find(uint32_t kind, uint32_t volume) const {
    for (const TableEntry& t : table)
      if (t.kind == kind && t.volume == volume) return &t;
    return nullptr;
  }
};

// The order of the checks decides the message. The magic comes first, so that a foreign file is
// not called damaged. The checksum comes before the version, so that a damaged version number is
// not reported as a later format. The version comes before the other fields, which are then read
// by the layout this code knows.
bool readHeader(const ScanFile& f, Header& h, std::string& error) {
  uint8_t b[kHeaderBytes];
  if (f.size() < sizeof kScanMagic) {
    error = "not a saved scan (too short for its magic)";
    return false;
  }
  // A file shorter than a header still has its magic looked at; the bytes left unset in b are not
  // used, because the size test below returns first.
  if (!f.read(0, b, std::min<uint64_t>(f.size(), sizeof b), error)) return false;
  if (std::memcmp(b, kScanMagic, sizeof kScanMagic) != 0) {
    error = "not a saved scan (no magic)";
    return false;
  }
  if (f.size() < kHeaderBytes) {
    error = "damaged saved scan: cut short in its header";
    return false;
  }
  h.version = get<uint32_t>(b + 8);
  // The sum covers bytes 0 to 55; the last 8 bytes of the header are the sum itself.
  if (get<uint64_t>(b + 56) != checksum64(b, 56)) {
    error = "damaged saved scan: the header's checksum does not match";
    return false;
  }
  if (h.version > kScanFormatVersion) {
    error = "saved by a later version of Zorvik (format " + std::to_string(h.version) +
            "); this version reads format " + std::to_string(kScanFormatVersion);
    return false;
  }
  if (h.version == 0) {
    error = "damaged saved scan: format 0";
    return false;
  }
  h.volumes = get<uint32_t>(b + 12);
  const uint32_t sections = get<uint32_t>(b + 16);
  const uint64_t fileSize = get<uint64_t>(b + 24);
  h.writtenTime = get<uint64_t>(b + 32);
  if (fileSize != f.size()) {
    error = fileSize > f.size() ? "damaged saved scan: cut short (" + std::to_string(f.size()) + " of " +
                                      std::to_string(fileSize) + " bytes)"
                                : "damaged saved scan: " + std::to_string(f.size() - fileSize) + " bytes past its end";
    return false;
  }
  // The volume count is bounded before it is used as a factor, and the section count must follow
  // from it, which keeps the table allocated below small.
  if (h.volumes == 0 || h.volumes > kMaxVolumes || sections != h.volumes * kSectionsPerVolume) {
    error = "damaged saved scan: " + std::to_string(h.volumes) + " volumes in " + std::to_string(sections) +
            " sections";
    return false;
  }
  const uint64_t tableBytes = uint64_t(sections) * kTableEntryBytes;
  if (kHeaderBytes + tableBytes > f.size()) {
    error = "damaged saved scan: cut short in its section table";
    return false;
  }
  std::vector<uint8_t> t(tableBytes);
  if (!f.read(kHeaderBytes, t.data(), t.size(), error)) return false;
  if (checksum64(t.data(), t.size()) != get<uint64_t>(b + 40)) {
    error = "damaged saved scan: the section table's checksum does not match";
    return false;
  }
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* p = t.data() + size_t(i) * kTableEntryBytes;
    TableEntry e{get<uint32_t>(p),      get<uint32_t>(p + 4),  get<uint64_t>(p + 8),
                 get<uint64_t>(p + 16), get<uint64_t>(p + 24), get<uint64_t>(p + 32)};
    const bool known = std::find(std::begin(kKinds), std::end(kKinds), e.kind) != std::end(kKinds);
    // No kind may occur twice for one volume, and there are exactly five sections per volume, so a
    // table that passes holds every kind for every volume. offset is compared before it is
    // subtracted, and the raw size is tied to the stored size, so a short file cannot claim a huge
    // section.
    if (!known || e.volume >= h.volumes || h.find(e.kind, e.volume) || e.offset < kHeaderBytes + tableBytes ||
        e.offset > f.size() || e.stored > f.size() - e.offset || e.raw > e.stored * kMaxExpansion) {
      error = "damaged saved scan: section " + std::to_string(i + 1) + " of its table";
      return false;
    }
    h.table.push_back(e);
  }
  return true;
}

// Messages count volumes from 1, the table from 0.
std::string sectionText(const TableEntry& t) {
  return std::string("section ") + kindName(t.kind) + " of volume " + std::to_string(t.volume + 1);
}

// The stored bytes of a section (not initialised before they are read).
struct Stored {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// readHeader has limited t.stored to the file's size, so the buffer is never larger than the file.
bool readStored(const ScanFile& f, const TableEntry& t, Stored& out, std::string& error) {
  out.size = size_t(t.stored);
  out.bytes.reset(new uint8_t[out.size ? out.size : 1]);
  return f.read(t.offset, out.bytes.get(), out.size, error);
}

bool checkStored(const TableEntry& t, const Stored& s, std::string& error) {
  if (checksum64(s.bytes.get(), s.size) == t.checksum) return true;
  error = "damaged saved scan: " + sectionText(t) + " (its checksum does not match)";
  return false;
}

// The lengths in an entry's row, kept until the strings are placed.
struct EntryLengths {
  // All three are unchecked numbers from the file until loadVolume has compared their sums with
  // the description.
  uint32_t name, path, subs;
};

// Where the rows of ENT chunks go: each chunk is decoded into the entries it
// covers as soon as it is decompressed, through a buffer of the thread's own.
struct RowSink {
  // Both arrays are indexed by record and must have room for every entry of the volume. Chunks
  // cover separate records, so threads write to them without a lock.
  MftEntry* entries;
  EntryLengths* lengths;
};

// frame points into a Stored buffer, which therefore has to live until decompressAll has returned.
struct Chunk {
  const uint8_t* frame;
  size_t frameBytes;
  uint8_t* out;  // the raw bytes' place, or null for rows
  size_t raw;
  uint64_t firstRow = 0;  // of the rows
  const RowSink* rows = nullptr;
};

template <class T>
T rowField(const uint8_t* row, size_t at) {
  return get<T>(row + at);
}

// Sets only the numbers. name, dirPath and subEntries need the strings and the arena, and are set
// later in loadVolume.
void fillEntry(MftEntry& e, const uint8_t* row, uint64_t rowBytes) {
  e.modifiedTime = rowField<uint64_t>(row, kRowTime);
  e.dataSize = rowField<uint64_t>(row, kRowSize);
  e.parentRecord = rowField<uint32_t>(row, kRowParent);
  e.baseRecord = rowField<int32_t>(row, kRowBase);
  e.clusterCount = rowField<uint32_t>(row, kRowClusters);
  e.flags = row[flagsAt(rowBytes)];
  e.marks = row[flagsAt(rowBytes) + 1];
}

// Walks the chunks of a stored section (t.raw bytes once decompressed, into out or
// as rows into sink), adding them to jobs. False when a chunk claims more than it
// may, or a chunk of rows holds part of one.
bool planChunks(const TableEntry& t, const Stored& stored, uint8_t* out, std::vector<Chunk>& jobs, std::string& error,
                const RowSink* sink = nullptr) {
  size_t at = 0;
  uint64_t rawDone = 0;
  const uint8_t* p = stored.bytes.get();
  // Each break below leaves at short of stored.size, so the one test after the loop catches them
  // all.
  while (at < stored.size) {
    if (stored.size - at < kChunkHeaderBytes) break;
    const uint32_t raw = get<uint32_t>(p + at);
    const uint32_t frame = get<uint32_t>(p + at + 4);
    const uint32_t pad = get<uint32_t>(p + at + 8);
    // Summed in 64 bits: frame and pad are each read from the file and could together pass 32
    // bits.
    const uint64_t chunk = kChunkHeaderBytes + uint64_t(frame) + pad;
    // rawDone never passes t.raw, so the difference does not wrap, and the chunks together cannot
    // write beyond the buffer of t.raw bytes. A raw size of 0 is refused because compressSection
    // makes no such chunk.
    if (raw == 0 || raw > kScanChunkBytes || chunk > stored.size - at || raw > chunk * kMaxExpansion ||
        raw > t.raw - rawDone || (sink && raw % kEntryRowBytes != 0))
      break;
    // With rows, each earlier chunk held a multiple of 42 bytes, so the division is exact: after
    // 420 raw bytes the next chunk starts at row 10. Without a sink the row number is not used.
    jobs.push_back(
        {p + at + kChunkHeaderBytes, frame, sink ? nullptr : out + rawDone, raw, rawDone / kEntryRowBytes, sink});
    rawDone += raw;
    at += size_t(chunk);
  }
  // Both sums must come out exactly; an empty section passes with no job added.
  if (at != stored.size || rawDone != t.raw) {
    error = "damaged saved scan: " + sectionText(t) + " (its chunks do not add up)";
    return false;
  }
  return true;
}

// Takes the chunks of several sections in one list, so that threads are not left waiting at the
// end of each section. A bad chunk ends only its own job; the others still run, and the caller
// must discard all output on false.
bool decompressAll(const std::vector<Chunk>& jobs, std::string& error) {
  std::atomic<bool> bad{false};
  kv::runParts(jobs.size(), kv::partThreads(), [&](size_t k) {
    const Chunk& c = jobs[k];
    // A frame without a recorded size, or one that is no frame, gives values far above any chunk's
    // size and so fails this test too.
    if (ZSTD_getFrameContentSize(c.frame, c.frameBytes) != c.raw) {
      bad = true;
      return;
    }
    // One buffer per thread, kept between jobs. It is large enough for each chunk because
    // planChunks refuses raw sizes above kScanChunkBytes.
    thread_local std::unique_ptr<uint8_t[]> rowBuffer;
    uint8_t* out = c.out;
    if (c.rows) {
      if (!rowBuffer) rowBuffer.reset(new uint8_t[kScanChunkBytes]);
      out = rowBuffer.get();
    }
    ZSTD_DCtx* d = ZSTD_createDCtx();
    const size_t n = d ? ZSTD_decompressDCtx(d, out, c.raw, c.frame, c.frameBytes) : size_t(-1);
    ZSTD_freeDCtx(d);
    // A frame that ends early is bad as well; otherwise old bytes in the buffer would be read as
    // rows.
    if (ZSTD_isError(n) || n != c.raw) {
      bad = true;
      return;
    }
    if (!c.rows) return;
    // firstRow + i stays below the entry count, because loadVolume has checked that the section's
    // raw size is exactly that count times the row size.
    for (uint64_t i = 0, rows = c.raw / kEntryRowBytes; i < rows; ++i) {
      const uint8_t* row = out + i * kEntryRowBytes;
      fillEntry(c.rows->entries[c.firstRow + i], row, kEntryRowBytes);
      c.rows->lengths[c.firstRow + i] = {rowField<uint32_t>(row, kRowName), rowField<uint32_t>(row, kRowPath),
                                         rowField<uint32_t>(row, kRowSubs)};
    }
  });
  if (bad) error = "damaged saved scan: a compressed chunk cannot be read";
  return !bad;
}

// One section read, checked and decompressed into a buffer of its own.
bool readSection(const ScanFile& f, const TableEntry& t, std::vector<uint8_t>& out, std::string& error) {
  Stored stored;
  if (!readStored(f, t, stored, error) || !checkStored(t, stored, error)) return false;
  // The caller must have bounded t.raw; readDescription does so before it calls.
  out.resize(size_t(t.raw));
  std::vector<Chunk> jobs;
  return planChunks(t, stored, out.data(), jobs, error) && decompressAll(jobs, error);
}

// volume is what a summary hands out; the other fields serve only to load the volume.
struct Description {
  SavedScanVolume volume;
  uint32_t subCount = 0;
  uint64_t stringUnits = 0;
  uint32_t dirs = 0;
  uint32_t cutPaths = 0;
  bool holdsPaths = false;
  bool hasTotals = false;
  int64_t maxLcn = 0;
  NtfsVolumeData geometry{};
};

bool parseDescription(const std::vector<uint8_t>& raw, Description& d) {
  size_t at = 0;
  bool ok = true;
  // A failed read clears ok for good and leaves v as it was. Later reads may still go through, but
  // the result is then refused as a whole. at never passes raw.size(), so the difference does not
  // wrap.
  auto take = [&](auto& v) {
    if (raw.size() - at < sizeof v) {
      ok = false;
      return;
    }
    std::memcpy(&v, raw.data() + at, sizeof v);
    at += sizeof v;
  };
  auto text = [&](std::string& s) {
    uint32_t len = 0;
    take(len);
    // ok is tested as well because a length that could not be read leaves len at 0, which would
    // pass as an empty text.
    if (!ok || len > kMaxTextBytes || raw.size() - at < len) {
      ok = false;
      return;
    }
    s.assign(reinterpret_cast<const char*>(raw.data() + at), len);
    at += len;
  };
  uint8_t paths = 0, totals = 0;
  uint16_t reserved = 0;
  take(d.volume.entryCount);
  take(d.subCount);
  take(d.stringUnits);
  take(d.dirs);
  take(d.volume.unreadRecords);
  take(d.cutPaths);
  take(paths);
  take(totals);
  take(reserved);
  take(d.maxLcn);
  NtfsVolumeData& g = d.geometry;
  for (int64_t* x : {&g.VolumeSerialNumber, &g.NumberSectors, &g.TotalClusters, &g.FreeClusters, &g.TotalReserved})
    take(*x);
  for (uint32_t* x :
       {&g.BytesPerSector, &g.BytesPerCluster, &g.BytesPerFileRecordSegment, &g.ClustersPerFileRecordSegment})
    take(*x);
  for (int64_t* x : {&g.MftValidDataLength, &g.MftStartLcn, &g.Mft2StartLcn, &g.MftZoneStart, &g.MftZoneEnd}) take(*x);
  take(d.volume.scanTime);
  SavedScanOrigin& o = d.volume.origin;
  take(o.totalBytes);
  take(o.freeBytes);
  for (std::string* t : {&o.sourceName, &o.label, &o.serial, &o.productId, &o.note}) text(*t);
  d.holdsPaths = paths == 1;
  d.hasTotals = totals == 1;
  // Bytes left over are refused like missing ones. The two flags must be 0 or 1, and a directory
  // count without totals is a contradiction.
  return ok && at == raw.size() && paths <= 1 && totals <= 1 && (d.hasTotals || d.dirs == 0);
}

bool readDescription(const ScanFile& f, const Header& h, uint32_t volume, Description& d, std::string& error) {
  const TableEntry* t = h.find(kVol, volume);
  if (!t) {
    error = "damaged saved scan: volume " + std::to_string(volume + 1) + " has no description";
    return false;
  }
  // A description is small however it was compressed: its stored bytes are bounded
  // as its raw ones, so that a table cannot make the summary read a huge section.
  if (t->raw > kMaxDescriptionBytes || t->stored > kMaxDescriptionBytes + 4096) {
    error = "damaged saved scan: " + sectionText(*t) + " (too long)";
    return false;
  }
  std::vector<uint8_t> raw;
  if (!readSection(f, *t, raw, error)) return false;
  if (!parseDescription(raw, d)) {
    error = "damaged saved scan: " + sectionText(*t) + " (its fields do not fit)";
    return false;
  }
  return true;
}

}  // namespace

uint64_t scanChecksum(const void* data, size_t size) { return checksum64(static_cast<const uint8_t*>(data), size); }

// Makes a scan in memory consistent again after its bytes were changed: it sets the file size and
// all checksums in place. The sections' sums go first, then the table's, then the header's,
// because each is covered by the next.
void resealScanFile(std::span<uint8_t> b) {
  if (b.size() < kHeaderBytes) return;
  uint8_t* p = b.data();
  const uint64_t size = b.size();
  std::memcpy(p + 24, &size, 8);
  // The count comes from the changed bytes and may be anything, so it is held to the largest table
  // the format allows and then to the bytes that are there.
  const uint32_t sections = std::min<uint32_t>(get<uint32_t>(p + 16), kMaxVolumes * kSectionsPerVolume);
  const size_t tableBytes = std::min<size_t>(size_t(sections) * kTableEntryBytes, b.size() - kHeaderBytes);
  // Only whole table entries are visited: with 100 table bytes those at 64 and 104, while the 20
  // bytes left over are skipped.
  for (size_t t = kHeaderBytes; t + kTableEntryBytes <= kHeaderBytes + tableBytes; t += kTableEntryBytes) {
    const uint64_t offset = get<uint64_t>(p + t + 8), stored = get<uint64_t>(p + t + 16);
    // An entry that points outside the buffer keeps its old checksum; readHeader refuses such a
    // table anyway.
    if (offset <= size && stored <= size - offset) {
      const uint64_t sum = checksum64(p + offset, size_t(stored));
      std::memcpy(p + t + 32, &sum, 8);
    }
  }
  const uint64_t table = checksum64(p + kHeaderBytes, tableBytes);
  std::memcpy(p + 40, &table, 8);
  const uint64_t header = checksum64(p, 56);
  std::memcpy(p + 56, &header, 8);
}

// A FILETIME counts steps of 100 ns from 1601, the system clock counts from 1970. One second after
// the start of 1970 gives 10,000,000 steps plus the distance between the two epochs.
uint64_t fileTimeNow() {
  using namespace std::chrono;
  const int64_t units = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return uint64_t(units + ntfs::kFiletimeEpochSeconds * int64_t(ntfs::kFiletimeUnitsPerSecond));
}

// Looks only at the magic, so a damaged scan still gives true and its damage is reported when it
// is loaded. A file that cannot be opened or read gives false.
bool isSavedScanFile(const std::string& path) {
  ScanFile f;
  std::string error;
  char magic[sizeof kScanMagic];
  return f.open(path, error) && f.size() >= sizeof magic && f.read(0, magic, sizeof magic, error) &&
         std::memcmp(magic, kScanMagic, sizeof magic) == 0;
}

namespace {

// Reads no section but the descriptions, so it stays quick for large scans. out is cleared once
// the header has passed; if a later description is bad, out keeps the volumes read before it.
bool readSummary(const ScanFile& f, SavedScanSummary& out, std::string& error) {
  Header h;
  if (!readHeader(f, h, error)) return false;
  out = SavedScanSummary{};
  out.version = h.version;
  out.writtenTime = h.writtenTime;
  for (uint32_t v = 0; v < h.volumes; ++v) {
    Description d;
    if (!readDescription(f, h, v, d, error)) return false;
    out.volumes.push_back(std::move(d.volume));
  }
  return true;
}

// The slot must already have its arena. Strings and sub-entry arrays are put there before the last
// checks, so after a failure they may remain in the arena, but the slot's entry table and counts
// are still as they were.
bool loadVolume(const ScanFile& f, const std::string& path, uint32_t volumeIndex, VolumeInfo& slot,
                std::string& error) {
  Header h;
  if (!readHeader(f, h, error)) return false;
  if (volumeIndex >= h.volumes) {
    error = "the saved scan holds " + std::to_string(h.volumes) + " volumes, not " + std::to_string(volumeIndex + 1);
    return false;
  }
  Description d;
  if (!readDescription(f, h, volumeIndex, d, error)) return false;
  // Held in 64 bits so that the products with the row size below cannot wrap.
  const uint64_t n = d.volume.entryCount;
  const TableEntry* ent = h.find(kEnt, volumeIndex);
  const TableEntry* sub = h.find(kSub, volumeIndex);
  const TableEntry* str = h.find(kStr, volumeIndex);
  const TableEntry* tot = h.find(kTot, volumeIndex);
  // The counts decide every allocation below; each must match the raw size of its
  // section, which readHeader bounded by the section's stored size.
  const TableEntry* wrong = !ent || ent->raw != n * kEntryRowBytes                    ? ent
                            : !sub || sub->raw != uint64_t(d.subCount) * kSubRowBytes ? sub
                            : !str || str->raw != d.stringUnits * 2                   ? str
                            : !tot || tot->raw != uint64_t(d.dirs) * kTotalsRowBytes  ? tot
                                                                                      : nullptr;
  // A missing section makes wrong null, just as no mismatch does, so the pointers are tested again
  // here.
  if (n == 0 || wrong || !ent || !sub || !str || !tot || d.dirs > n) {
    error = "damaged saved scan: " +
            (wrong ? sectionText(*wrong) : std::string("volume ") + std::to_string(volumeIndex + 1)) +
            " (its size does not match its count)";
    return false;
  }

  // Read every section and check them all at once, then decompress all their chunks
  // at once: the entry rows are decoded into the entry table chunk by chunk, and
  // the strings go straight into the slot's arena, where the entries point.
  const TableEntry* kept[4] = {ent, sub, str, tot};
  Stored stored[4];
  // Each job has its own message, so the threads need no lock. The first one in this section order
  // is reported, whichever job failed first in time.
  std::string why[4];
  // The text's block is made (its pages written, one per huge page) while the
  // sections are read: the arena is no one else's yet.
  char16_t* text = nullptr;
  kv::runParts(5, kv::partThreads(), [&](size_t k) {
    if (k == 4) {
      if (d.stringUnits) text = static_cast<char16_t*>(slot.arena->allocRaw(size_t(d.stringUnits) * 2));
      return;
    }
    if (readStored(f, *kept[k], stored[k], why[k])) (void)checkStored(*kept[k], stored[k], why[k]);
  });
  for (const std::string& w : why)
    if (!w.empty()) {
      error = w;
      return false;
    }
  const uint32_t count = uint32_t(n);
  // Owned here until the slot takes the table over, so every early return frees it.
  std::unique_ptr<MftEntry, FreeDeleter> entries(allocEntries(count));
  std::unique_ptr<EntryLengths[]> lengths(new EntryLengths[count]);
  std::unique_ptr<uint8_t[]> rawSub(new uint8_t[size_t(sub->raw) + 1]), rawTot(new uint8_t[size_t(tot->raw) + 1]);
  if (!entries || (d.stringUnits && !text)) {
    error = "no memory for " + std::to_string(n) + " entries";
    return false;
  }
  const RowSink sink{entries.get(), lengths.get()};
  std::vector<Chunk> jobs;
  // Nothing is decompressed until the chunks of all four sections have been planned. The strings
  // are written straight into the arena block, whose size equals the raw size of STR by the check
  // above.
  if (!planChunks(*ent, stored[0], nullptr, jobs, error, &sink) ||
      !planChunks(*sub, stored[1], rawSub.get(), jobs, error) ||
      !planChunks(*str, stored[2], reinterpret_cast<uint8_t*>(text), jobs, error) ||
      !planChunks(*tot, stored[3], rawTot.get(), jobs, error) || !decompressAll(jobs, error))
    return false;
  // Nothing points into the compressed bytes any more, so they are freed before the sub-entry
  // arrays are built.
  for (Stored& st : stored) st = {};

  const bool paths = d.holdsPaths;
  const uint8_t* subRows = rawSub.get();
  // A path length in a volume without paths is refused: stringAt would not step over it, and all
  // later strings would be read from the wrong place.
  auto lengthOk = [&](uint32_t name, uint32_t path) {
    return name <= kMaxStringUnits && path <= kMaxStringUnits && (paths || path == 0);
  };
  // The strings lie in record order, each name then its path: first those of the
  // entries, then those of the sub-entries. Every part of the table finds where its
  // own begin from the lengths before it.
  const size_t parts = kv::partsOf(count);
  std::vector<uint64_t> partUnits(parts + 1, 0), partSubs(parts + 1, 0), partSubUnits(parts + 1, 0);
  std::atomic<bool> bad{false};
  kv::forEachPart(count, [&](uint32_t first, uint32_t last, size_t k) {
    uint64_t u = 0, c = 0;
    for (uint32_t r = first; r < last; ++r) {
      const EntryLengths& l = lengths[r];
      if (!lengthOk(l.name, l.path)) bad = true;
      u += uint64_t(l.name) + l.path;
      c += l.subs;
    }
    partUnits[k + 1] = u;
    partSubs[k + 1] = c;
  });
  // Turns the sizes of the parts into their starting points: sizes 10, 20 and 5 give 0, 10, 30,
  // 35. Part k begins at element k, and the last element is the total.
  for (size_t k = 0; k < parts; ++k) {
    partUnits[k + 1] += partUnits[k];
    partSubs[k + 1] += partSubs[k];
  }
  const uint64_t entryUnits = partUnits[parts];
  // The sum of the sub-entry counts must match before the next pass, because that pass uses these
  // sums to index the sub-entry rows.
  if (bad || entryUnits > d.stringUnits || partSubs[parts] != d.subCount) {
    error = "damaged saved scan: the lengths of volume " + std::to_string(volumeIndex + 1) + " do not match its names";
    return false;
  }
  // Measures the sub-entry strings by the same division as the entries that own them, so that each
  // part below knows where its own sub-entries' text begins.
  kv::runParts(parts, kv::partThreads(), [&](size_t k) {
    uint64_t u = 0;
    for (uint64_t j = partSubs[k]; j < partSubs[k + 1]; ++j) {
      const uint8_t* row = subRows + j * kSubRowBytes;
      const uint32_t name = rowField<uint32_t>(row, kRowName), path = rowField<uint32_t>(row, kRowPath);
      if (!lengthOk(name, path)) bad = true;
      u += uint64_t(name) + path;
    }
    partSubUnits[k + 1] = u;
  });
  // The sub-entries' strings follow directly after the last string of the entries.
  partSubUnits[0] = entryUnits;
  for (size_t k = 0; k < parts; ++k) partSubUnits[k + 1] += partSubUnits[k];
  if (bad || partSubUnits[parts] != d.stringUnits) {
    error = "damaged saved scan: the names of volume " + std::to_string(volumeIndex + 1) + " do not match";
    return false;
  }

  // A string of len units (its zero included) at offset: null for len 0. The sums
  // above keep every string inside the text.
  auto stringAt = [&](uint64_t& offset, uint32_t len) -> const char16_t* {
    if (len == 0) return nullptr;
    const char16_t* str = text + offset;
    offset += len;
    // The last unit must be the zero, or a reader of the string would run on into the next one or
    // past the text.
    if (str[len - 1] != 0) bad = true;
    return str;
  };
  // The sub-entry arrays of each part go into an arena of the part's own, which the
  // slot's arena then takes over.
  std::vector<std::unique_ptr<kv::allocfixeddata>> arenas(parts);
  std::atomic<bool> noMemory{false};
  MftEntry* table = entries.get();
  kv::forEachPart(count, [&](uint32_t first, uint32_t last, size_t k) {
    // Three positions run along with the records: the entries' text, the sub-entries' text and the
    // sub-entry row. They must advance in the order in which buildRawVolume wrote, name before
    // path.
    uint64_t u = partUnits[k], su = partSubUnits[k], j = partSubs[k];
    std::vector<MftEntry> subs;
    for (uint32_t r = first; r < last; ++r) {
      MftEntry& e = table[r];
      const EntryLengths& l = lengths[r];
      e.name = stringAt(u, l.name);
      if (paths) e.dirPath = stringAt(u, l.path);
      if (l.subs == 0) continue;
      // The vector is reused from record to record; assigning blank entries clears what the last
      // record left.
      subs.assign(l.subs, MftEntry{});
      for (MftEntry& se : subs) {
        const uint8_t* row = subRows + (j++) * kSubRowBytes;
        fillEntry(se, row, kSubRowBytes);
        se.name = stringAt(su, rowField<uint32_t>(row, kRowName));
        if (paths) se.dirPath = stringAt(su, rowField<uint32_t>(row, kRowPath));
      }
      if (!arenas[k]) arenas[k] = std::make_unique<kv::allocfixeddata>(size_t(1) << 20);
      SubEntries* a = SubEntries::make(*arenas[k], nullptr, l.subs);
      if (!a || !a->appendInRoom(subs)) {
        // Ends only this part; the other parts go on, and the flag is tested after all have
        // finished.
        noMemory = true;
        return;
      }
      e.subEntries = a;
    }
  });
  // Done before the error checks. The entries point into these arenas, which would otherwise be
  // freed with the vector at the end of the function.
  for (auto& a : arenas)
    if (a) slot.arena->adopt(*a);
  if (noMemory) {
    error = "no memory for the streams and hard links";
    return false;
  }
  if (bad) {
    error = "damaged saved scan: the names of volume " + std::to_string(volumeIndex + 1) + " are not closed";
    return false;
  }

  std::unique_ptr<DirTotalsTable> totals;
  if (d.hasTotals) {
    const uint8_t* rec = rawTot.get();
    const uint8_t* direct = rec + size_t(d.dirs) * 4;
    const uint8_t* tree = direct + size_t(d.dirs) * 4;
    try {
      totals = std::make_unique<DirTotalsTable>(count);
      uint32_t previous = 0;
      for (uint32_t i = 0; i < d.dirs; ++i) {
        const uint32_t r = get<uint32_t>(rec + size_t(i) * 4);
        // Records must rise strictly, so none occurs twice. previous starts at 0, which is itself
        // a possible first record, hence the test of i.
        if (r >= count || (i > 0 && r <= previous)) {
          bad = true;
          break;
        }
        previous = r;
        totals->mark(r);
      }
      // All records are marked first, then finish is called, and only then are values stored
      // through find, the same order as in TotalsMap::table.
      if (!bad) {
        totals->finish();
        for (uint32_t i = 0; i < d.dirs; ++i)
          *totals->find(get<uint32_t>(rec + size_t(i) * 4)) = DirTotals{get<uint32_t>(direct + size_t(i) * 4),
                                                                        get<uint32_t>(tree + size_t(i) * 4)};
      }
    } catch (const std::bad_alloc&) {
      error = "no memory for the directory totals";
      return false;
    }
    if (bad) {
      error = "damaged saved scan: the directory totals of volume " + std::to_string(volumeIndex + 1);
      return false;
    }
  }

  // release ends the local ownership, so from here on the table belongs to the slot.
  slot.entries = entries.release();
  slot.entryCount = count;
  slot.ntfsData = d.geometry;
  slot.maxLcn = d.maxLcn;
  slot.unreadRecords = d.volume.unreadRecords;
  slot.cutPaths = d.cutPaths;
  slot.holdsPaths = paths;
  slot.dirTotals = std::move(totals);
  slot.scanTime = d.volume.scanTime;
  slot.savedScan = std::make_unique<SavedScanOrigin>(std::move(d.volume.origin));
  ZV_DLOG("saved scan %s volume %u: %u entries, %u sub-entries ", path, volumeIndex + 1, count, d.subCount);
  return true;
}

}  // namespace

bool readSavedScanSummary(const std::string& path, SavedScanSummary& out, std::string& error) {
  ScanFile f;
  return f.open(path, error) && readSummary(f, out, error);
}

// The span is only viewed, not copied, so the bytes must stay in place during the call.
bool readSavedScanSummary(std::span<const uint8_t> bytes, SavedScanSummary& out, std::string& error) {
  return readSummary(ScanFile(bytes), out, error);
}

bool loadSavedScan(const std::string& path, uint32_t volumeIndex, VolumeInfo& slot, std::string& error) {
  ZV_PROFILE("loadSavedScan");
  ScanFile f;
  return f.open(path, error) && loadVolume(f, path, volumeIndex, slot, error);
}

bool loadSavedScan(std::span<const uint8_t> bytes, uint32_t volumeIndex, VolumeInfo& slot, std::string& error) {
  // The name in brackets is used only for the debug log.
  return loadVolume(ScanFile(bytes), "(memory)", volumeIndex, slot, error);
}

// Builds everything in memory before the first write: the table needs each section's offset and
// the header needs the total size and the table's checksum, yet both come first in the file. So
// out is written straight through without seeking. It is flushed but left open for the caller.
bool writeSavedScan(std::FILE* out, const std::vector<SavedScanInput>& volumes, std::string& error) {
  ZV_PROFILE("writeSavedScan");
  if (volumes.empty() || volumes.size() > kMaxVolumes) {
    error = "no volume to save";
    return false;
  }
  std::vector<TableEntry> table;
  std::vector<std::string> stored;
  const uint64_t tableBytes = volumes.size() * kSectionsPerVolume * kTableEntryBytes;
  // The first section follows the table directly; with one volume that is 64 + 5 * 40 = 264.
  uint64_t offset = kHeaderBytes + tableBytes;
  bool ok = true;
  for (size_t v = 0; v < volumes.size(); ++v) {
    RawVolume raw;
    buildRawVolume(*volumes[v].slot, volumes[v].origin, raw);
    for (uint32_t k = 0; k < kSectionsPerVolume; ++k) {
      const std::string& r = raw.sections[k];
      // Entry and sub-entry chunks are cut at row ends; planChunks refuses an entry chunk that
      // holds part of a row. The other sections may be cut anywhere.
      const uint32_t chunk = k == 1   ? chunkBytesFor(kEntryRowBytes)
                             : k == 2 ? chunkBytesFor(kSubRowBytes)
                                      : kScanChunkBytes;
      std::string s = compressSection(reinterpret_cast<const uint8_t*>(r.data()), r.size(), chunk, ok);
      TableEntry t{kKinds[k], uint32_t(v), offset,
                   s.size(),  r.size(),    checksum64(reinterpret_cast<const uint8_t*>(s.data()), s.size())};
      offset += s.size();
      table.push_back(t);
      stored.push_back(std::move(s));
      // Frees the raw bytes as soon as they are compressed, so that the raw and stored forms of a
      // whole volume are not held longer than needed.
      raw.sections[k] = {};
    }
  }
  if (!ok) {
    error = "the compression failed";
    return false;
  }
  std::string t;
  for (const TableEntry& e : table) {
    put<uint32_t>(t, e.kind);
    put<uint32_t>(t, e.volume);
    put<uint64_t>(t, e.offset);
    put<uint64_t>(t, e.stored);
    put<uint64_t>(t, e.raw);
    put<uint64_t>(t, e.checksum);
  }
  // The fields add up to 8 + 4 * 4 + 4 * 8 = 56 bytes, and the checksum over them fills the header
  // to 64. readHeader picks them out by fixed offsets.
  std::string h(kScanMagic, sizeof kScanMagic);
  put<uint32_t>(h, kScanFormatVersion);
  put<uint32_t>(h, uint32_t(volumes.size()));
  put<uint32_t>(h, uint32_t(table.size()));
  put<uint32_t>(h, 0);
  put<uint64_t>(h, offset);  // the file's size
  put<uint64_t>(h, fileTimeNow());
  put<uint64_t>(h, checksum64(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
  put<uint64_t>(h, 0);
  put<uint64_t>(h, checksum64(reinterpret_cast<const uint8_t*>(h.data()), h.size()));
  auto write = [&](const std::string& s) { return std::fwrite(s.data(), 1, s.size(), out) == s.size(); };
  bool written = write(h) && write(t);
  for (size_t i = 0; written && i < stored.size(); ++i) written = write(stored[i]);
  // Flushing here brings out errors of buffered writes while errno still tells the reason.
  if (!written || std::fflush(out) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool saveScanFile(const std::string& path, const std::vector<SavedScanInput>& volumes, std::string& error) {
  kv::OsError e;
  std::FILE* f = kv::openOutputFile(path, "w", &e);
  if (!f) {
    error = e.text();
    return false;
  }
  bool ok = false;
  try {
    ok = writeSavedScan(f, volumes, error);
  } catch (const std::bad_alloc&) {
    // The sections of a huge catalogue are built in memory before they are written.
    error = "not enough memory to build the scan";
  }
  kv::OsError closing;
  // The file is closed whether or not the writing succeeded. A close error is reported only if
  // nothing failed before, so that it does not replace the first reason.
  if (!kv::closeOutputFile(f, &closing) && ok) {
    error = closing.text();
    ok = false;
  }
  return ok;
}

}  // namespace zv
