// The catalogue entry of every sampled base record, compared with sleuthkit's
// istat on volumes made by ntfs-3g (tests/fixtures) and by Windows
// (tests/fixtures/ntfs-images, copies of the shared Windows-made images). Each volume is opened as the program opens it
// (openVolume, "image@N" for a partition), each record fetched with
// fetchFileRecord and walked in catalogue mode; istat reads the same record on
// its own.
//
// What is compared, per base record (extension records are left to the record
// linking and skipped):
//   - the entry's name and parent: the first POSIX, WIN32 or WIN32&DOS name;
//     DOS-only names are not kept (the namespace is read from the record, istat
//     does not print it);
//   - every further name as a hard-link sub-entry, in record order;
//   - the directory flag;
//   - the unnamed $DATA: size and runs; every other attribute the catalogue
//     keeps as a sub-entry (named attributes, non-resident unnamed ones) with its
//     name, size and runs, in record order;
//   - records with an attribute list: the list's references to other records
//     (the attributes themselves are joined by the record linking, so only the
//     names held in the base record are compared).
// The catalogue's run lists keep allocated runs only (sparse runs left out) and
// skip a run that starts where the previous one started.
//
// Documented exceptions:
// - istat shows the allocated size of an $INDEX_ALLOCATION whose data size is 0
//   (Windows' $Extend/$Deleted); the catalogue keeps the data size, 0.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "catalogue/store.h"
#include "kvlib/text.h"
#include "ntfs/walker.h"
#include "volume/record_reader.h"
#include "support/fixtures.h"
#include "volume/volume_access.h"

using namespace zvtest;

