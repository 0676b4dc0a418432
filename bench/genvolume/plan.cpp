/*
 * Decides what a generated volume contains, using only a seed, the record count and the record
 * size. makePlan lays a directory tree breadth-first over consecutive record numbers, then groups
 * the second names by the directory they lie in. specFor works out one record's details on demand
 * by hashing the seed, the record number and a salt, and fileNameOf turns them into a $FILE_NAME.
 * specFor only reads the plan, and the writer's two passes rely on it giving equal answers for the
 * same record.
 */
#include "genvolume/plan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "genvolume/names.h"

namespace zv::genvolume {

// Keeps no state: equal arguments give equal results on any thread and in any order, so nothing
// derived from it has to be stored.
uint64_t mix(uint64_t seed, uint64_t r, uint64_t salt) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + r * 0xBF58476D1CE4E5B9ull + salt * 0x94D049BB133111EBull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {
// Each salt gives a record a separate hash for one decision. Reordering the names renumbers them
// and so changes the volume that a given seed produces.
enum Salt : uint64_t { kFan = 1, kSub, kName, kSize, kTime, kLink, kLinkDir, kFlags };

bool wantsLink(uint64_t seed, uint32_t r) { return mix(seed, r, kLink) % 300 == 0; }
// Linked files are excluded, so one record never has to hold both a long name and a second name.
bool wantsLongName(uint64_t seed, uint32_t r) { return !wantsLink(seed, r) && mix(seed, r, kName) % 2000 == 7; }
}  // namespace

Plan makePlan(uint32_t records, uint64_t seed, uint32_t recordSize) {
  if (records <= kFirstUserRecord) throw std::invalid_argument("too few records");
  Plan p;
  p.seed = seed;
  p.records = records;
  p.recordSize = recordSize;
  p.parent.assign(records, 0);
  p.dirOrdinal.assign(records, kNotDir);

  // Breadth-first: each directory takes 32..100 children, a few of them
  // directories, with the branching chosen so the tree is 4 to 6 levels deep.
  const uint32_t users = records - kFirstUserRecord;
  // 66 is the middle of the usual 32..100 children. For 1,000,000 user records this wants about
  // 15,152 directories; depth is 5, the fifth root is about 6.86, and branching becomes 7.
  const double dirsWanted = std::max(1.0, users / 66.0);
  const int depth = users <= 200000 ? 4 : users <= 2000000 ? 5 : 6;
  const uint32_t branching = std::max(2u, static_cast<uint32_t>(std::ceil(std::pow(dirsWanted, 1.0 / depth))));

  std::vector<uint32_t> dirDepth;
  p.dirs.push_back({kRootRecord, 0, 0});
  dirDepth.push_back(0);
  p.dirOrdinal[kRootRecord] = 0;
  uint32_t next = kFirstUserRecord;
  // p.dirs is both the result and the queue. Children take ascending record numbers, so dirs stays
  // sorted by record, which the writer's binary search needs. The queue cannot run dry early: with
  // nothing waiting and records left over, subdirs is at least 1.
  for (size_t head = 0; next < records && head < p.dirs.size(); ++head) {
    const uint32_t rec = p.dirs[head].record;
    // One directory in 300 is large (1000..4000 entries), so its index needs a
    // level of INDX nodes between the root and the leaves.
    const uint64_t hf = mix(seed, rec, kFan);
    const uint32_t fan = head > 0 && hf % 300 == 0 ? 1000 + static_cast<uint32_t>((hf >> 16) % 3001)
                                                   : 32 + static_cast<uint32_t>((hf >> 16) % 69);
    const uint32_t count = std::min(fan, records - next);
    uint32_t subdirs = branching + static_cast<uint32_t>(mix(seed, rec, kSub) % 3) - 1;
    // Once the directories waiting in the queue can take the remaining records,
    // stop making new ones, so the last level is not a crowd of empty folders.
    const uint64_t waiting = p.dirs.size() - head - 1;
    const uint64_t left = records - next - count;
    if (waiting * 66 >= left) subdirs = 0;
    subdirs = std::min(subdirs, count);
    // Indexed afresh each time, because the push_back below may move the elements of p.dirs.
    p.dirs[head].firstChild = next;
    p.dirs[head].childCount = count;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t r = next + i;
      p.parent[r] = static_cast<uint32_t>(head);
      if (i < subdirs) {
        p.dirOrdinal[r] = static_cast<uint32_t>(p.dirs.size());
        p.dirs.push_back({r, 0, 0});
        dirDepth.push_back(dirDepth[head] + 1);
        p.maxDepth = std::max(p.maxDepth, dirDepth.back());
      }
    }
    next += count;
  }

  // Second names: a counting sort of the linked files by their second directory.
  std::vector<std::pair<uint32_t, uint32_t>> links;
  // The directory is picked by the same expression as in specFor. If the two differed, a file's
  // second name would be listed in one directory and point to another as its parent.
  for (uint32_t r = kFirstUserRecord; r < records; ++r)
    if (p.dirOrdinal[r] == kNotDir && wantsLink(seed, r))
      links.emplace_back(static_cast<uint32_t>(mix(seed, r, kLinkDir) % p.dirs.size()), r);
  // Counts go one slot late so that the running sum turns them into starts: 2, 0 and 1 links
  // become 0, 2, 2, 3.
  p.linkStart.assign(p.dirs.size() + 1, 0);
  for (const auto& l : links) ++p.linkStart[l.first + 1];
  for (size_t d = 0; d < p.dirs.size(); ++d) p.linkStart[d + 1] += p.linkStart[d];
  p.linkRecords.resize(links.size());
  std::vector<uint32_t> fill(p.linkStart.begin(), p.linkStart.end() - 1);
  for (const auto& l : links) p.linkRecords[fill[l.first]++] = l.second;
  return p;
}

