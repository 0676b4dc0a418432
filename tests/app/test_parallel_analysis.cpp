// Records analysed by several workers, and the catalogue completed by several
// threads, must give the catalogue one worker gives, entry for entry, and the
// debug-log lines of the analysis in the same order.
// Built to run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/whole_volume.h"
#include "kvlib/pool.h"
#include "kvlib/text.h"
#include "support/fixtures.h"
#include "volume/pipeline.h"

namespace {

void appendRuns(std::string& out, const zv::ClusterRun* runs) {
  if (!runs) return;
  if (zv::isMoved(runs)) {
    out += " moved";
    return;
  }
  for (const zv::ClusterRun* r = runs; r->lcn != zv::kRunEnd; ++r)
    out += " " + std::to_string(r->lcn) + "(" + std::to_string(r->length) + ")";
}

void appendEntry(std::string& out, const zv::MftEntry& e) {
  out += e.name ? kv::toUtf8(e.name) : "-";
  out += "|" + (e.dirPath ? kv::toUtf8(e.dirPath) : std::string("-"));
  out += "|" + std::to_string(e.parentRecord) + "|" + std::to_string(e.baseRecord) + "|" +
         std::to_string(e.clusterCount) + "|" + std::to_string(e.dataSize) + "|" + std::to_string(e.modifiedTime) +
         "|" + std::to_string(e.flags) + "|" + std::to_string(e.marks) + "|";
  appendRuns(out, e.runs);
}

// Every field of every entry and sub-entry, and the volume's totals.
std::string catalogueText(const zv::VolumeInfo& slot) {
  std::string out;
  for (uint32_t i = 0; i < slot.entryCount; ++i) {
    const zv::MftEntry& e = slot.entries[i];
    out += std::to_string(i) + ": ";
    appendEntry(out, e);
    if (e.subEntries)
      for (const zv::MftEntry& s : *e.subEntries) {
        out += "\n  ";
        appendEntry(out, s);
      }
    if (const zv::DirTotals* t = slot.dirTotals ? slot.dirTotals->find(i) : nullptr)
      out += " t" + std::to_string(t->directClusters) + "/" + std::to_string(t->treeClusters);
    out += "\n";
  }
  return out;
}

// The lines written while records are analysed: those naming a record first
// (without the section's timing line, which also starts with a count).
std::vector<std::string> recordLines(const std::vector<std::string>& log) {
  std::vector<std::string> lines;
  for (const std::string& l : log) {
    const std::string text = zvtest::LoadedVolume::untagged(l);
    if (!text.empty() && text[0] >= '0' && text[0] <= '9' && text.find("個:1個あたり") == std::string::npos)
      lines.push_back(text);
  }
  return lines;
}

struct Loaded {
  std::string catalogue;
  std::vector<std::string> lines;
  std::string boxes;
};

// workers analyse the records; the walks that complete the catalogue go over the
// table in parts of partEntries entries.
Loaded load(const std::string& image, uint32_t workers, uint32_t partEntries = kv::ThreadConfig{}.partEntries) {
  std::optional<zvtest::LoadedVolume> loaded;
  {
    kv::ScopedThreadConfig config({.threads = workers, .partEntries = partEntries});
    loaded.emplace(image);
  }
  zvtest::LoadedVolume& v = *loaded;
  Loaded out;
  if (v.loaded()) out.catalogue = catalogueText(v.slot());
  out.lines = recordLines(v.log());
  out.boxes = v.why();
  return out;
}

TEST(ParallelAnalysis, EveryFixtureGivesTheOneWorkerCatalogueAndLog) {
  std::vector<std::string> images;
  for (const std::string& name : zvtest::fixtureNames()) images.push_back(zvtest::fixtureImage(name));
  // A volume made by Windows, with records in use and free all over its $MFT.
  images.push_back(zvtest::sharedImage("charlie/charlie.dd.bz2"));
  size_t compared = 0;
  for (const std::string& image : images) {
    if (image.empty()) continue;
    SCOPED_TRACE(image);
    const Loaded one = load(image, 1);
    ASSERT_FALSE(one.catalogue.empty()) << one.boxes;
    for (uint32_t workers : {2u, 5u, 8u}) {
      // Parts of a few entries: the completing walks run on several threads too.
      const Loaded many = load(image, workers, workers == 2 ? kv::ThreadConfig{}.partEntries : 7);
      EXPECT_EQ(many.catalogue, one.catalogue) << workers << " workers";
      EXPECT_EQ(many.lines, one.lines) << workers << " workers";
      EXPECT_EQ(many.boxes, one.boxes);
    }
    ++compared;
  }
  EXPECT_GE(compared, 4u);
}

}  // namespace
