// Writes the seed inputs of every fuzz target into <out>/<target>/: records, values,
// lists and run lists cut out of NTFS images given on the command line (already
// decompressed), and small whole volumes made with the test image builder.
//
//   fuzz_make_seeds <out> basic.img rec4k.img ...
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ntfs/decode.h"
#include "support/ntfs_image.h"
#include "support/record_builder.h"
#include "volume/boot_sector.h"

namespace fs = std::filesystem;
using zvtest::ByteVec;

namespace {

fs::path outDir;

void write(const std::string& target, const ByteVec& bytes) {
  const fs::path dir = outDir / target;
  fs::create_directories(dir);
  const size_t h = std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  char name[32];
  std::snprintf(name, sizeof name, "%016zx", h);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

ByteVec withPrefix(std::initializer_list<uint8_t> prefix, zv::ntfs::Bytes rest) {
  ByteVec v;
  for (uint8_t b : prefix) v.push_back(std::byte(b));
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

ByteVec readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  ByteVec v(fs::file_size(path));
  in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size()));
  return v;
}

// The NTFS volume inside an image: at 0, or the first MBR partition that holds one.
size_t volumeStart(const ByteVec& img) {
  if (img.size() >= 512 && zv::looksLikeNtfsBootSector(zv::ntfs::Bytes(img.data(), 512))) return 0;
  for (int i = 0; i < 4 && img.size() >= 512; ++i) {
    uint32_t lba = 0;
    std::memcpy(&lba, img.data() + 0x1C6 + 16 * i, 4);
    const size_t at = size_t(lba) * 512;
    if (lba && at + 512 <= img.size() && zv::looksLikeNtfsBootSector(zv::ntfs::Bytes(img.data() + at, 512))) return at;
  }
  return size_t(-1);
}

const uint32_t kValueSelector[][2] = {{0x10, 0}, {0x30, 1}, {0x60, 2},  {0x70, 3},
                                      {0x90, 4}, {0xB0, 5}, {0x100, 6}, {0xC0, 7}};

void cutRecords(const ByteVec& vol, uint64_t mftAt, uint32_t rs, uint32_t bytesPerSector);

void cutImage(const std::string& path) {
  const ByteVec img = readFile(path);
  size_t start = volumeStart(img);
  if (start == size_t(-1) && img.size() >= 1024 && std::memcmp(img.data(), "FILE", 4) == 0) {
    cutRecords(img, 0, 1024, 512);  // a bare $MFT
    return;
  }
  if (start == size_t(-1)) {
    std::fprintf(stderr, "%s: no NTFS volume\n", path.c_str());
    return;
  }
  const zv::ntfs::Bytes vol(img.data() + start, img.size() - start);
  write("fuzz_boot", ByteVec(vol.begin(), vol.begin() + 512));
  zv::BootSector boot;
  std::string reason;
  if (!zv::parseBootSector(vol.first(512), boot, reason)) return;
  cutRecords(ByteVec(vol.begin(), vol.end()), boot.mftLcn * boot.bytesPerCluster, boot.bytesPerRecord,
             boot.bytesPerSector);
}

