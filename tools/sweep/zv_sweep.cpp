// zv_sweep: damaged copies of an NTFS image, and the check of what zorvik made of
// one of them. run-sweep.sh drives it; it can be run by hand as well.
//
//   zv_sweep damage IMAGE SEED OUT
//       Writes OUT, a copy of IMAGE with damage chosen by SEED (the same seed
//       gives the same copy), and OUT.plan: what was damaged, which records to
//       dump with -M, where reads are to fail (for failread.so), and what the
//       check needs to know about the image (extension records of each base
//       record, records the damage took out of use).
//   zv_sweep scan-damage SCAN SEED OUT
//       Writes OUT, a copy of the saved scan SCAN with damage chosen by SEED: bytes
//       flipped, the file cut, or fields of the header, the section table and the
//       chunk headers set to hostile values with the checksums made good again (so
//       that the reader's checks of sizes, not its checksums, must catch them).
//       Prints the kind of damage.
//   zv_sweep check PLAN PRISTINE_RESULT2 STATUS RESULT2 LOG STDERR
//       Compares the catalogue dump (-R2) of the damaged copy with the one of
//       the undamaged image: every record listed there must be listed again, or
//       be named by a debug-log line or a message, or be out of use in the
//       damaged image. Prints "ok ..." or "lost N: r1 r2 ..."; exit 1 when lost.
//
// IMAGE must be an undamaged NTFS volume (the fixtures): its $MFT is mapped with
// the project's decoders before the damage is made.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/saved_scan.h"
#include "ntfs/decode.h"
#include "ntfs/ondisk.h"
#include "volume/boot_sector.h"
#include "volume/volume_access.h"

