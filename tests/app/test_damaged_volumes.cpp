// Whole volumes with damage, loaded as zorvik loads them (readMFTAll): copies of
// the basic fixture with patched records (fix-ups recomputed, so only the damage
// named is there) or cut short. Each must load without a crash or a hang, still
// list every entry the damage does not touch, with its path, and tell in the debug
// log what it skipped or moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "app/whole_volume.h"
#include "support/fixtures.h"
#include "support/ntfs_image.h"
#include "support/record_builder.h"
#include "support/test_files.h"

using namespace zvtest;

namespace {

uint64_t getLe(const ByteVec& b, size_t offset, size_t width) {
  uint64_t v = 0;
  for (size_t k = 0; k < width; ++k) v |= uint64_t(uint8_t(b.at(offset + k))) << (8 * k);
  return v;
}

constexpr size_t kStride = 512;  // fix-ups protect the end of every 512 bytes

// A fixture image in memory, with access to its MFT records by number.
class ImageCopy {
 public:
  explicit ImageCopy(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    bytes_.resize(size_t(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes_.data()), std::streamsize(bytes_.size()));
    if (!in) bytes_.clear();
    if (bytes_.size() < 512) return;
    const uint64_t sector = getLe(bytes_, 0x0B, 2);
    cluster_ = sector * getLe(bytes_, 0x0D, 1);
    const int8_t perRecord = int8_t(getLe(bytes_, 0x40, 1));
    recordSize_ = perRecord < 0 ? uint32_t(1) << -perRecord : uint32_t(perRecord) * uint32_t(cluster_);
    // $MFT's extents from record 0's unnamed $DATA.
    extents_ = {{0, getLe(bytes_, 0x30, 8), (recordSize_ + cluster_ - 1) / cluster_}};  // record 0 itself
    const ByteVec r0 = record(0);
    const size_t data = findAttribute(r0, 0x80);
    if (data == SIZE_MAX) return;
    extents_.clear();
    size_t p = data + getLe(r0, data + 0x20, 2);
    uint64_t vcn = 0;
    int64_t lcn = 0;
    while (p < r0.size() && r0[p] != std::byte{0}) {
      const unsigned h = unsigned(r0[p]), lenBytes = h & 15, offBytes = h >> 4;
      const uint64_t len = getLe(r0, p + 1, lenBytes);
      int64_t off = int64_t(getLe(r0, p + 1 + lenBytes, offBytes));
      if (offBytes && (off >> (8 * offBytes - 1)) & 1) off -= int64_t(1) << (8 * offBytes);
      lcn += off;
      extents_.push_back({vcn, uint64_t(lcn), len});
      vcn += len;
      p += 1 + lenBytes + offBytes;
    }
  }

  bool ok() const { return recordSize_ != 0 && !extents_.empty(); }

  // The record with its fix-ups undone (the sector ends as written).
  ByteVec record(uint32_t n) const {
    const size_t at = offsetOf(n);
    ByteVec r(bytes_.begin() + ptrdiff_t(at), bytes_.begin() + ptrdiff_t(at + recordSize_));
    const size_t usa = getLe(r, 4, 2), count = getLe(r, 6, 2);
    for (size_t k = 1; k < count && k * kStride <= r.size(); ++k) {
      r[k * kStride - 2] = r[usa + 2 * k];
      r[k * kStride - 1] = r[usa + 2 * k + 1];
    }
    return r;
  }

  // Stores a record, protecting its sector ends with the update sequence number.
  void setRecord(uint32_t n, ByteVec r) {
    const size_t usa = getLe(r, 4, 2), count = getLe(r, 6, 2);
    for (size_t k = 1; k < count && k * kStride <= r.size(); ++k) {
      r[usa + 2 * k] = r[k * kStride - 2];
      r[usa + 2 * k + 1] = r[k * kStride - 1];
      r[k * kStride - 2] = r[usa];
      r[k * kStride - 1] = r[usa + 1];
    }
    std::memcpy(bytes_.data() + offsetOf(n), r.data(), r.size());
  }