void cutRecords(const ByteVec& vol, uint64_t mftAt, uint32_t rs, uint32_t bytesPerSector) {
  // A few records of every kind: the system files, the root, the first files and
  // a stride through the rest (the first extent of $MFT only).
  int taken = 0;
  for (uint64_t n = 0; taken < 60; n += n < 40 ? 1 : 13) {
    const uint64_t at = mftAt + n * rs;
    if (at + rs > vol.size()) break;
    ByteVec rec(vol.begin() + at, vol.begin() + at + rs);
    if (std::memcmp(rec.data(), "FILE", 4) != 0) continue;
    ++taken;
    write("fuzz_fixups", withPrefix({uint8_t(bytesPerSector == 4096 ? 3 : 0)}, rec));
    if (!zv::ntfs::applyFixups(zv::ntfs::MutableBytes(rec), bytesPerSector)) continue;
    const uint8_t big = rs == 4096 ? 1 : 0;
    write("fuzz_record_catalogue", withPrefix({big}, rec));
    write("fuzz_record_dump", withPrefix({uint8_t(big | 4)}, rec));
    uint32_t used = 0;
    std::memcpy(&used, rec.data() + 0x18, 4);
    uint16_t first = 0;
    std::memcpy(&first, rec.data() + 0x14, 2);
    const zv::ntfs::Bytes inUse(rec.data(), std::min<size_t>(used, rec.size()));
    for (size_t off = first; off < inUse.size();) {
      auto a = zv::ntfs::parseAttribute(inUse, off);
      if (!a || a->length == 0) break;
      if (!a->nonResident) {
        for (const auto& s : kValueSelector)
          if (s[0] == a->type) {
            write("fuzz_attr_values", withPrefix({uint8_t(s[1])}, a->value));
            write("fuzz_attr_values", withPrefix({uint8_t(s[1] | 8)}, a->value));
          }
        if (a->type == 0x20) {
          write("fuzz_attrlist", withPrefix({0}, a->value));
          write("fuzz_attrlist", withPrefix({1}, a->value));
        }
      } else if (!a->runList.empty()) {
        write("fuzz_runlist", withPrefix({0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, a->runList));
      }
      off += a->length;
    }
  }
}

// Small whole volumes: a root, files and a folder, a hard link, a fragmented
// file, and $MFT continued through an attribute list.
void builtVolumes() {
  using namespace zvtest;
  for (int variant = 0; variant < 2; ++variant) {
    NtfsImageSpec s;
    s.clusterSize = 512;
    s.recordSize = variant == 2 ? 4096 : 1024;
    s.sectorSize = variant == 2 ? 4096 : 512;
    if (variant == 2) s.clusterSize = 4096;
    s.records = 24;
    const uint64_t mftClusters = uint64_t(s.records) * s.recordSize / s.clusterSize;
    s.totalClusters = variant == 2 ? 64 : 96;
    s.bitmapLcn = 1;
    s.mirrorLcn = 2;
    s.mftRuns = {{4, mftClusters}};
    if (variant == 1) {
      s.mftRuns = {{4, mftClusters / 2}, {60, mftClusters - mftClusters / 2}};
      s.attributeList = NtfsImageSpec::List::resident;
      s.extensionRecord = 11;
    }
    NtfsImage image(s);
    const uint32_t rs = s.recordSize;
    auto dir = [&](uint32_t n, uint64_t parent, std::u16string_view name) {
      RecordBuilder r(n, rs, s.sectorSize);
      r.flags(3);
      r.resident(0x10, standardInformation(132000000000000000ull + n));
      r.resident(0x30, fileNameValue(parent | (1ull << 48), name, 3, 0, 0x10000010));
      image.setRecord(n, r);
    };
    dir(5, 5, u".");
    dir(17, 5, u"folder");
    {
      RecordBuilder r(18, rs, s.sectorSize);
      r.resident(0x10, standardInformation(132000000000000123ull));
      r.resident(0x30, fileNameValue(5 | (1ull << 48), u"small.txt", 3, 5));
      r.resident(0x30, fileNameValue(17 | (1ull << 48), u"link.txt", 3, 5));
      r.resident(0x80, bytesOf({'h', 'e', 'l', 'l', 'o'}));
      r.resident(0x80, bytesOf({'x'}), u"ads");
      image.setRecord(18, r.linkCount(2));
    }
    {
      RecordBuilder r(19, rs, s.sectorSize);
      r.resident(0x10, standardInformation(132000000000000456ull));
      r.resident(0x30, fileNameValue(17 | (1ull << 48), u"frag.bin", 1, 3 * s.clusterSize));
      r.nonResident(0x80, encodeRuns({{1, 40}, {1, 4}, {1, -10}}), 3 * s.clusterSize);
      image.setRecord(19, r);
    }
    {
      RecordBuilder r(20, rs, s.sectorSize);
      r.resident(0x10, standardInformation(132000000000000789ull));
      r.resident(0x30, fileNameValue(17 | (1ull << 48), u"sparse.dat", 3, 8 * s.clusterSize));
      r.nonResident(0x80, encodeRuns({{2, 50}, {4, 0, true}, {2, 3}}), 8 * s.clusterSize);
      image.setRecord(20, r);
    }
    // Records not in use (--deleted): a folder and a file in it, freed, and a file
    // whose parent reference names a sequence number the folder no longer has.
    {
      RecordBuilder r(21, rs, s.sectorSize);
      r.flags(2).sequence(2);
      r.resident(0x10, standardInformation(132000000000000999ull));
      r.resident(0x30, fileNameValue(17 | (1ull << 48), u"gone", 3, 0, 0x10000010));
      image.setRecord(21, r, false);
      RecordBuilder f(22, rs, s.sectorSize);
      f.flags(0).sequence(2);
      f.resident(0x10, standardInformation(132000000000001000ull));
      f.resident(0x30, fileNameValue(21 | (1ull << 48), u"old.txt", 1, 3));
      f.resident(0x80, bytesOf({'o', 'l', 'd'}));
      image.setRecord(22, f, false);
      RecordBuilder o(23, rs, s.sectorSize);
      o.flags(0).sequence(3);
      o.resident(0x30, fileNameValue(17 | (7ull << 48), u"orphan.txt", 1, 0));
      image.setRecord(23, o, true);
    }
    image.markUsed(40, 16);
    ByteVec volume = image.build();
    write("fuzz_volume", volume);
    // The target reads its options and list choices from the last two bytes (here
    // the backup boot sector's signature); a few other choices for the first volume.
    for (const auto& [switches, control] :
         variant == 0 ? std::vector<std::pair<uint8_t, uint8_t>>{{0, 0}, {2, 0x31}, {4, 0xE3}, {0x10, 0}, {0x30, 0x25}}
                      : std::vector<std::pair<uint8_t, uint8_t>>{}) {
      ByteVec v = volume;
      v[v.size() - 2] = std::byte(switches);
      v[v.size() - 1] = std::byte(control);
      write("fuzz_volume", v);
    }
    write("fuzz_boot", ByteVec(volume.begin(), volume.begin() + 512));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out> [image...]\n", argv[0]);
    return 2;
  }
  outDir = argv[1];
  for (int i = 2; i < argc; ++i) cutImage(argv[i]);
  builtVolumes();
  // A run list that the records above do not hold: many short runs and a sparse one.
  write("fuzz_runlist", withPrefix({0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
                                   zvtest::encodeRuns({{8, 100}, {3, 0, true}, {1, -50}, {70000, 1000000}})));
  return 0;
}