namespace {

using namespace zv;
using ntfs::readLe;
using Image = std::vector<std::byte>;

constexpr uint32_t kStride = 512;  // fix-ups protect every 512 bytes of a record

template <class T>
void putLe(Image& b, size_t at, T v) {
  if (at + sizeof(T) <= b.size()) std::memcpy(b.data() + at, &v, sizeof(T));
}
template <class T>
T getLe(const Image& b, size_t at) {
  T v{};
  if (at + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

struct Rng {
  std::mt19937_64 g;
  explicit Rng(uint64_t seed) : g(seed) {}
  uint64_t below(uint64_t n) { return n ? g() % n : 0; }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class C>
  auto pick(const C& c) -> decltype(c[0]) {
    return c[below(c.size())];
  }
};

// Where $MFT lies in the image, and what each record is.
struct Layout {
  BootSector boot;
  std::vector<ntfs::Extent> mft;
  uint64_t records = 0;
  std::set<uint64_t> mftOwn;                                  // records holding $MFT's own attributes
  std::vector<std::pair<uint64_t, uint64_t>> mftOwnClusters;  // $MFT's non-resident list and $BITMAP
  std::map<uint64_t, std::vector<uint64_t>> extensions;       // base record -> its extension records
  std::vector<uint64_t> named, withList, directories, nonResident, extension;
};

// Byte pieces of record n in the image (a record may straddle two extents).
std::vector<std::pair<uint64_t, uint32_t>> piecesOf(const Layout& l, uint64_t n) {
  std::vector<std::pair<uint64_t, uint32_t>> out;
  const uint64_t cs = l.boot.bytesPerCluster;
  uint64_t off = n * l.boot.bytesPerRecord;
  uint32_t left = l.boot.bytesPerRecord;
  while (left > 0) {
    const uint64_t vcn = off / cs;
    const ntfs::Extent* e = nullptr;
    for (const ntfs::Extent& x : l.mft)
      if (vcn >= x.vcn && vcn - x.vcn < x.length) e = &x;
    if (!e || e->sparse) return {};
    const uint64_t end = (e->vcn + e->length) * cs;
    const uint32_t piece = uint32_t(std::min<uint64_t>(left, end - off));
    out.emplace_back(e->lcn * cs + (off - e->vcn * cs), piece);
    off += piece;
    left -= piece;
  }
  return out;
}

Image rawRecord(const Image& img, const Layout& l, uint64_t n) {
  Image r;
  for (auto [at, len] : piecesOf(l, n)) {
    if (at + len > img.size()) return {};
    r.insert(r.end(), img.begin() + long(at), img.begin() + long(at + len));
  }
  return r;
}

void putRawRecord(Image& img, const Layout& l, uint64_t n, const Image& r) {
  size_t from = 0;
  for (auto [at, len] : piecesOf(l, n)) {
    if (at + len <= img.size()) std::memcpy(img.data() + at, r.data() + from, len);
    from += len;
  }
}

// The record as the decoders see it (fix-ups applied); empty when it has none.
Image logicalRecord(const Image& img, const Layout& l, uint64_t n) {
  Image r = rawRecord(img, l, n);
  if (r.size() != l.boot.bytesPerRecord || getLe<uint32_t>(r, 0) != ntfs::rec::kSignatureFile) return {};
  if (!ntfs::applyFixups(ntfs::MutableBytes(r.data(), r.size()), kStride)) return {};
  return r;
}

// Protects a logical record again: the sector ends go into the update sequence
// array and get the sequence number. Leaves it alone when the array is not usable.
void seal(Image& r) {
  const uint16_t usa = getLe<uint16_t>(r, ntfs::rec::kUsaOffset);
  const uint16_t count = getLe<uint16_t>(r, ntfs::rec::kUsaCount);
  if (count < 2 || usa + size_t(count) * 2 > r.size() || (count - 1) * size_t(kStride) > r.size()) return;
  const uint16_t usn = getLe<uint16_t>(r, usa);
  for (uint16_t i = 1; i < count; ++i) {
    const size_t end = i * size_t(kStride) - 2;
    putLe<uint16_t>(r, usa + 2 * i, getLe<uint16_t>(r, end));
    putLe<uint16_t>(r, end, usn);
  }
}

struct Attr {
  size_t offset;
  ntfs::AttributeView view;
};

std::vector<Attr> attributesOf(const Image& r) {
  std::vector<Attr> out;
  if (r.size() < ntfs::rec::kHeaderSize) return out;
  const ntfs::Bytes rec(r.data(), r.size());
  const uint32_t inUse = std::min<uint32_t>(readLe<uint32_t>(rec, ntfs::rec::kBytesInUse), uint32_t(r.size()));
  size_t off = readLe<uint16_t>(rec, ntfs::rec::kAttrOffset);
  while (off < inUse) {
    auto a = ntfs::parseAttribute(rec.first(inUse), off);
    if (!a || a->type == ntfs::attr::kEnd || a->length == 0) break;
    out.push_back({off, *a});
    off += a->length;
  }
  return out;
}

bool readClusters(const Image& img, const Layout& l, const std::vector<ntfs::Extent>& ext, uint64_t bytes, Image& out) {
  const uint64_t cs = l.boot.bytesPerCluster;
  out.clear();
  for (const ntfs::Extent& e : ext) {
    for (uint64_t c = 0; c < e.length && out.size() < bytes; ++c) {
      const uint64_t at = (e.lcn + c) * cs;
      if (e.sparse || at + cs > img.size()) return false;
      out.insert(out.end(), img.begin() + long(at), img.begin() + long(at + cs));
    }
  }
  out.resize(std::min<uint64_t>(bytes, out.size()));
  return out.size() == bytes;
}

// The attribute list of a record as bytes, with the extents that hold it when it
// is non-resident.
bool attributeList(const Image& img, const Layout& l, const Image& rec, Image& bytes,
                   std::vector<ntfs::Extent>* where = nullptr) {
  for (const Attr& a : attributesOf(rec)) {
    if (a.view.type != ntfs::kAtAttributeList) continue;
    if (!a.view.nonResident) {
      bytes.assign(a.view.value.begin(), a.view.value.end());
      return true;
    }
    std::vector<ntfs::Extent> ext;
    if (!ntfs::decodeExtents(a.view.runList, 0, ext, 4096) || a.view.dataSize < 0 || a.view.dataSize > (1 << 22))
      return false;
    if (where) *where = ext;
    return readClusters(img, l, ext, uint64_t(a.view.dataSize), bytes);
  }
  return false;
}

bool mapImage(const Image& img, Layout& l, std::string& why) {
  if (img.size() < 512 || !parseBootSector(ntfs::Bytes(img.data(), 512), l.boot, why)) return false;
  const uint32_t rs = l.boot.bytesPerRecord, cs = l.boot.bytesPerCluster;
  // Record 0 starts $MFT's first cluster; its first $DATA piece maps the start.
  l.mft = {ntfs::Extent{0, l.boot.mftLcn, (rs + cs - 1) / cs, false}};
  Image r0 = logicalRecord(img, l, 0);
  if (r0.empty()) return (why = "record 0 unreadable"), false;
  l.mftOwn.insert(0);
  std::vector<std::pair<uint64_t, uint64_t>> pieces = {{0, 0}};  // low VCN, record
  Image list;
  std::vector<ntfs::Extent> listExt;
  if (attributeList(img, l, r0, list, &listExt)) {
    for (const ntfs::Extent& e : listExt) l.mftOwnClusters.emplace_back(e.lcn, e.length);
    pieces.clear();
    for (size_t at = 0; at + ntfs::alist::kMinSize <= list.size();) {
      const uint16_t len = getLe<uint16_t>(list, at + ntfs::alist::kLength);
      if (len < ntfs::alist::kMinSize) break;
      const uint64_t ref = getLe<uint64_t>(list, at + ntfs::alist::kFileRef) & 0xFFFFFFFFFFFFull;
      l.mftOwn.insert(ref);
      if (getLe<uint32_t>(list, at) == ntfs::kAtData && list[at + ntfs::alist::kNameLength] == std::byte{0})
        pieces.emplace_back(getLe<uint64_t>(list, at + ntfs::alist::kLowVcn), ref);
      at += len;
    }
    std::sort(pieces.begin(), pieces.end());
  }
  std::vector<ntfs::Extent> all;
  uint64_t dataSize = 0;
  for (auto [vcn, rec] : pieces) {
    const Image r = rec == 0 ? r0 : logicalRecord(img, l, rec);
    bool found = false;
    for (const Attr& a : attributesOf(r)) {
      if (a.view.type != ntfs::kAtData || a.view.nameLength || !a.view.nonResident || a.view.lowVcn != vcn) continue;
      if (vcn == 0) dataSize = uint64_t(a.view.dataSize);
      if (!ntfs::decodeExtents(a.view.runList, vcn, all, 1 << 20)) return (why = "bad $MFT run list"), false;
      found = true;
    }
    if (!found) return (why = "missing $MFT piece"), false;
    l.mft = all;
  }
  for (const Attr& a : attributesOf(r0))
    if (a.view.type == ntfs::kAtBitmap && a.view.nonResident) {
      std::vector<ntfs::Extent> ext;
      if (ntfs::decodeExtents(a.view.runList, 0, ext, 4096))
        for (const ntfs::Extent& e : ext) l.mftOwnClusters.emplace_back(e.lcn, e.length);
    }
  l.records = dataSize / rs;
  for (uint64_t n = 0; n < l.records; ++n) {
    const Image r = logicalRecord(img, l, n);
    if (r.empty() || !(getLe<uint16_t>(r, ntfs::rec::kFlags) & ntfs::rec::kFlagInUse)) continue;
    const uint64_t base = getLe<uint64_t>(r, ntfs::rec::kBaseRecord) & 0xFFFFFFFFFFFFull;
    if (getLe<uint64_t>(r, ntfs::rec::kBaseRecord) != 0) {
      l.extensions[base].push_back(n);
      l.extension.push_back(n);
      if (base == 0) l.mftOwn.insert(n);
    } else if (getLe<uint16_t>(r, ntfs::rec::kFlags) & ntfs::rec::kFlagDirectory) {
      l.directories.push_back(n);
    }
    bool name = false, alist = false, nonres = false;
    for (const Attr& a : attributesOf(r)) {
      name |= a.view.type == ntfs::kAtFileName;
      alist |= a.view.type == ntfs::kAtAttributeList;
      nonres |= a.view.nonResident;
    }
    if (name && getLe<uint64_t>(r, ntfs::rec::kBaseRecord) == 0) l.named.push_back(n);
    if (alist) l.withList.push_back(n);
    if (nonres) l.nonResident.push_back(n);
  }
  return !l.named.empty();
}

// --- The damage ---

struct Plan {
  std::vector<std::string> kinds;
  std::set<uint64_t> damaged;     // records whose bytes changed
  std::set<uint64_t> unreadable;  // records that lie past the cut or over a failing read
  bool mftDamaged = false;        // $MFT's own records or clusters changed
  std::vector<uint64_t> failAt;   // byte offsets where reads fail
  uint64_t truncateAt = 0;        // 0: not truncated
};

class Damager {
 public:
  Damager(Image& img, const Layout& l, Rng& rng, Plan& plan) : img_(img), l_(l), rng_(rng), plan_(plan) {}

  void run() {
    const int count = rng_.chance(30) ? 2 + int(rng_.below(2)) : 1;
    for (int i = 0; i < count; ++i) one();
  }

 private:
  using Fn = void (Damager::*)();
  void one() {
    static const std::vector<std::pair<unsigned, Fn>> kinds = {
        {20, &Damager::flips},     {25, &Damager::boundary}, {5, &Damager::zeroed},
        {8, &Damager::fixups},     {12, &Damager::runList},  {10, &Damager::parents},
        {10, &Damager::listCycle}, {4, &Damager::truncate},  {6, &Damager::readError}};
    unsigned total = 0;
    for (auto& k : kinds) total += k.first;
    unsigned roll = unsigned(rng_.below(total));
    for (auto& k : kinds) {
      if (roll < k.first) return (this->*k.second)();
      roll -= k.first;
    }
  }

  // A record to damage: mostly named files, sometimes the system records.
  uint64_t target() {
    const uint64_t roll = rng_.below(100);
    if (roll < 4) return 0;
    if (roll < 10) return rng_.below(16);
    if (roll < 20 && !l_.extension.empty()) return rng_.pick(l_.extension);
    if (roll < 30 && !l_.directories.empty()) return rng_.pick(l_.directories);
    return rng_.pick(l_.named);
  }

  void mark(uint64_t n) {
    plan_.damaged.insert(n);
    if (l_.mftOwn.count(n)) plan_.mftDamaged = true;
  }

  bool edit(uint64_t n, const std::function<void(Image&)>& change, bool sealAfter = true) {
    Image r = logicalRecord(img_, l_, n);
    if (r.empty()) return false;
    change(r);
    if (sealAfter) seal(r);
    putRawRecord(img_, l_, n, r);
    mark(n);
    return true;
  }

  uint64_t boundaryValue(size_t width) {
    static const uint64_t values[] = {
        0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFF, 0xFFFF, 0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x8000000000000000};
    uint64_t v = values[rng_.below(width >= 8 ? 9 : width >= 4 ? 4 : 6)];
    if (width == 2 && v > 0xFFFF) v = 0xFFFF;
    if (width == 1) v &= 0xFF;
    return v;
  }

  void setField(Image& r, size_t at, size_t width, uint64_t v) {
    if (width == 1) putLe<uint8_t>(r, at, uint8_t(v));
    if (width == 2) putLe<uint16_t>(r, at, uint16_t(v));
    if (width == 4) putLe<uint32_t>(r, at, uint32_t(v));
    if (width == 8) putLe<uint64_t>(r, at, v);
  }

  void flips() {
    plan_.kinds.push_back("flips");
    edit(target(), [&](Image& r) {
      const uint32_t used = std::clamp<uint32_t>(getLe<uint32_t>(r, ntfs::rec::kBytesInUse), 64, uint32_t(r.size()));
      const int n = 1 + int(rng_.below(8));
      for (int i = 0; i < n; ++i) r[rng_.below(used)] ^= std::byte(1u << rng_.below(8));
    });
  }

  // A length, offset or count field of the header, an attribute, a file name or
  // an attribute list entry gets 0, 1, 0x7FFFFFFF, 0xFFFFFFFF and the like.
  void boundary() {
    plan_.kinds.push_back("boundary");
    edit(target(), [&](Image& r) {
      using namespace ntfs;
      std::vector<std::pair<size_t, size_t>> fields = {{rec::kAttrOffset, 2},
                                                       {rec::kBytesInUse, 4},
                                                       {rec::kBytesAllocated, 4},
                                                       {rec::kLinkCount, 2},
                                                       {rec::kNextAttrId, 2}};
      for (const Attr& a : attributesOf(r)) {
        const size_t o = a.offset;
        for (auto f : {std::pair<size_t, size_t>{attr::kLength, 4}, {attr::kNameLength, 1}, {attr::kNameOffset, 2}})
          fields.emplace_back(o + f.first, f.second);
        if (a.view.nonResident) {
          for (auto f : {std::pair<size_t, size_t>{attr::kLowVcn, 8},
                         {attr::kHighVcn, 8},
                         {attr::kRunListOffset, 2},
                         {attr::kAllocatedSize, 8},
                         {attr::kDataSize, 8},
                         {attr::kInitializedSize, 8}})
            fields.emplace_back(o + f.first, f.second);
        } else {
          fields.emplace_back(o + attr::kValueLength, 4);
          fields.emplace_back(o + attr::kValueOffset, 2);
          const size_t v = o + a.view.valueOffset;
          if (a.view.type == kAtFileName) {
            fields.emplace_back(v + fname::kNameLength, 1);
            fields.emplace_back(v + fname::kDataSize, 8);
            fields.emplace_back(v + fname::kAllocatedSize, 8);
          }
          if (a.view.type == kAtAttributeList)
            for (size_t at = 0; at + alist::kMinSize <= a.view.valueLength;) {
              const uint16_t len = getLe<uint16_t>(r, v + at + alist::kLength);
              fields.emplace_back(v + at + alist::kLength, 2);
              fields.emplace_back(v + at + alist::kNameLength, 1);
              fields.emplace_back(v + at + alist::kNameOffset, 1);
              fields.emplace_back(v + at + alist::kLowVcn, 8);
              if (len < alist::kMinSize) break;
              at += len;
            }
        }
      }
      const int n = 1 + int(rng_.below(3));
      for (int i = 0; i < n; ++i) {
        auto [at, width] = rng_.pick(fields);
        setField(r, at, width, boundaryValue(width));
      }
    });
  }

  void zeroed() {
    plan_.kinds.push_back("zeroed");
    const uint64_t n = target();
    if (rng_.chance(50)) {
      Image r = rawRecord(img_, l_, n);
      std::fill(r.begin(), r.end(), std::byte{0});
      putRawRecord(img_, l_, n, r);
      mark(n);
    } else {
      edit(n, [&](Image& r) {  // the header stays, the attributes go
        const size_t from = getLe<uint16_t>(r, ntfs::rec::kAttrOffset);
        for (size_t i = std::min(from, r.size()); i < r.size(); ++i) r[i] = std::byte{0};
      });
    }
  }

  // Sector ends that do not match, or an update sequence array out of place.
  void fixups() {
    plan_.kinds.push_back("fixups");
    const uint64_t n = target();
    Image r = rawRecord(img_, l_, n);
    if (r.empty()) return;
    switch (rng_.below(3)) {
      case 0: {
        const size_t sector = 1 + rng_.below(r.size() / kStride);
        putLe<uint16_t>(r, sector * kStride - 2, uint16_t(getLe<uint16_t>(r, sector * kStride - 2) ^ 0x0101));
        break;
      }
      case 1: putLe<uint16_t>(r, ntfs::rec::kUsaCount, uint16_t(boundaryValue(2))); break;
      default: putLe<uint16_t>(r, ntfs::rec::kUsaOffset, uint16_t(boundaryValue(2))); break;
    }
    putRawRecord(img_, l_, n, r);
    mark(n);
  }

  // Run lists with oversized fields, zero lengths, offsets before the volume or
  // wrapping, far past its end, or without an end.
  void runList() {
    plan_.kinds.push_back("runlist");
    const uint64_t n = rng_.chance(85) && !l_.nonResident.empty() ? rng_.pick(l_.nonResident) : target();
    edit(n, [&](Image& r) {
      std::vector<const Attr*> nr;
      const std::vector<Attr> attrs = attributesOf(r);
      for (const Attr& a : attrs)
        if (a.view.nonResident) nr.push_back(&a);
      if (nr.empty()) return;
      const Attr& a = *rng_.pick(nr);
      const size_t start = a.offset + a.view.runListOffset, end = a.offset + a.view.length;
      if (start >= end) return;
      // The elements' offsets, to aim at one of them.
      std::vector<size_t> elements;
      for (size_t p = start; p < end && r[p] != std::byte{0};) {
        elements.push_back(p);
        const unsigned h = unsigned(r[p]);
        p += 1 + (h & 0xF) + (h >> 4);
      }
      const size_t at = elements.empty() ? start : rng_.pick(elements);
      const size_t room = end - at;
      switch (rng_.below(6)) {
        case 0: r[at] = std::byte(rng_.pick(std::vector<int>{0xFF, 0x9F, 0x19, 0x91, 0xF1, 0x88})); break;
        case 1:  // zero length
          if (room >= 3) {
            r[at] = std::byte{0x11};
            r[at + 1] = std::byte{0};
          }
          break;
        case 2:  // a large negative offset: before the volume
          if (room >= 10) {
            r[at] = std::byte{0x81};
            r[at + 1] = std::byte{1};
            putLe<uint64_t>(r, at + 2, 0x8000000000000000ull | rng_.below(1u << 20));
          }
          break;
        case 3:  // offsets that wrap when added up
          if (room >= 20) {
            r[at] = std::byte{0x81};
            r[at + 1] = std::byte{2};
            putLe<uint64_t>(r, at + 2, 0x7FFFFFFFFFFFFFFFull);
            r[at + 10] = std::byte{0x81};
            r[at + 11] = std::byte{2};
            putLe<uint64_t>(r, at + 12, 0x7FFFFFFFFFFFFFFFull);
          }
          break;
        case 4:  // far past the end of the volume, or a huge length
          if (room >= 18) {
            r[at] = std::byte{0x88};
            putLe<uint64_t>(r, at + 1, rng_.chance(50) ? 0xFFFFFFFFull : 0x7FFFFFFFFFFFFFFFull);
            putLe<uint64_t>(r, at + 9, 0x100000000ull);
          }
          break;
        default:  // no end marker: elements up to the attribute's end
          for (size_t p = at; p + 3 <= end; p += 3) {
            r[p] = std::byte{0x11};
            r[p + 1] = std::byte{1};
            r[p + 2] = std::byte{1};
          }
          for (size_t p = end - (end - at) % 3; p < end; ++p) r[p] = std::byte{0x11};
          break;
      }
    });
  }

  // Parent references to the record itself, to each other and past the table.
  void parents() {
    plan_.kinds.push_back("parents");
    const uint64_t a = rng_.chance(50) && !l_.directories.empty() ? rng_.pick(l_.directories) : target();
    const uint64_t b = rng_.chance(50) && !l_.directories.empty() ? rng_.pick(l_.directories) : rng_.pick(l_.named);
    const uint64_t mode = rng_.below(3);
    auto setParent = [&](uint64_t n, uint64_t parent) {
      edit(n, [&](Image& r) {
        for (const Attr& x : attributesOf(r))
          if (x.view.type == ntfs::kAtFileName && !x.view.nonResident && x.view.valueLength >= 8)
            putLe<uint64_t>(r, x.offset + x.view.valueOffset + ntfs::fname::kParent,
                            parent | (uint64_t(rng_.below(3)) << 48));
      });
    };
    if (mode == 0) {
      setParent(a, a);
    } else if (mode == 1) {
      setParent(a, b);
      setParent(b, a);
    } else {
      static const uint64_t past[] = {0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFFFFFF, 0};
      const uint64_t p = rng_.chance(50) ? l_.records + rng_.below(3) : past[rng_.below(4)];
      setParent(a, p);
    }
  }

  // Attribute lists whose entries point at the base itself, at other extension
  // records, past the table, or at records whose base reference points back;
  // extension records whose base references form a cycle.
  void listCycle() {
    plan_.kinds.push_back("attrlist");
    if (l_.withList.empty()) return boundary();
    const uint64_t base = rng_.pick(l_.withList);
    std::vector<uint64_t> ext;
    if (auto it = l_.extensions.find(base); it != l_.extensions.end()) ext = it->second;
    const uint64_t other = ext.empty() ? rng_.pick(l_.named) : rng_.pick(ext);
    auto refTo = [&](uint64_t n) -> uint64_t {
      switch (rng_.below(4)) {
        case 0: return base;
        case 1: return other;
        case 2: return rng_.chance(50) ? l_.records + 1 : 0xFFFFFFFFFFFFull;
        default: return n;
      }
    };
    auto rewriteEntries = [&](Image& bytes, size_t from, size_t len) {
      for (size_t at = from; at + ntfs::alist::kMinSize <= from + len;) {
        const uint16_t elen = getLe<uint16_t>(bytes, at + ntfs::alist::kLength);
        if (elen < ntfs::alist::kMinSize) break;
        if (rng_.chance(40)) {
          const uint64_t cur = getLe<uint64_t>(bytes, at + ntfs::alist::kFileRef) & 0xFFFFFFFFFFFFull;
          putLe<uint64_t>(bytes, at + ntfs::alist::kFileRef, refTo(cur) | (uint64_t(1) << 48));
        }
        at += elen;
      }
    };
    const uint64_t mode = rng_.below(3);
    if (mode == 0) {  // the list's entries
      Image r = logicalRecord(img_, l_, base);
      for (const Attr& a : attributesOf(r)) {
        if (a.view.type != ntfs::kAtAttributeList) continue;
        if (!a.view.nonResident) {
          edit(base, [&](Image& rr) { rewriteEntries(rr, a.offset + a.view.valueOffset, a.view.valueLength); });
        } else {
          Image bytes;
          std::vector<ntfs::Extent> where;
          if (!attributeList(img_, l_, r, bytes, &where)) return;
          rewriteEntries(bytes, 0, bytes.size());
          size_t from = 0;
          for (const ntfs::Extent& e : where)
            for (uint64_t c = 0; c < e.length && from < bytes.size(); ++c) {
              const size_t n = std::min<size_t>(l_.boot.bytesPerCluster, bytes.size() - from);
              std::memcpy(img_.data() + (e.lcn + c) * l_.boot.bytesPerCluster, bytes.data() + from, n);
              from += n;
            }
          mark(base);
          if (base == 0) plan_.mftDamaged = true;
        }
      }
    } else if (mode == 1 && ext.size() >= 1) {  // extension records point at each other or at themselves
      const uint64_t a = rng_.pick(ext), b = rng_.pick(ext);
      edit(a, [&](Image& r) { putLe<uint64_t>(r, ntfs::rec::kBaseRecord, b | (uint64_t(1) << 48)); });
      if (a != b) edit(b, [&](Image& r) { putLe<uint64_t>(r, ntfs::rec::kBaseRecord, a | (uint64_t(1) << 48)); });
    } else {  // the base becomes an extension of one of its own extension records
      edit(base, [&](Image& r) { putLe<uint64_t>(r, ntfs::rec::kBaseRecord, other | (uint64_t(1) << 48)); });
    }
  }

  void markPieces(uint64_t from, uint64_t to) {
    for (uint64_t n = 0; n < l_.records; ++n)
      for (auto [at, len] : piecesOf(l_, n))
        if (at < to && at + len > from) plan_.unreadable.insert(n);
    const uint64_t cs = l_.boot.bytesPerCluster;
    for (auto [lcn, count] : l_.mftOwnClusters)
      if (lcn * cs < to && (lcn + count) * cs > from) plan_.mftDamaged = true;
    if (plan_.unreadable.count(0)) plan_.mftDamaged = true;
    for (uint64_t n : l_.mftOwn)
      if (plan_.unreadable.count(n)) plan_.mftDamaged = true;
  }

  // Mostly inside $MFT; sometimes anywhere.
  uint64_t someOffset() {
    if (rng_.chance(75)) {
      const auto pieces = piecesOf(l_, rng_.below(l_.records));
      if (!pieces.empty()) return pieces[0].first + rng_.below(pieces[0].second);
    }
    if (rng_.chance(30) && !l_.mftOwnClusters.empty()) {
      auto [lcn, count] = rng_.pick(l_.mftOwnClusters);
      return (lcn + rng_.below(count)) * l_.boot.bytesPerCluster;
    }
    return rng_.below(img_.size());
  }

  void truncate() {
    plan_.kinds.push_back("truncated");
    const uint64_t cut = std::max<uint64_t>(1, someOffset());
    if (plan_.truncateAt == 0 || cut < plan_.truncateAt) plan_.truncateAt = cut;
    markPieces(cut, ~uint64_t(0));
  }

  void readError() {
    plan_.kinds.push_back("readerror");
    const uint64_t at = someOffset();
    plan_.failAt.push_back(at);
    markPieces(at, at + 1);
  }

  Image& img_;
  const Layout& l_;
  Rng& rng_;
  Plan& plan_;
};

bool readFile(const std::string& path, Image& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  out.resize(size_t(in.tellg()));
  in.seekg(0);
  return bool(in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size())));
}

// Records the damaged image still marks as in-use base records: a record that
// still reads as an intact record but is no longer in use, or now names a base
// record, left the catalogue by the image's own word.
bool stillMarkedInUse(const Image& img, const Layout& l, uint64_t n) {
  const Image r = logicalRecord(img, l, n);
  if (r.empty()) return true;  // damaged: must be reported
  if (!(getLe<uint16_t>(r, ntfs::rec::kFlags) & ntfs::rec::kFlagInUse)) return false;
  return getLe<uint64_t>(r, ntfs::rec::kBaseRecord) == 0;
}

// With $MFT's own records damaged the image's idea of which records exist comes
// from its own (damaged) $MFT: our Volume layer reads it, and its answer is what
// the catalogue must hold. Empty when the volume does not open.
std::set<uint64_t> volumeView(const std::string& path) {
  std::set<uint64_t> out;
  kv::OsError error;
  auto volume = openVolume(path, error);
  NtfsVolumeData d{};
  if (!volume || !volume->getVolumeData(d, error) || d.BytesPerFileRecordSegment == 0) return out;
  const uint64_t count = uint64_t(d.MftValidDataLength) / d.BytesPerFileRecordSegment;
  std::vector<std::byte> buffer(recordBufferSize(d.BytesPerFileRecordSegment));
  for (int64_t n = int64_t(std::min<uint64_t>(count, 0xFFFFFFFFull)) - 1; n >= 0;) {
    if (!volume->fetchFileRecord(uint32_t(n), buffer, error)) {
      --n;  // a read error: the record is reported by the pipeline
      continue;
    }
    uint64_t got = 0;
    std::memcpy(&got, buffer.data(), 8);
    uint64_t base = 0;
    std::memcpy(&base, buffer.data() + kRecordBufferHeaderSize + ntfs::rec::kBaseRecord, 8);
    if (base == 0) out.insert(got);
    n = int64_t(got) - 1;
  }
  return out;
}

std::string join(const auto& c) {
  std::string s;
  for (auto v : c) s += " " + std::to_string(v);
  return s;
}

int damage(const std::string& fixture, uint64_t seed, const std::string& out) {
  Image img;
  if (!readFile(fixture, img)) {
    std::fprintf(stderr, "zv_sweep: cannot read %s\n", fixture.c_str());
    return 2;
  }
  Layout l;
  std::string why;
  if (!mapImage(img, l, why)) {
    std::fprintf(stderr, "zv_sweep: %s: %s\n", fixture.c_str(), why.c_str());
    return 2;
  }
  Rng rng(seed * 0x9E3779B97F4A7C15ull + 1);
  Plan plan;
  Damager(img, l, rng, plan).run();
  if (plan.truncateAt && plan.truncateAt < img.size()) img.resize(plan.truncateAt);
  {
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
    if (!o) {
      std::fprintf(stderr, "zv_sweep: cannot write %s\n", out.c_str());
      return 2;
    }
  }
  std::ofstream p(out + ".plan", std::ios::trunc);
  p << "seed " << seed << "\n";
  p << "kinds";
  for (auto& k : plan.kinds) p << " " << k;
  p << "\ndamaged" << join(plan.damaged) << "\n";
  p << "unreadable" << join(plan.unreadable) << "\n";
  p << "mft " << (plan.mftDamaged ? 1 : 0) << "\n";
  if (plan.truncateAt) p << "truncated " << plan.truncateAt << "\n";
  if (!plan.failAt.empty()) p << "failread" << join(plan.failAt) << "\n";
  // Records the damage took out of use, by the image's own marks.
  std::vector<uint64_t> gone;
  for (uint64_t n : plan.damaged)
    if (!stillMarkedInUse(img, l, n)) gone.push_back(n);
  p << "gone" << join(gone) << "\n";
  for (auto& [base, ext] : l.extensions) p << "family " << base << join(ext) << "\n";
  if (plan.mftDamaged) p << "volume" << join(volumeView(out)) << "\n";
  // Records to dump with -M: a damaged one, a named one, record 0.
  std::vector<uint64_t> dumps;
  if (!plan.damaged.empty()) dumps.push_back(*plan.damaged.begin());
  if (!plan.unreadable.empty()) dumps.push_back(*plan.unreadable.begin());
  dumps.push_back(rng.pick(l.named));
  dumps.push_back(0);
  std::sort(dumps.begin(), dumps.end());
  dumps.erase(std::unique(dumps.begin(), dumps.end()), dumps.end());
  p << "dump" << join(dumps) << "\n";
  return p ? 0 : 2;
}

// --- The check ---

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Record numbers of the named entries of a -R2 dump ("%5d: name parent base\t...").
std::set<uint64_t> namedEntries(const std::string& dump) {
  std::set<uint64_t> out;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t digits = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    if (i == digits || line.compare(i, 2, ": ") != 0) continue;
    if (line.compare(i + 2, 6, "#base=") == 0) continue;  // no name
    out.insert(std::stoull(line.substr(digits, i - digits)));
  }
  return out;
}