namespace {

// ---------------------------------------------------------------------------
// A minimal look at the raw record: what istat does not print.

uint16_t le16(const std::byte* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t le32(const std::byte* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t le64(const std::byte* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

struct RawName {
  uint8_t nameSpace;
  std::string name;
};
struct RawNonResident {
  uint32_t type;
  std::string name;
  uint64_t lowVcn, highVcn;
  uint64_t dataSize;
};
struct RawRecord {
  uint64_t baseRef = 0;
  uint16_t flags = 0;
  std::vector<RawName> names;               // $FILE_NAME values in record order
  std::vector<RawNonResident> nonResident;  // VCN ranges
};

RawRecord scanRecord(std::span<const std::byte> r) {
  RawRecord out;
  if (r.size() < 0x30) return out;
  out.flags = le16(&r[0x16]);
  // The whole reference: $MFT's extension records name record 0 (with its
  // sequence number) as their base.
  out.baseRef = le64(&r[0x20]);
  const uint32_t inUse = std::min<uint32_t>(le32(&r[0x18]), uint32_t(r.size()));
  size_t off = le16(&r[0x14]);
  while (off + 16 <= inUse) {
    const std::byte* a = &r[off];
    const uint32_t type = le32(a), len = le32(a + 4);
    if (type == 0xFFFFFFFF || len < 16 || off + len > inUse) break;
    const uint8_t nameLen = uint8_t(a[9]);
    const uint16_t nameOff = le16(a + 10);
    std::u16string aname;
    if (nameLen && nameOff + 2u * nameLen <= len)
      for (int i = 0; i < nameLen; ++i) aname += char16_t(le16(a + nameOff + 2 * i));
    if (a[8] == std::byte{0} && type == 0x30 && len >= 24) {
      const uint32_t vlen = le32(a + 16);
      const uint16_t voff = le16(a + 20);
      if (vlen >= 0x42 && voff + vlen <= len) {
        const std::byte* v = a + voff;
        const uint8_t n = uint8_t(v[0x40]);
        std::u16string name;
        for (int i = 0; i < n && 0x42u + 2 * i + 2 <= vlen; ++i) name += char16_t(le16(v + 0x42 + 2 * i));
        out.names.push_back({uint8_t(v[0x41]), kv::toUtf8(name)});
      }
    } else if (a[8] != std::byte{0} && len >= 0x40) {
      out.nonResident.push_back({type, kv::toUtf8(aname), le64(a + 16), le64(a + 24), le64(a + 48)});
    }
    off += len;
  }
  return out;
}

// ---------------------------------------------------------------------------
// What the catalogue should hold, from istat's view of the record.

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

struct SubExpect {
  std::string name;
  uint64_t size = 0;
  Runs runs;
};

struct Expect {
  std::string name;  // empty: none
  uint32_t parent = 0;
  std::vector<std::pair<std::string, uint32_t>> links;
  bool directory = false;
  uint64_t dataSize = 0;
  Runs runs;
  std::vector<SubExpect> subs;
  bool indexAllocatedSize = false;  // istat showed an index's allocated size
};

std::string runsText(const Runs& r) {
  std::ostringstream s;
  for (auto& [lcn, len] : r) s << lcn << "+" << len << " ";
  return s.str();
}

// The runs the catalogue stores for an attribute whose stored run list istat
// printed. istat stops at the attribute's size: when it printed fewer clusters
// than the run list maps (the raw VCN range), its last run may be cut and later
// runs are missing; `cut` tells the comparison to accept a longer list then.
Runs storedRuns(const IstatAttribute& a, bool& cut, const RawRecord& raw) {
  Runs out;
  uint64_t printed = 0;
  int64_t prev = 0xFFFFFFFF;
  for (const IstatRun& r : a.runs) {
    printed += r.length;
    if (r.sparse || r.filler) continue;
    if (r.start != prev) out.emplace_back(uint32_t(r.start), uint32_t(r.length));
    prev = r.start;
  }
  cut = true;
  for (const RawNonResident& n : raw.nonResident)
    if (n.type == a.type && n.name == a.name && n.lowVcn == 0) cut = printed != n.highVcn + 1;
  return out;
}

bool runsMatch(const Runs& ours, const Runs& want, bool cut) {
  if (!cut) return ours == want;
  if (ours.size() < want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (ours[i].first != want[i].first) return false;
    if (i + 1 < want.size() ? ours[i].second != want[i].second : ours[i].second < want[i].second) return false;
  }
  return true;
}

struct SubRunsCut {
  std::vector<bool> subCut;
  bool dataCut = false;
};

Expect expectFor(const IstatInfo& info, const RawRecord& raw, SubRunsCut& cuts) {
  Expect e;
  e.directory = (raw.flags & 0x2) != 0;
  // Names: istat lists the $FILE_NAME attributes in record order, as the scan does.
  for (size_t i = 0; i < info.names.size() && i < raw.names.size(); ++i) {
    if (raw.names[i].nameSpace == 2) continue;  // DOS-only name: not kept
    if (e.name.empty()) {
      e.name = info.names[i].name;
      e.parent = uint32_t(info.names[i].parent);
    } else {
      e.links.emplace_back(info.names[i].name, uint32_t(info.names[i].parent));
    }
  }
  enum { kPrimary = 1, kNamed = 2, kInitial = 3 } state = kInitial;
  bool haveRuns = false;
  for (const IstatAttribute& a : info.attributes) {
    std::string pending;
    const bool named = !a.name.empty();
    if (named) {
      state = kNamed;
      pending = a.name;
      if (a.name == "$I30") e.directory = true;
    }
    if (!a.resident && a.type == 0x80 && state != kNamed) e.dataSize = a.size;
    uint64_t size = a.resident ? 0 : a.size;
    // istat gives an $INDEX_ALLOCATION whose data size is 0 its allocated size
    // (Windows leaves empty index blocks so in $Extend/$Deleted): the record says 0.
    if (!a.resident && a.type == 0xA0)
      for (const RawNonResident& n : raw.nonResident)
        if (n.type == a.type && n.name == a.name && n.lowVcn == 0 && n.dataSize != a.size) {
          size = n.dataSize;
          e.indexAllocatedSize = true;
        }
    switch (a.type) {
      case 0x30: state = kPrimary; break;
      case 0x50: state = kInitial; break;
      case 0x80:
        if (state == kInitial) state = kPrimary;
        if (a.resident) {
          if (state == kPrimary || state == kNamed) size = a.size;
          if (state == kPrimary) e.dataSize = size;
        }
        break;
      default: break;
    }
    const std::string suffix = a.type == 0x80 ? "" : ":" + a.typeName;
    if (!a.resident) {
      bool cut = false;
      Runs runs = storedRuns(a, cut, raw);
      if (!runs.empty()) {
        if (state == kPrimary) {
          if (!haveRuns) {
            e.runs = runs;
            cuts.dataCut = cut;
            haveRuns = true;
          }
        } else {
          e.subs.push_back({state == kNamed ? pending + suffix : ":" + a.typeName, size, runs});
          cuts.subCut.push_back(cut);
          pending.clear();
        }
      }
      state = kInitial;
    }
    if (!pending.empty()) {
      e.subs.push_back({pending + suffix, size, {}});
      cuts.subCut.push_back(false);
    }
  }
  return e;
}

// ---------------------------------------------------------------------------

struct Target {
  std::string label;
  std::string packed;      // fixture name, or the path under the shared images
  std::string image;       // the unpacked image, filled in by the test
  std::string suffix;      // appended for openVolume: "@1" names the first partition
  uint64_t offsetSectors;  // istat -o
  size_t maxRecords;       // sampled base and extension records at most
  bool required;           // a fixture: must open and be read by both
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.label; }

// The volumes compared, one test each; unpacked when the test runs.
std::vector<Target> targets() {
  std::vector<Target> t;
  for (const std::string& n : fixtureNames()) t.push_back({n, n, "", "", 0, 1500, true});
  // The Windows-made disks hold one NTFS partition at sector 128. Left out:
  // ntfs-lastaccess and ntfs-si-vs-fn (the layout of ntfs-ptrn with other times,
  // which are not compared) and ntfs-2m (istat cannot read 2 MiB clusters); each
  // costs seconds of unpacking.
  for (const char* n : {"ntfs-ptrn", "ntfs-ramslack"})
    t.push_back({n, std::string("windows-samples/") + n + ".raw.gz", "", "@1", 128, 300, false});
  t.push_back({"charlie", "charlie/charlie.dd.bz2", "", "", 0, 300, false});
  return t;
}

// Every k-th record number, the low system records always.
std::vector<uint32_t> sample(uint32_t count, size_t max) {
  std::vector<uint32_t> s;
  const uint32_t step = count <= max ? 1 : uint32_t((count + max - 1) / max);
  for (uint32_t r = 0; r < count; ++r)
    if (r < 64 || r % step == 0) s.push_back(r);
  return s;
}

struct Fetched {
  uint32_t number;
  std::vector<std::byte> record;
};

struct SlotGuard {
  zv::VolumeInfo slot;
  ~SlotGuard() { zv::freeMFT1(slot); }
};

class IstatCompare : public ::testing::TestWithParam<Target> {};

TEST_P(IstatCompare, BaseRecordsMatch) {
  if (!haveSleuthkit()) GTEST_SKIP() << "sleuthkit (istat, fls) not installed";
  Target t = GetParam();
  t.image = t.required ? fixtureImage(t.packed) : sharedImage(t.packed);
  if (t.image.empty()) {
    if (t.required) FAIL() << t.packed << ": cannot unpack";
    GTEST_SKIP() << t.packed << " is not there";
  }
  const std::string volumePath = t.image + t.suffix;
  kv::OsError err;
  std::unique_ptr<zv::Volume> volume = zv::openVolume(volumePath, err);
  ASSERT_TRUE(volume) << volumePath << ": " << err.text();
  zv::NtfsVolumeData vd{};
  ASSERT_TRUE(volume->getVolumeData(vd, err)) << err.text();
  const uint32_t recSize = vd.BytesPerFileRecordSegment;
  const uint32_t count = uint32_t(vd.MftValidDataLength / recSize);
  ASSERT_GT(count, 16u);

  // The records in use among the sample, fetched in the program's way.
  std::vector<Fetched> fetched;
  std::vector<uint32_t> notInUse;
  std::vector<std::byte> buf(zv::recordBufferSize(recSize));
  for (uint32_t r : sample(count, t.maxRecords)) {
    if (!volume->fetchFileRecord(r, buf, err)) {
      notInUse.push_back(r);
      continue;
    }
    uint64_t got;
    std::memcpy(&got, buf.data(), 8);
    if (got != r) {
      notInUse.push_back(r);
      continue;
    }
    fetched.push_back({r, std::vector<std::byte>(buf.begin() + zv::kRecordBufferHeaderSize,
                                                 buf.begin() + zv::kRecordBufferHeaderSize + recSize)});
  }
  ASSERT_FALSE(fetched.empty());

  // istat for all of them, several at a time.
  std::vector<IstatInfo> istat(fetched.size());
  std::vector<IstatInfo> istatFree(std::min<size_t>(notInUse.size(), 100));
  {
    std::atomic<size_t> next{0};
    const size_t total = istat.size() + istatFree.size();
    std::vector<std::thread> pool;
    for (int i = 0; i < 12; ++i)
      pool.emplace_back([&] {
        for (size_t k; (k = next++) < total;) {
          if (k < istat.size()) istat[k] = runIstat(t.image, t.offsetSectors, fetched[k].number);
          else istatFree[k - istat.size()] = runIstat(t.image, t.offsetSectors, notInUse[k - istat.size()]);
        }
      });
    for (auto& th : pool) th.join();
  }
  if (!t.required && !istat[0].ok) GTEST_SKIP() << t.label << ": istat cannot read this volume";

  SlotGuard guard;
  zv::VolumeInfo& slot = guard.slot;
  slot.volumeName = volumePath;
  slot.ntfsData = vd;
  slot.entryCount = count;
  slot.entries = zv::allocEntries(count);
  slot.arena = std::make_unique<kv::allocfixeddata>();
  ASSERT_NE(slot.entries, nullptr);

  int compared = 0, extensions = 0, withList = 0, indexException = 0;
  for (size_t k = 0; k < fetched.size(); ++k) {
    const uint32_t r = fetched[k].number;
    const IstatInfo& is = istat[k];
    const std::span<const std::byte> rec(fetched[k].record);
    const RawRecord raw = scanRecord(rec);
    SCOPED_TRACE("record " + std::to_string(r));
    ASSERT_TRUE(is.ok) << is.text;
    EXPECT_TRUE(is.allocated) << "in use for us, not for istat";
    if (raw.baseRef != 0) {
      ++extensions;  // joined to its base by the record linking
      continue;
    }
    zv::MftEntry& entry = slot.entries[r];
    entry.baseRecord = -1;
    zv::AnalyzeMFTAttribute(slot, volume.get(), rec, false, r, &entry, slot.arena.get(), (raw.flags & 2) != 0);

    std::vector<const zv::MftEntry*> links, subs;
    if (entry.subEntries)
      for (const zv::MftEntry& s : *entry.subEntries) ((s.marks & zv::MARK_HARDLINK) ? links : subs).push_back(&s);
    const std::string ourName = entry.name ? kv::toUtf8(entry.name) : "";

    if (!is.attributeList.empty()) {
      ++withList;
      // References to other records: the (record, type) pairs of the list.
      std::multiset<std::pair<uint32_t, uint32_t>> want, ours;
      for (const IstatListEntry& l : is.attributeList)
        if (l.record != r) want.insert({uint32_t(l.record), l.type});
      if (entry.attrList)
        for (const zv::AttrListRef* a = entry.attrList; a->recordNumber != -1; ++a)
          ours.insert({uint32_t(a->recordNumber), uint32_t(a->typeCode & 0xFFFE)});
      EXPECT_EQ(ours, want) << "attribute list references";
      // Names held in the base record (by attribute id, when the id is not used
      // by another record too), in record order.
      std::vector<std::string> baseNames;
      bool ambiguous = false;
      size_t fnIndex = 0;
      for (const IstatAttribute& a : is.attributes) {
        if (a.type != 0x30) continue;
        bool inBase = false, elsewhere = false;
        for (const IstatListEntry& l : is.attributeList)
          if (l.type == 0x30 && l.id == a.id) (l.record == r ? inBase : elsewhere) = true;
        ambiguous |= inBase && elsewhere;
        if (inBase && fnIndex < is.names.size()) baseNames.push_back(is.names[fnIndex].name);
        ++fnIndex;
      }
      if (ambiguous || baseNames.size() != raw.names.size()) continue;
      std::vector<std::string> ourNames;
      if (entry.name) ourNames.push_back(ourName);
      for (auto* l : links) ourNames.push_back(kv::toUtf8(l->name));
      std::vector<std::string> wantNames;
      for (size_t i = 0; i < baseNames.size(); ++i)
        if (raw.names[i].nameSpace != 2) wantNames.push_back(baseNames[i]);
      EXPECT_EQ(ourNames, wantNames) << "names in the base record";
      continue;
    }

    ++compared;
    // The scan and istat must see the same $FILE_NAME values.
    ASSERT_EQ(raw.names.size(), is.names.size()) << is.text;
    for (size_t i = 0; i < raw.names.size(); ++i) ASSERT_EQ(raw.names[i].name, is.names[i].name);

    SubRunsCut cuts;
    const Expect e = expectFor(is, raw, cuts);
    const IstatAttribute* data = is.find(0x80, "");
    indexException += e.indexAllocatedSize;
    if (data) {
      EXPECT_EQ(e.dataSize, data->size) << "the expectation itself differs from istat";
    }

    EXPECT_EQ(ourName, e.name) << "name";
    if (!e.name.empty()) {
      EXPECT_EQ(entry.parentRecord, e.parent) << "parent of " << e.name;
    }
    EXPECT_EQ((entry.flags & zv::ENTRY_DIRECTORY) != 0, e.directory) << "directory flag";
    EXPECT_EQ(entry.dataSize, e.dataSize) << "size of the unnamed $DATA";
    Runs ourRuns;
    if (entry.runs)
      for (const zv::ClusterRun* c = entry.runs; c->lcn != zv::kRunEnd; ++c) ourRuns.emplace_back(c->lcn, c->length);
    EXPECT_TRUE(runsMatch(ourRuns, e.runs, cuts.dataCut))
        << "runs of the unnamed $DATA: ours " << runsText(ourRuns) << " istat " << runsText(e.runs);
    uint32_t sum = 0;
    for (auto& [lcn, len] : ourRuns) sum += len;
    EXPECT_EQ(entry.clusterCount, sum);

    ASSERT_EQ(links.size(), e.links.size()) << "hard links";
    for (size_t i = 0; i < links.size(); ++i) {
      EXPECT_EQ(kv::toUtf8(links[i]->name), e.links[i].first) << "hard link " << i;
      EXPECT_EQ(links[i]->parentRecord, e.links[i].second) << "parent of hard link " << e.links[i].first;
    }
    std::string ourSubs, wantSubs;
    for (auto* s : subs) ourSubs += (s->name ? kv::toUtf8(s->name) : "(none)") + " ";
    for (auto& s : e.subs) wantSubs += s.name + " ";
    ASSERT_EQ(ourSubs, wantSubs) << "sub-entries";
    for (size_t i = 0; i < subs.size(); ++i) {
      EXPECT_EQ(subs[i]->dataSize, e.subs[i].size) << "size of " << e.subs[i].name;
      Runs sr;
      if (subs[i]->runs)
        for (const zv::ClusterRun* c = subs[i]->runs; c->lcn != zv::kRunEnd; ++c) sr.emplace_back(c->lcn, c->length);
      EXPECT_TRUE(runsMatch(sr, e.subs[i].runs, cuts.subCut[i]))
          << "runs of " << e.subs[i].name << ": ours " << runsText(sr) << " istat " << runsText(e.subs[i].runs);
    }
  }
  // Records we skip as not in use are not in use for istat either.
  for (size_t k = 0; k < istatFree.size(); ++k)
    if (istatFree[k].ok) {
      EXPECT_FALSE(istatFree[k].allocated) << "record " << notInUse[k] << " is in use for istat";
    }

  std::printf(
      "[ %s ] %u records, %zu sampled in use: %d compared, %d with an attribute list, %d extension "
      "records skipped; exceptions: %d index size\n",
      t.label.c_str(), count, fetched.size(), compared, withList, extensions, indexException);
}

std::string targetName(const ::testing::TestParamInfo<Target>& info) {
  std::string n;
  for (char c : info.param.label) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Volumes, IstatCompare, ::testing::ValuesIn(targets()), targetName);
