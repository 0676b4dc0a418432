/*
 * Turns the volume tables into the numbered tree that the layout reads, and translates between
 * node numbers and list rows. buildCatalogueMap runs addSlot for the chosen slots in ascending
 * order; each run appends sizes, links and child lists to the shared arrays and records where the
 * slot's numbers start. rowOf and nodeOf need just those per-slot numbers and linkRows, so they
 * still work after the tree itself has been dropped.
 */
#include "filelist/treemap_tree.h"

#include <algorithm>

#include "kvlib/profiler.h"

namespace zv {

namespace {

uint64_t streamClusters(const MftEntry& e) {
  uint64_t n = 0;
  if (e.subEntries)
    for (const MftEntry& s : *e.subEntries)
      if (isStream(s)) n += s.clusterCount;
  return n;
}

// Appends the nodes of one slot: counts the children of each record, then places
// them (records in order, then the hard links), so the rows are in record order.
void addSlot(CatalogueMap& m, const VolumeInfo& s, std::vector<uint32_t>& childCount) {
  const uint32_t n = s.entryCount;
  const uint64_t bpc = s.bytesPerCluster();
  const uint32_t base = uint32_t(m.tree.size.size());
  m.base[s.slotIndex] = base;
  m.linkStart[s.slotIndex] = uint32_t(m.linkRows.size());
  for (uint32_t r = 0; r < n; ++r) {
    const MftEntry& e = s.entries[r];
    // Deleted records take no space of the volume: the map leaves them out.
    if (!e.name || !e.subEntries || (e.marks & MARK_DELETED)) continue;
    for (size_t j = 0; j < e.subEntries->size(); ++j)
      if (!isStream((*e.subEntries)[j])) m.linkRows.push_back({r, uint16_t(j), uint16_t(s.slotIndex)});
  }
  const uint32_t linkCount = uint32_t(m.linkRows.size()) - m.linkStart[s.slotIndex];
  m.linkCount[s.slotIndex] = linkCount;
  // Records are numbered first, then links: with base 100, 50 records and 3 links, the links are
  // nodes 150 to 152 and the next slot in the map starts at 153.
  m.links[s.slotIndex] = base + n;
  const size_t nodes = size_t(n) + linkCount;
  m.tree.size.resize(base + nodes, 0);
  childCount.assign(nodes, 0);
  std::vector<uint32_t> parentOfNode(nodes, kRootRecord);
  std::vector<uint8_t> placed(nodes, 0);
  for (uint32_t r = 0; r < n; ++r) {
    const MftEntry& e = s.entries[r];
    if (!e.name || (e.marks & MARK_DELETED)) continue;
    uint64_t clusters = uint64_t(e.clusterCount) + streamClusters(e);
    if (e.flags & ENTRY_DIRECTORY) {
      const DirTotals* t = s.dirTotals ? s.dirTotals->find(r) : nullptr;
      const uint64_t tree = t ? t->treeClusters : 0;
      // A directory with 10 clusters below it and 2 of its own gets 12; the root record takes its
      // total alone.
      clusters = r == kRootRecord ? tree : tree + clusters;
    }
    m.tree.size[base + r] = clusters * bpc;
    // Records skipped here keep their node and size but enter no child list, so node minus base is
    // still the record number. The bound also keeps the index into childCount in range.
    if (r == kRootRecord || e.parentRecord >= n || e.parentRecord == r) continue;
    parentOfNode[r] = e.parentRecord;
    placed[r] = 1;
    ++childCount[e.parentRecord];
  }
  for (uint32_t k = 0; k < linkCount; ++k) {
    const ListRow& lr = m.linkRows[m.linkStart[s.slotIndex] + k];
    const MftEntry& sub = (*s.entries[lr.record].subEntries)[lr.sub];
    m.tree.size[base + n + k] = uint64_t(s.entries[lr.record].clusterCount) * bpc;
    if (sub.parentRecord >= n) continue;
    parentOfNode[n + k] = sub.parentRecord;
    placed[n + k] = 1;
    ++childCount[sub.parentRecord];
  }
  // first[] of this slot's nodes, then the children in node order.
  std::vector<uint32_t>& first = m.tree.first;
  const uint32_t kidBase = uint32_t(m.tree.kids.size());
  first.resize(base + nodes + 1);
  uint32_t at = kidBase;
  for (size_t i = 0; i < nodes; ++i) {
    first[base + i] = at;
    at += childCount[i];
  }
  first[base + nodes] = at;
  m.tree.kids.resize(at);
  // The next free position in kids for each parent: counts of 2, 0 and 1 from offset 5 give starts
  // 5, 7 and 7, and an end of 8. Parents are numbered within the slot but kids across the whole
  // map, hence the base added below.
  std::vector<uint32_t> fill(first.begin() + base, first.begin() + base + nodes);
  for (size_t i = 0; i < nodes; ++i)
    if (placed[i]) m.tree.kids[fill[parentOfNode[i]]++] = base + uint32_t(i);
}

}  // namespace

// Bases ascend with the slot, so a number past one slot's links is tried on the next; the node
// above the volumes passes them all and gives false.
bool CatalogueMap::rowOf(uint32_t node, ListRow& row) const {
  for (int v = 0; v < kVolumeSlots; ++v) {
    if (base[v] == kNoBase || node < base[v]) continue;
    if (node < links[v]) {
      row = {node - base[v], SUB_NONE, uint16_t(v)};
      return true;
    }
    const uint32_t k = node - links[v];
    if (k < linkCount[v]) {
      row = linkRows[size_t(linkStart[v]) + k];
      return true;
    }
  }
  return false;
}

int64_t CatalogueMap::nodeOf(const ListRow& row) const {
  if (row.slot >= kVolumeSlots || base[row.slot] == kNoBase) return -1;
  if (row.sub != SUB_NONE) {
    const size_t from = linkStart[row.slot];
    for (size_t k = from; k < from + linkCount[row.slot]; ++k)
      if (linkRows[k] == row) return int64_t(links[row.slot]) + int64_t(k - from);
    // A stream: its file.
  }
  // The sum is made in 64 bits so that it cannot wrap, and is checked against links so that a
  // record number past the table is not taken for a hard link.
  const int64_t node = int64_t(base[row.slot]) + row.record;
  return node < int64_t(links[row.slot]) ? node : -1;
}

CatalogueMap buildCatalogueMap(const VolumeInfo* slots, int slot, int64_t dir) {
  ZV_PROFILE("buildCatalogueMap");
  CatalogueMap m;
  std::fill(std::begin(m.base), std::end(m.base), CatalogueMap::kNoBase);
  std::fill(std::begin(m.links), std::end(m.links), CatalogueMap::kNoBase);
  std::fill(std::begin(m.linkStart), std::end(m.linkStart), 0);
  std::fill(std::begin(m.linkCount), std::end(m.linkCount), 0);
  m.tree.first.push_back(0);
  std::vector<uint32_t> childCount;
  std::vector<uint32_t> roots;
  for (int v = 0; v < kVolumeSlots; ++v) {
    const VolumeInfo& s = slots[v];
    // The root record must exist, since its node becomes a root of the map.
    if (!s.inUse() || !s.entries || s.entryCount <= kRootRecord) continue;
    if (slot >= 0 && v != slot) continue;
    m.tree.first.pop_back();
    addSlot(m, s, childCount);
    roots.push_back(m.base[v] + kRootRecord);
  }
  if (roots.empty()) {
    m.tree = {};
    return m;
  }
  if (slot >= 0) {
    const VolumeInfo& s = slots[slot];
    m.tree.root = dir >= 0 && uint64_t(dir) < s.entryCount ? m.base[slot] + uint32_t(dir) : roots.front();
  } else if (roots.size() == 1) {
    m.tree.root = roots.front();
  } else {
    // The node above the volumes: their roots side by side.
    uint64_t total = 0;
    for (uint32_t r : roots) total += m.tree.size[r];
    // Appended last, so no slot's numbers move. Its children start at the closing entry the last
    // slot left in first, and the push below ends them.
    m.tree.size.push_back(total);
    m.tree.kids.insert(m.tree.kids.end(), roots.begin(), roots.end());
    m.tree.first.push_back(uint32_t(m.tree.kids.size()));
    m.tree.root = m.tree.nodeCount() - 1;
    m.topNode = true;
  }
  return m;
}

}  // namespace zv