// Records the debug log and the messages name: "record N", and the lines that
// begin with a record number ("N: ...", "error N: ...", "? N M ...").
std::set<uint64_t> namedInLog(const std::string& log, const std::string& messages) {
  std::set<uint64_t> out;
  static const std::regex record(R"(record (\d+))");
  // "$MFT records 40-419 (380 records) could not be reached": a range named at once.
  static const std::regex range(R"(\$MFT records ((?:\d+(?:-\d+)?(?:, )?)+))");
  static const std::regex piece(R"((\d+)(?:-(\d+))?)");
  static const std::regex lead(R"(^(?:\?\? |\? |#error |error1 |error2 |error |\(mft=)?(\d+)(?:[:, )]|$)(?: (\d+))?)");
  auto scan = [&](const std::string& text, bool lines) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() > 2 && line[0] == '[') {
        const size_t close = line.find("] ");
        if (close != std::string::npos) line.erase(0, close + 2);
      }
      for (auto it = std::sregex_iterator(line.begin(), line.end(), record); it != std::sregex_iterator(); ++it)
        out.insert(std::stoull((*it)[1].str()));
      std::smatch r;
      if (std::regex_search(line, r, range)) {
        const std::string list = r[1].str();
        for (auto it = std::sregex_iterator(list.begin(), list.end(), piece); it != std::sregex_iterator(); ++it) {
          const uint64_t first = std::stoull((*it)[1].str());
          const uint64_t last = (*it)[2].matched ? std::stoull((*it)[2].str()) : first;
          for (uint64_t n = first; n <= last && n - first < 10000000; ++n) out.insert(n);
        }
      }
      std::smatch m;
      if (lines && std::regex_search(line, m, lead)) {
        out.insert(std::stoull(m[1].str()));
        if (m[2].matched && line.rfind("? ", 0) == 0) out.insert(std::stoull(m[2].str()));
      }
    }
  };
  scan(log, true);
  scan(messages, false);
  return out;
}