  // Byte offset of record n in the image; the record lies in one extent.
  size_t offsetOf(uint32_t n) const {
    const uint64_t byte = uint64_t(n) * recordSize_;
    for (const Extent& e : extents_)
      if (byte >= e.vcn * cluster_ && byte + recordSize_ <= (e.vcn + e.length) * cluster_)
        return size_t(e.lcn * cluster_ + byte - e.vcn * cluster_);
    ADD_FAILURE() << "record " << n << " is not in one extent of $MFT";
    return 0;
  }

  void truncate(size_t size) { bytes_.resize(size); }
  void patch(size_t offset, uint64_t v, size_t width) { patchLe(bytes_, offset, v, width); }

  std::string write(const std::string& name) const {
    const std::string path = testTmp() + "/damaged-" + name + ".img";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(bytes_.size()));
    return out ? path : std::string();
  }

  // Offset of the first attribute of a type in a record, SIZE_MAX when none.
  static size_t findAttribute(const ByteVec& r, uint32_t type) {
    for (size_t p = getLe(r, 0x14, 2); p + 8 <= r.size();) {
      const uint64_t t = getLe(r, p, 4), len = getLe(r, p + 4, 4);
      if (t == 0xFFFFFFFF || len < 16) break;
      if (t == type) return p;
      p += len;
    }
    return SIZE_MAX;
  }

  uint32_t recordSize() const { return recordSize_; }
  uint64_t clusterSize() const { return cluster_; }
  size_t mftOffset() const { return size_t(extents_.front().lcn * cluster_); }

 private:
  struct Extent {
    uint64_t vcn, lcn, length;
  };
  ByteVec bytes_;
  uint64_t cluster_ = 0;
  uint32_t recordSize_ = 0;
  std::vector<Extent> extents_;
};

// ---------------------------------------------------------------------------
// Record edits.

uint64_t fileRef(const ImageCopy& img, uint32_t n) { return n | getLe(img.record(n), 0x10, 2) << 48; }

// Points the record's $FILE_NAME at another parent (its sequence number kept).
void setParent(ImageCopy& img, uint32_t n, uint64_t parent) {
  ByteVec r = img.record(n);
  const size_t fn = ImageCopy::findAttribute(r, 0x30);
  ASSERT_NE(fn, SIZE_MAX) << "record " << n;
  const size_t value = fn + getLe(r, fn + 0x14, 2);
  patchLe(r, value, parent, 6);
  img.setRecord(n, r);
}

// Inserts an attribute in front of the record's first attribute of a higher type.
void insertAttribute(ImageCopy& img, uint32_t n, ByteVec attr) {
  const uint64_t type = getLe(attr, 0, 4);
  ByteVec r = img.record(n);
  size_t p = getLe(r, 0x14, 2);
  while (getLe(r, p, 4) != 0xFFFFFFFF && getLe(r, p, 4) < type) p += getLe(r, p + 4, 4);
  const uint16_t id = uint16_t(getLe(r, 0x28, 2));
  patchLe(attr, 0x0E, id, 2);
  patchLe(r, 0x28, id + 1u, 2);
  const size_t inUse = getLe(r, 0x18, 4);
  ASSERT_LE(inUse + attr.size(), r.size()) << "record " << n << " has no room";
  r.insert(r.begin() + ptrdiff_t(p), attr.begin(), attr.end());
  r.resize(img.recordSize());
  patchLe(r, 0x18, inUse + attr.size(), 4);
  img.setRecord(n, r);
}

// The attribute a builder made at offset `at`.
ByteVec attributeAt(const RecordBuilder& builder, size_t at) {
  const ByteVec built = builder.build();
  return ByteVec(built.begin() + ptrdiff_t(at), built.begin() + ptrdiff_t(at + getLe(built, at + 4, 4)));
}

// Adds a resident $ATTRIBUTE_LIST with these entries.
void addAttributeList(ImageCopy& img, uint32_t n, const std::vector<ByteVec>& entries) {
  ByteVec value;
  for (const ByteVec& e : entries) value.insert(value.end(), e.begin(), e.end());
  RecordBuilder builder;
  const size_t at = builder.resident(0x20, value);
  insertAttribute(img, n, attributeAt(builder, at));
}