FileSpec specFor(const Plan& plan, uint32_t r) {
  const uint64_t seed = plan.seed;
  FileSpec s;
  s.isDir = plan.dirOrdinal[r] != kNotDir;
  s.parentOrdinal = plan.parent[r];
  const Dir& parent = plan.dirs[s.parentOrdinal];
  const uint64_t hn = mix(seed, r, kName);
  s.name = childName(hn, r - parent.firstChild, s.isDir, !s.isDir && wantsLongName(seed, r));

  // Times between 2019 and 2024, modified after created, accessed after modified.
  const uint64_t ht = mix(seed, r, kTime);
  constexpr uint64_t k2019 = 131907744000000000ull;  // 2019-01-01 as FILETIME
  constexpr uint64_t kSecond = 10000000ull;
  s.times.creation = k2019 + (ht % (5ull * 365 * 86400)) * kSecond + (ht >> 40) % kSecond;
  s.times.modified = s.times.creation + ((ht >> 8) % (365ull * 86400)) * kSecond;
  s.times.mftChanged = s.times.modified;
  s.times.accessed = s.times.modified + ((ht >> 16) % (30ull * 86400)) * kSecond;

  const uint64_t hf = mix(seed, r, kFlags);
  // The directory flag is not set here; fileNameOf adds it to the $FILE_NAME only.
  s.attributes = s.isDir ? 0 : kFaArchive;
  if (hf % 100 < 3) s.attributes |= kFaHidden;
  if (!s.isDir && hf % 100 >= 97) s.attributes |= kFaReadOnly;
  if (s.isDir) return s;

  s.hasStream = hf % 40 == 5;
  if (wantsLink(seed, r)) {
    s.hasLink = true;
    s.linkDirOrdinal = static_cast<uint32_t>(mix(seed, r, kLinkDir) % plan.dirs.size());
    s.linkName = linkName(mix(seed, r, kLinkDir + 100), r);
  }

  // Sizes: a tenth empty, nearly half resident, the rest 1 KiB..128 KiB
  // (log-uniform) except one file in a thousand of 1 MiB..16 MiB; one in 25 fragmented.
  const uint64_t hs = mix(seed, r, kSize);
  const uint32_t u = static_cast<uint32_t>(hs % 1000);
  // Adds up everything the record must hold besides the value of the unnamed $DATA. This has to
  // match the attributes that writeFileRecord writes, or a file marked resident may not fit.
  uint32_t used = recordAttrOffset(plan.recordSize) + kEndMarkerSize + residentAttrSize(0, kStdInfoSize) +
                  residentAttrSize(0, fileNameValueSize(s.name.size()));
  if (s.hasLink) used += residentAttrSize(0, fileNameValueSize(s.linkName.size()));
  if (s.hasStream) used += residentAttrSize(kStreamName.size(), kStreamValue.size());
  const uint32_t need = used + residentAttrSize(0, 0);
  const uint32_t residentRoom = plan.recordSize > need ? plan.recordSize - need : 0;
  if (u < 100) {
    s.size = 0;
  } else if (u < 550) {
    // With no room left the inner limit is raised to 1, so the size is 1 and the test below makes
    // the file non-resident.
    s.size = 1 + (hs >> 10) % std::max<uint32_t>(1, std::min<uint32_t>(residentRoom, plan.recordSize / 2));
  } else {
    const bool big = u >= 999;
    const double lo = big ? 20 : 10, hi = big ? 24 : 17;
    // Twenty hash bits give a fraction below 1, so hi is never reached. A fraction of one half
    // gives e = 13.5, or 11,585 bytes.
    const double e = lo + (hi - lo) * static_cast<double>((hs >> 12) & 0xFFFFF) / 1048576.0;
    s.size = static_cast<uint64_t>(std::exp2(e));
  }
  if (s.size > residentRoom) s.resident = false;
  if (!s.resident) {
    s.fragments = (hs >> 40) % 25 == 0 ? 2 + static_cast<uint32_t>((hs >> 48) % 3) : 1;
    // No more fragments than clusters, so that allocateRuns never makes an empty run.
    s.fragments = static_cast<uint32_t>(std::min<uint64_t>(s.fragments, s.clusters()));
  }
  return s;
}

FileNameInfo fileNameOf(const Plan& plan, const FileSpec& s, bool link) {
  FileNameInfo fn;
  const uint32_t parentOrd = link ? s.linkDirOrdinal : s.parentOrdinal;
  const uint32_t parentRec = plan.dirs[parentOrd].record;
  // The sequence number must equal the one in the parent's own record: 5 for the root, 1 for user
  // directories.
  fn.parentRef = fileRef(parentRec, parentRec == kRootRecord ? kRootRecord : 1);
  fn.times = s.times;
  fn.allocatedSize = s.isDir ? 0 : s.allocatedSize();
  fn.dataSize = s.isDir ? 0 : s.size;
  fn.attributes = s.attributes | (s.isDir ? kFaDirectoryIndex : 0);
  fn.nameSpace = kNsWin32;
  fn.name = link ? std::u16string_view(s.linkName) : std::u16string_view(s.name);
  return fn;
}

}  // namespace zv::genvolume