std::map<std::string, std::string> readPlan(const std::string& path, std::vector<std::string>& families) {
  std::map<std::string, std::string> plan;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "family") families.push_back(value);
    else plan[key] = value;
  }
  return plan;
}

std::set<uint64_t> numbers(const std::string& text) {
  std::set<uint64_t> out;
  std::istringstream in(text);
  uint64_t v;
  while (in >> v) out.insert(v);
  return out;
}

int check(const std::string& planPath, const std::string& pristine, int status, const std::string& result2,
          const std::string& logPath, const std::string& stderrPath) {
  std::vector<std::string> families;
  auto plan = readPlan(planPath, families);
  const std::string err = slurp(stderrPath);
  if (status != 0 && status != 1 && status != 3) return std::printf("bad-status %d\n", status), 1;
  // An incomplete list says how many records it misses.
  if (status == 3 && err.find("records could not be read") == std::string::npos)
    return std::printf("incomplete-without-count\n"), 1;
  if (status == 1) {
    // The volume failed as a whole: a message must say so.
    const size_t at = err.find("Zorvik: ");
    if (at == std::string::npos) return std::printf("silent-failure\n"), 1;
    // The reason: the message's second line (the first names the volume).
    const size_t nl = err.find('\n', at);
    std::string message = nl == std::string::npos ? "" : err.substr(nl + 1, err.find('\n', nl + 1) - nl - 1);
    for (char& c : message)
      if (c == ' ' || std::isdigit(static_cast<unsigned char>(c))) c = c == ' ' ? '_' : '#';
    return std::printf("ok refused mft=%s %s\n", plan["mft"].c_str(), message.substr(0, 160).c_str()), 0;
  }
  const std::string log = slurp(logPath);
  const std::set<uint64_t> listed = namedEntries(slurp(result2));
  const std::set<uint64_t> named = namedInLog(log, err);
  std::set<uint64_t> expected = namedEntries(slurp(pristine));
  for (uint64_t n : numbers(plan["gone"])) expected.erase(n);
  if (plan["mft"] == "1") {
    const std::set<uint64_t> view = numbers(plan["volume"]);
    std::erase_if(expected, [&](uint64_t n) { return !view.count(n); });
  }
  std::map<uint64_t, std::set<uint64_t>> family;
  for (const std::string& f : families) {
    std::set<uint64_t> members = numbers(f);
    std::istringstream in(f);
    uint64_t base;
    in >> base;
    family[base] = members;
  }
  // Lines capped per volume: past the cap one line stands for the rest.
  const bool capped = log.find("more damaged records are not logged") != std::string::npos;
  uint64_t failures = 0, failureLines = 0;
  {
    std::smatch m;
    static const std::regex count(R"((\d+) records could not be read)");
    if (std::regex_search(log, m, count)) failures = std::stoull(m[1].str());
    for (size_t at = 0; (at = log.find("get mft error", at)) != std::string::npos; ++at) ++failureLines;
  }
  const std::set<uint64_t> unreadable = numbers(plan["unreadable"]);
  std::vector<uint64_t> lost;
  size_t byCap = 0;
  for (uint64_t n : expected) {
    if (listed.count(n) || named.count(n)) continue;
    bool told = false;
    for (uint64_t m : family[n]) told |= named.count(m) > 0;
    if (!told && (capped || (failures > failureLines && unreadable.count(n)))) {
      told = true;
      ++byCap;
    }
    if (!told) lost.push_back(n);
  }
  if (!lost.empty()) {
    std::printf("lost %zu:%s\n", lost.size(), join(lost).c_str());
    return 1;
  }
  std::printf("ok listed=%zu expected=%zu named=%zu capped=%zu\n", listed.size(), expected.size(), named.size(), byCap);
  return 0;
}