// Adds a non-resident $ATTRIBUTE_LIST whose one run covers the cluster that holds
// the record itself: the list reads the record's own bytes (and its neighbours').
void addListOverItself(ImageCopy& img, uint32_t n) {
  const uint64_t lcn = img.offsetOf(n) / img.clusterSize();
  RecordBuilder builder;
  const size_t at = builder.nonResident(0x20, encodeRuns({{1, int64_t(lcn)}}), img.clusterSize(), {},
                                        img.clusterSize());
  insertAttribute(img, n, attributeAt(builder, at));
}

// Breaks the fix-up of the record's second stride: its end no longer holds the
// update sequence number.
void breakFixup(ImageCopy& img, uint32_t n) {
  const ByteVec r = img.record(n);
  const uint64_t usn = getLe(r, getLe(r, 4, 2), 2);
  img.patch(img.offsetOf(n) + 2 * kStride - 2, usn ^ 0x5A5A, 2);
}

// ---------------------------------------------------------------------------

struct Listed {
  uint32_t record;
  uint64_t size;
};
// Path -> entry of every named entry and hard link of a loaded volume.
using Listing = std::map<std::string, Listed>;

Listing listingOf(const LoadedVolume& v) {
  Listing out;
  const zv::VolumeInfo& s = v.slot();
  for (uint32_t i = 0; i < s.entryCount; ++i) {
    const zv::MftEntry& e = s.entries[i];
    if (!e.name) continue;
    out[v.pathOf(i)] = {i, e.dataSize};
    if (e.subEntries)
      for (const zv::MftEntry& sub : *e.subEntries)
        if (sub.marks & zv::MARK_HARDLINK) out[v.pathUnder(sub.parentRecord, i, sub.name)] = {i, sub.dataSize};
  }
  return out;
}

// Aborts the test program when a load hangs (ctest's timeout would take far longer).
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what)
      : what_(std::move(what)), thread_([this, limit] {
          std::unique_lock lock(m_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "%s: no end after %lld s\n", what_.c_str(), static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// What a damaged volume must still show.
struct Expect {
  std::vector<std::string> logLines;  // each must occur in a debug-log line
  // Entries of the sound volume the damage may change or remove; every other
  // one must be listed with the same path and size.
  std::function<bool(const std::string& path, uint32_t record)> touched = [](const std::string&, uint32_t) {
    return false;
  };
  std::vector<std::string> gone;                   // paths that must not be listed
  uint64_t unread = 0;                             // records the load reports it could not read
  std::vector<std::string> boxes;                  // each must occur in a message the load showed
  std::function<void(const LoadedVolume&)> check;  // anything further
};

struct Case {
  const char* name;
  // Damages the copy; `rec` gives the record number of a path of the sound volume.
  std::function<Expect(ImageCopy& img, const std::function<uint32_t(const std::string&)>& rec)> damage;
  const char* fixture = "basic";
};

std::function<bool(const std::string&, uint32_t)> under(std::vector<std::string> prefixes) {
  return [prefixes](const std::string& path, uint32_t) {
    for (const std::string& p : prefixes)
      if (path == p || path.rfind(p + "\\", 0) == 0) return true;
    return false;
  };
}

std::string num(uint32_t n) { return std::to_string(n); }

// Overwrites the signature of a record (its fix-ups kept sound).
void setSignature(ImageCopy& img, uint32_t n, const char (&signature)[5]) {
  ByteVec r = img.record(n);
  std::memcpy(r.data(), signature, 4);
  img.setRecord(n, r);
}

// fragmented-mft: record 0 maps $MFT's records 0-3179 itself; its attribute list
// names record 15 for records 3180-3402 and record 17 for 3403-3577.
Expect lostMftExtension(ImageCopy& img, uint32_t extension, uint32_t first, uint32_t last) {
  setSignature(img, extension, "BAAD");
  Expect e;
  const std::string range = num(first) + "-" + num(last);
  e.logLines = {"$MFT record " + num(extension) + " is damaged: BAAD signature",
                "$MFT records " + range + " (" + num(last - first + 1) + " records) could not be reached"};
  e.boxes = {"get mft error", "records " + range};
  e.unread = last - first + 1 + 1;  // and the damaged extension record itself, which is in use
  e.touched = [first, last](const std::string&, uint32_t record) { return record >= first && record <= last; };
  e.check = [first, last](const LoadedVolume& v) {
    for (uint32_t r = first; r <= last && r < v.slot().entryCount; ++r)
      EXPECT_EQ(v.slot().entries[r].name, nullptr) << "record " << r << " lies where $MFT was not mapped";
  };
  return e;
}

const Case kCases[] = {
    {"ParentCycle",  // level01 -> level02 -> level01
     [](ImageCopy& img, auto rec) {
       setParent(img, rec("\\deep\\level01"), fileRef(img, rec("\\deep\\level01\\level02")));
       Expect e;
       e.logLines = {"path loop "};
       e.touched = under({"\\deep\\level01"});
       e.check = [](const LoadedVolume& v) {
         // The cycle is cut and placed under the root; the subtree keeps its names.
         EXPECT_GE(v.find("\\level02\\level01"), 0);
         int64_t leaf = -1;
         for (uint32_t i = 0; i < v.slot().entryCount; ++i)
           if (v.slot().entries[i].name && v.pathOf(i).ends_with("\\level15\\level16\\leaf.txt")) leaf = i;
         EXPECT_GE(leaf, 0) << "the leaf below the cycle has no path";
       };
       return e;
     }},
    {"SelfParentDirectory",
     [](ImageCopy& img, auto rec) {
       const uint32_t deep = rec("\\deep");
       setParent(img, deep, fileRef(img, deep));
       Expect e;
       // Placed under the root, where it was: every path stays.
       e.logLines = {"path loop " + num(deep) + " parent=" + num(deep)};
       return e;
     }},
    {"ParentOutOfRange",
     [](ImageCopy& img, auto rec) {
       const uint32_t sizes = rec("\\sizes"), file = rec("\\café naïve Ångström.txt");
       setParent(img, sizes, 0xFFFFFF);
       setParent(img, file, 0xFFFFFF);
       Expect e;
       // The directory goes under the root: its path and its files' paths stay.
       e.logLines = {"orphan " + num(sizes) + " parent=16777215 out of range"};
       e.touched = under({"\\café naïve Ångström.txt"});
       e.check = [file](const LoadedVolume& v) {
         EXPECT_NE(v.slot().entries[file].name, nullptr) << "a file with an unknown parent is still listed";
       };
       return e;
     }},
    {"AttributeListNamingItsOwnRecord",
     [](ImageCopy& img, auto rec) {
       const uint32_t tiny = rec("\\sizes\\tiny.txt");
       const uint64_t self = fileRef(img, tiny);
       addAttributeList(
           img, tiny, {attributeListEntry(0x10, self), attributeListEntry(0x30, self), attributeListEntry(0x80, self)});
       // Every list names the base record's own attributes so: nothing to join,
       // nothing to report.
       return Expect{};
     }},
    {"AttributeListReadFromItsOwnRecord",
     [](ImageCopy& img, auto rec) {
       const uint32_t tiny = rec("\\sizes\\tiny.txt");
       addListOverItself(img, tiny);
       Expect e;
       // The record header read as list entries: the decoder stops at the first
       // entry that cannot be one; the file keeps what its own record holds.
       e.logLines = {num(tiny) + ": attribute list entry at list offset "};
       return e;
     }},
    {"AttributeListsNamingEachOther",
     [](ImageCopy& img, auto rec) {
       // b's data is non-resident: a list of a's naming it could take its runs.
       const uint32_t a = rec("\\sizes\\tiny.txt"), b = rec("\\sizes\\onecluster.bin");
       const uint64_t refA = fileRef(img, a), refB = fileRef(img, b);
       addAttributeList(
           img, a, {attributeListEntry(0x10, refA), attributeListEntry(0x30, refB), attributeListEntry(0x80, refB)});
       addAttributeList(
           img, b, {attributeListEntry(0x10, refB), attributeListEntry(0x30, refA), attributeListEntry(0x80, refA)});
       Expect e;
       // Neither record is an extension of the other: both files keep their names.
       e.logLines = {"record " + num(b) + " named by the attribute list of " + num(a) + " is not its extension",
                     "record " + num(a) + " named by the attribute list of " + num(b) + " is not its extension"};
       return e;
     }},
    {"TruncatedInTheMft",
     [](ImageCopy& img, auto) {
       img.truncate(img.mftOffset() + 200 * size_t(img.recordSize()));
       Expect e;
       // The records past the cut are told as one range; the entry table holds
       // only the records the image has.
       e.logLines = {"(truncated?)", "$MFT records 200-"};
       e.boxes = {"they lie past the end of the device or image"};
       e.touched = [](const std::string&, uint32_t record) { return record >= 200; };
       e.check = [](const LoadedVolume& v) {
         EXPECT_EQ(v.slot().entryCount, 200u);
         EXPECT_GT(v.slot().unreadRecords, 0u);
       };
       return e;
     }},
    {"BadFixups",
     [](ImageCopy& img, auto rec) {
       const uint32_t file = rec("\\sizes\\tiny.txt"), dir = rec("\\links\\a");
       breakFixup(img, file);
       breakFixup(img, dir);
       Expect e;
       e.logLines = {"record " + num(file) + " skipped: ", "record " + num(dir) + " skipped: "};
       e.touched = under({"\\sizes\\tiny.txt", "\\links\\a"});
       e.gone = {"\\sizes\\tiny.txt", "\\links\\a"};
       return e;
     }},
    {"NotFileRecords",  // counted as not in use, as a record whose fix-ups fail
     [](ImageCopy& img, auto rec) {
       const uint32_t file = rec("\\sizes\\tiny.txt"), dir = rec("\\links\\a"), other = rec("\\sizes\\empty.txt");
       setSignature(img, file, "BAAD");
       setSignature(img, dir, "\0\0\0\0");
       setSignature(img, other, "INDX");
       Expect e;
       e.logLines = {"record " + num(file) + " skipped: BAAD signature", "record " + num(dir) + " skipped: no FILE",
                     "record " + num(other) + " skipped: no FILE"};
       e.touched = under({"\\sizes\\tiny.txt", "\\links\\a", "\\sizes\\empty.txt"});
       e.gone = {"\\sizes\\tiny.txt", "\\links\\a", "\\sizes\\empty.txt"};
       e.unread = 3;  // in use by $MFT's bitmap: the list misses them
       return e;
     }},
    {"MftExtensionInTheMiddle", [](ImageCopy& img, auto) { return lostMftExtension(img, 15, 3180, 3402); },
     "fragmented-mft"},
    {"MftExtensionAtTheEnd", [](ImageCopy& img, auto) { return lostMftExtension(img, 17, 3403, 3577); },
     "fragmented-mft"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DamagedVolume : public ::testing::TestWithParam<Case> {
 protected:
  // The fixture's image and the listing of its sound volume, loaded once.
  struct Sound {
    std::string image;
    Listing listing;
  };
  static const Sound& sound(const std::string& fixture) {
    static std::map<std::string, Sound> loaded;
    auto [it, inserted] = loaded.try_emplace(fixture);
    if (inserted) {
      it->second.image = fixtureImage(fixture);
      if (!it->second.image.empty()) {
        LoadedVolume v(it->second.image);
        if (v.loaded()) it->second.listing = listingOf(v);
      }
    }
    return it->second;
  }
};

TEST_P(DamagedVolume, LoadsAndListsTheRest) {
  const Case& c = GetParam();
  const Sound& s = sound(c.fixture);
  ASSERT_FALSE(s.image.empty()) << c.fixture << " fixture missing";
  ASSERT_FALSE(s.listing.empty()) << "the sound " << c.fixture << " volume does not load";
  const Listing& soundListing = s.listing;
  ImageCopy img(s.image);
  ASSERT_TRUE(img.ok());
  auto rec = [&soundListing](const std::string& path) {
    auto it = soundListing.find(path);
    if (it == soundListing.end()) ADD_FAILURE() << path << " is not on the sound volume";
    return it == soundListing.end() ? 0u : it->second.record;
  };
  const Expect e = c.damage(img, rec);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string path = img.write(c.name);
  ASSERT_FALSE(path.empty());

  Watchdog guard(std::chrono::seconds(60), c.name);
  LoadedVolume v(path);
  ASSERT_TRUE(v.loaded()) << v.why();
  const Listing got = listingOf(v);

  size_t kept = 0;
  for (const auto& [p, l] : soundListing) {
    if (e.touched(p, l.record)) continue;
    auto it = got.find(p);
    if (it == got.end()) {
      ADD_FAILURE() << p << " (record " << l.record << ") is no longer listed";
      continue;
    }
    ++kept;
    EXPECT_EQ(it->second.record, l.record) << p;
    EXPECT_EQ(it->second.size, l.size) << p;
  }
  EXPECT_GE(kept, 100u);
  for (const std::string& p : e.gone) EXPECT_EQ(got.count(p), 0u) << p << " is still listed";
  for (const std::string& text : e.logLines)
    EXPECT_NE(v.logLine(text), "") << "no debug-log line with \"" << text << "\"";
  if (e.unread) {
    EXPECT_EQ(v.slot().unreadRecords, e.unread);
  }
  for (const std::string& text : e.boxes) {
    size_t shown = 0;
    for (const std::string& b : v.boxes()) shown += b.find(text) != std::string::npos;
    EXPECT_EQ(shown, 1u) << "\"" << text << "\" not in exactly one message: " << v.why();
  }
  if (e.check) e.check(v);
}

// A 256 KiB image whose $MFT claims `records` records: record 0's run list maps
// the image's 64 records and then a second extent past the image's end, and the
// boot sector claims a volume large enough to hold it. Every table of the load is
// sized by what the image holds; the rest is told as unreachable.
TEST(ClaimedRecordCount, IsBoundedByWhatTheImageHolds) {
  for (const uint64_t records : {uint64_t(60'000'000), uint64_t(1) << 32, (uint64_t(1) << 32) + 5}) {
    NtfsImageSpec spec;
    spec.totalClusters = 64;
    spec.mftRuns = {{16, 16}};
    spec.records = 64;
    spec.bitmapLcn = 8;
    NtfsImage image(spec);
    RecordBuilder root(5);
    root.flags(3);
    root.resident(0x10, standardInformation(0x01D0000000000000ull, 0x06));
    root.resident(0x30, fileNameValue(5, u".", 3));
    image.setRecord(5, root);
    ByteVec bytes = image.build();
    const uint64_t clusters = (records * 1024 + 4095) / 4096;
    patchLe(bytes, 0x28, (clusters + 64) * 8, 8);  // sectors of the claimed volume
    RecordBuilder r0(0, 1024);
    r0.resident(0x10, standardInformation(0x01D0000000000000ull, 0x06));
    r0.nonResident(0x80, encodeRuns({{16, 16}, {clusters - 16, 48}}), records * 1024, {}, clusters * 4096,
                   clusters - 1);
    ByteVec bits(8);
    bits[0] = std::byte(0x61);  // records 0, 5 and 6
    r0.resident(0xB0, bits);
    const ByteVec r0Bytes = r0.buildOnDisk();
    std::memcpy(bytes.data() + image.recordOffset(0), r0Bytes.data(), r0Bytes.size());
    const std::string path = testTmp() + "/claims-" + std::to_string(records) + ".img";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Watchdog guard(std::chrono::seconds(60), path);
    LoadedVolume v(path);
    ASSERT_TRUE(v.loaded()) << records << ": " << v.why();
    EXPECT_EQ(v.slot().entryCount, 64u) << records;
    EXPECT_EQ(v.slot().unreadRecords, uint32_t(std::min<uint64_t>(records - 64, UINT32_MAX))) << records;
    const std::string range = "$MFT records 64-" + std::to_string(records - 1) + " (" + std::to_string(records - 64) +
                              " records) could not be reached: they lie past the end of the device or image";
    ASSERT_EQ(v.boxes().size(), 1u) << v.why();
    EXPECT_NE(v.boxes()[0].find(range), std::string::npos) << v.why();
  }
}

// A file whose attribute list is longer than the 256 KiB the walk reads: the
// extension record it names past that point (a further name and a named stream)
// joins the file by its own base reference instead of being listed as a file of
// its own under its record number.
TEST(LongAttributeList, ExtensionsPastThePartReadJoinTheirBase) {
  NtfsImageSpec spec;
  spec.totalClusters = 256;
  spec.mftRuns = {{16, 16}};
  spec.records = 64;
  spec.bitmapLcn = 8;
  NtfsImage image(spec);
  RecordBuilder root(5);
  root.flags(3);
  root.resident(0x10, standardInformation(0x01D0000000000000ull, 0x06));
  root.resident(0x30, fileNameValue(5 | uint64_t(5) << 48, u".", 3));
  image.setRecord(5, root);
  // The list: 8200 entries of 32 bytes naming the base's own $STANDARD_INFORMATION
  // (256 KiB and a little more), then the extension record's two attributes.
  const uint64_t base = 30 | uint64_t(1) << 48, ext = 40 | uint64_t(1) << 48;
  ByteVec list;
  for (int k = 0; k < 8200; ++k) {
    const ByteVec e = attributeListEntry(0x10, base);
    list.insert(list.end(), e.begin(), e.end());
  }
  ASSERT_GT(list.size(), size_t(256 * 1024));
  for (const ByteVec& e : {attributeListEntry(0x30, ext), attributeListEntry(0x80, ext, u"s2")})
    list.insert(list.end(), e.begin(), e.end());
  const uint64_t listClusters = (list.size() + 4095) / 4096;
  image.markUsed(100, listClusters);
  RecordBuilder file(30);
  file.resident(0x10, standardInformation(0x01D1000000000000ull));
  file.nonResident(0x20, encodeRuns({{listClusters, 100}}), list.size(), {}, listClusters * 4096, listClusters - 1);
  file.resident(0x30, fileNameValue(5 | uint64_t(5) << 48, u"big.txt", 1));
  file.resident(0x80, ByteVec(10));
  image.setRecord(30, file);
  RecordBuilder extension(40);
  extension.baseRecord(base);
  extension.resident(0x30, fileNameValue(5 | uint64_t(5) << 48, u"link.txt", 1));
  extension.nonResident(0x80, encodeRuns({{1, 200}}), 4096, u"s2");
  image.setRecord(40, extension);
  image.markUsed(200, 1);
  ByteVec bytes = image.build();
  std::memcpy(bytes.data() + 100 * 4096, list.data(), list.size());
  const std::string path = testTmp() + "/long-attribute-list.img";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  LoadedVolume v(path);
  ASSERT_TRUE(v.loaded()) << v.why();
  EXPECT_NE(v.logLine("30: attribute list of " + std::to_string(list.size()) + " bytes, only 262144 read"), "");
  EXPECT_NE(v.logLine("record 30: 1 extension records past its attribute list's part read are joined"), "");
  const Listing got = listingOf(v);
  ASSERT_TRUE(got.count("\\big.txt")) << v.why();
  EXPECT_EQ(got.at("\\big.txt").record, 30u);
  ASSERT_TRUE(got.count("\\link.txt"));
  EXPECT_EQ(got.at("\\link.txt").record, 30u) << "the further name is listed under its extension record";
  EXPECT_EQ(v.slot().entries[40].name, nullptr);
  bool stream = false;
  if (const auto* subs = v.slot().entries[30].subEntries)
    for (const zv::MftEntry& sub : *subs)
      stream |= !(sub.marks & zv::MARK_HARDLINK) && sub.name && std::u16string_view(sub.name) == u"s2";
  EXPECT_TRUE(stream) << "the stream past the part read belongs to the file";
}

INSTANTIATE_TEST_SUITE_P(Basic, DamagedVolume, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