// --- Saved scans ---

int scanDamage(const std::string& in, uint64_t seed, const std::string& out) {
  std::ifstream f(in, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 64) {
    std::fprintf(stderr, "%s: not a saved scan\n", in.c_str());
    return 1;
  }
  Rng rng(seed * 0x9E3779B97F4A7C15ull + 7);
  // Offsets of the fields the reader trusts least: the header's counts and size, the
  // table's offsets and sizes, and the chunk headers of every section.
  std::vector<size_t> fields = {8, 12, 16, 24};
  const uint32_t sections = std::min<uint32_t>(uint32_t(b[16]) | uint32_t(b[17]) << 8, 160);
  for (uint32_t i = 0; i < sections && 64 + (i + 1) * 40 <= b.size(); ++i) {
    const size_t t = 64 + size_t(i) * 40;
    for (size_t k : {0, 4, 8, 16, 24}) fields.push_back(t + k);
    uint64_t offset = 0, stored = 0;
    std::memcpy(&offset, b.data() + t + 8, 8);
    std::memcpy(&stored, b.data() + t + 16, 8);
    for (uint64_t at = offset; at + 12 <= offset + stored && at + 12 <= b.size();) {
      for (size_t k : {0, 4, 8}) fields.push_back(size_t(at + k));
      uint32_t frame = 0, pad = 0;
      std::memcpy(&frame, b.data() + at + 4, 4);
      std::memcpy(&pad, b.data() + at + 8, 4);
      at += 12 + uint64_t(frame) + pad;
    }
  }
  const char* kind;
  switch (rng.below(4)) {
    case 0:
      kind = "flipped";
      for (uint64_t n = 1 + rng.below(8); n > 0; --n) b[rng.below(b.size())] ^= uint8_t(1 + rng.below(255));
      break;
    case 1:
      kind = "cut";
      b.resize(rng.below(b.size()));
      break;
    case 2:
      kind = "flipped-resealed";
      for (uint64_t n = 1 + rng.below(4); n > 0; --n) b[64 + rng.below(b.size() - 64)] ^= uint8_t(1 + rng.below(255));
      resealScanFile(b);
      break;
    default: {
      kind = "field-resealed";
      const std::vector<uint64_t> hostile = {
          0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, uint64_t(b.size()), uint64_t(b.size()) + 1, uint64_t(1) << 40, ~uint64_t(0)};
      for (uint64_t n = 1 + rng.below(3); n > 0; --n) {
        const size_t at = rng.pick(fields);
        const uint64_t v = rng.pick(hostile) + (rng.chance(30) ? rng.below(64) : 0);
        std::memcpy(b.data() + at, &v, std::min<size_t>(rng.chance(50) ? 4 : 8, b.size() - at));
      }
      resealScanFile(b);
      break;
    }
  }
  std::ofstream(out, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  std::printf("%s\n", kind);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "damage") return damage(a[1], std::stoull(a[2]), a[3]);
  if (a.size() == 4 && a[0] == "scan-damage") return scanDamage(a[1], std::stoull(a[2]), a[3]);
  if (a.size() == 7 && a[0] == "check") return check(a[1], a[2], std::stoi(a[3]), a[4], a[5], a[6]);
  std::fprintf(stderr,
               "usage: zv_sweep damage IMAGE SEED OUT\n"
               "       zv_sweep scan-damage SCAN SEED OUT\n"
               "       zv_sweep check PLAN PRISTINE_RESULT2 STATUS RESULT2 LOG STDERR\n");
  return 2;
}
