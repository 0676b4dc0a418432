// The sleuthkit oracle's parsers, over output captured from istat and fls 4.11
// (trimmed), and over the tools run on the basic fixture.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fixtures.h"

using namespace zvtest;

namespace {

// istat -r of a file with two names, an attribute list and streams (pieces of
// several real outputs joined).
const char* const kIstatSample =
    "MFT Entry Header Values:\n"
    "Entry: 65        Sequence: 1\n"
    "$LogFile Sequence Number: 0\n"
    "Allocated File\n"
    "Links: 2\n"
    "\n"
    "$STANDARD_INFORMATION Attribute Values:\n"
    "Flags: Archive\n"
    "Owner ID: 0\n"
    "Security ID: 0  ()\n"
    "Created:\t2026-12-18 13:29:41.074846700 (UTC)\n"
    "\n"
    "$FILE_NAME Attribute Values:\n"
    "Flags: Archive\n"
    "Name: target.txt\n"
    "Parent MFT Entry: 64 \tSequence: 1\n"
    "Allocated Size: 104   \tActual Size: 0\n"
    "\n"
    "$FILE_NAME Attribute Values:\n"
    "Flags: Archive\n"
    "Name: 長い 名前.txt\n"
    "Parent MFT Entry: 5 \tSequence: 5\n"
    "Allocated Size: 104   \tActual Size: 100\n"
    "\n"
    "$ATTRIBUTE_LIST Attribute Values:\n"
    "Type: 16-0 \tMFT Entry: 65 \tVCN: 0\n"
    "Type: 48-3 \tMFT Entry: 65 \tVCN: 0\n"
    "Type: 128-0 \tMFT Entry: 1338 \tVCN: 324\n"
    "\n"
    "Attributes: \n"
    "Type: $STANDARD_INFORMATION (16-0)   Name: N/A   Resident   size: 48\n"
    "Type: $ATTRIBUTE_LIST (32-8)   Name: N/A   Non-Resident   size: 12928  init_size: 12928\n"
    "  Starting address: 2882, length: 26  \n"
    "Type: $FILE_NAME (48-3)   Name: N/A   Resident   size: 86\n"
    "Type: $DATA (128-2)   Name: N/A   Non-Resident, Compressed   size: 200000  init_size: 200000\n"
    "  Starting address: 1536, length: 2  \n"
    "  Starting address: X, length: 14  Sparse\n"
    "  Starting address: X, length: 3  Filler\n"
    "Type: $DATA (128-5)   Name: my stream   Resident   size: 20\n"
    "Type: $INDEX_ALLOCATION (160-5)   Name: $I30   Non-Resident   size: 4096  init_size: 4096\n"
    "  Starting address: 261, length: 1  \n";

}  // namespace

// Parses one joined sample and checks it block by block: header, $FILE_NAME blocks, attribute
// list, then the attribute table. The ASSERTs on ok and on the vector sizes stand before the
// indexing, so a parser that returns too few elements ends the test instead of reading past a
// vector.
TEST(OracleParse, IstatHeaderNamesListAndAttributes) {
  const IstatInfo i = parseIstat(kIstatSample);
  ASSERT_TRUE(i.ok);
  EXPECT_EQ(i.entry, 65u);
  EXPECT_EQ(i.sequence, 1u);
  EXPECT_TRUE(i.allocated);
  EXPECT_FALSE(i.directory);
  EXPECT_EQ(i.links, 2u);
  EXPECT_TRUE(i.hasStandardInformation);

  // Names come out in the order of their $FILE_NAME blocks. The second one holds a space and
  // non-ASCII text, so the name has to be taken up to the end of the line, not up to the next
  // blank.
  ASSERT_EQ(i.names.size(), 2u);
  EXPECT_EQ(i.names[0].name, "target.txt");
  EXPECT_EQ(i.names[0].parent, 64u);
  EXPECT_EQ(i.names[1].name, "長い 名前.txt");
  EXPECT_EQ(i.names[1].parent, 5u);
  EXPECT_EQ(i.names[1].parentSequence, 5u);

  // The list block and the attribute table both have lines starting with "Type:", so the parser
  // must know which section it is in. The third line, "128-0", entry 1338, VCN 324, splits into
  // type 128, id 0, record 1338 and vcn 324.
  ASSERT_EQ(i.attributeList.size(), 3u);
  EXPECT_EQ(i.attributeList[2].type, 128u);
  EXPECT_EQ(i.attributeList[2].id, 0u);
  EXPECT_EQ(i.attributeList[2].record, 1338u);
  EXPECT_EQ(i.attributeList[2].vcn, 324u);

  // Six table lines make six attributes. The "Starting address" lines add no attribute; they
  // become runs of the attribute above them.
  ASSERT_EQ(i.attributes.size(), 6u);
  // "(32-8)" is type 32 and id 8. "Non-Resident" contains the word "Resident", so a plain search
  // for that word would wrongly report this attribute as resident.
  const IstatAttribute& list = i.attributes[1];
  EXPECT_EQ(list.typeName, "$ATTRIBUTE_LIST");
  EXPECT_EQ(list.type, 32u);
  EXPECT_EQ(list.id, 8u);
  EXPECT_FALSE(list.resident);
  EXPECT_EQ(list.size, 12928u);
  ASSERT_EQ(list.runs.size(), 1u);
  EXPECT_EQ(list.runs[0].start, 2882);
  EXPECT_EQ(list.runs[0].length, 26u);

  // "N/A" is turned into an empty name, which is how an unnamed attribute is looked up later. The
  // attribute's own sparse flag stays false although one of its runs is sparse: it follows the
  // words on the "Type:" line, not the runs.
  const IstatAttribute& data = i.attributes[3];
  EXPECT_TRUE(data.name.empty());
  EXPECT_TRUE(data.compressed);
  EXPECT_FALSE(data.sparse);
  EXPECT_EQ(data.size, 200000u);
  EXPECT_EQ(data.initSize, 200000u);
  // A start of "X" has no cluster number, but its line still counts as a run, with its length and
  // its Sparse or Filler mark. Dropping such lines would give one run here instead of three.
  ASSERT_EQ(data.runs.size(), 3u);
  EXPECT_FALSE(data.runs[0].sparse);
  EXPECT_TRUE(data.runs[1].sparse);
  EXPECT_EQ(data.runs[1].length, 14u);
  EXPECT_TRUE(data.runs[2].filler);

  // The sample has two attributes of type 128, so the name decides which one is found. "my stream"
  // also shows that a single space does not end a name in the table.
  const IstatAttribute* stream = i.find(128, "my stream");
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->resident);
  EXPECT_EQ(stream->size, 20u);
  EXPECT_TRUE(stream->runs.empty());
  const IstatAttribute* index = i.find(160, "$I30");
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index->runs.size(), 1u);
  EXPECT_EQ(index->runs[0].start, 261);
}

// Text without the entry header leaves ok false, whether it is empty or an error message. A header
// alone is enough for ok, even with no names or attributes after it.
TEST(OracleParse, IstatFailureAndUnallocated) {
  EXPECT_FALSE(parseIstat("").ok);
  EXPECT_FALSE(parseIstat("Error reading MFT entry\n").ok);
  // "Not Allocated" contains "Allocated", so the negative form has to be told apart. The same line
  // also carries the directory word.
  const IstatInfo i = parseIstat(
      "MFT Entry Header Values:\nEntry: 437        Sequence: 2\nNot Allocated Directory\nLinks: 1\n");
  ASSERT_TRUE(i.ok);
  EXPECT_FALSE(i.allocated);
  EXPECT_TRUE(i.directory);
  EXPECT_TRUE(i.names.empty());
}

// Eight lines go in and seven entries come out: a line that does not have the fls shape is skipped
// without ending the parse.
TEST(OracleParse, FlsLines) {
  const std::vector<FlsEntry> e = parseFls(
      "r/r 64-128-2:\tdir/file\n"
      "d/d 65-144-2:\td1\n"
      "r/r 103-128-5:\tstreams/host.txt:big\n"
      "r/r * 1150-128-2:\tfrag/fill/1015\n"
      "r/r * 33-128-1(realloc):\told name.txt\n"
      "-/r * 16:\t$OrphanFiles/OrphanFile-16\n"
      "V/V 441:\t$OrphanFiles\n"
      "not a line\n");
  ASSERT_EQ(e.size(), 7u);
  // "r/r 64-128-2" gives the name type before the slash, the metadata type after it, then record
  // 64, attribute type 128 and id 2.
  EXPECT_EQ(e[0].nameType, 'r');
  EXPECT_EQ(e[0].record, 64u);
  EXPECT_EQ(e[0].type, 128u);
  EXPECT_EQ(e[0].id, 2u);
  EXPECT_EQ(e[0].path, "dir/file");
  EXPECT_FALSE(e[0].deleted);
  EXPECT_EQ(e[1].metaType, 'd');
  EXPECT_EQ(e[1].type, 144u);
  // The colon before the stream name belongs to the path; the separator is the colon that follows
  // the address.
  EXPECT_EQ(e[2].path, "streams/host.txt:big");
  EXPECT_TRUE(e[3].deleted);
  EXPECT_EQ(e[3].record, 1150u);
  // Both the star and the "(realloc)" mark must be taken off around the address, or 33 would not
  // be read as the record. The space in the path is kept.
  EXPECT_TRUE(e[4].deleted);
  EXPECT_TRUE(e[4].realloc);
  EXPECT_EQ(e[4].record, 33u);
  EXPECT_EQ(e[4].path, "old name.txt");
  // An orphan's address is a bare record number, so type is an empty optional rather than 0. A '-'
  // is a valid name type too.
  EXPECT_EQ(e[5].nameType, '-');
  EXPECT_EQ(e[5].record, 16u);
  EXPECT_FALSE(e[5].type.has_value());
  EXPECT_EQ(e[6].nameType, 'V');
}

// The parsers over the tools' own output on the basic fixture: what the image is
// known to hold (tools/make-fixtures.sh) must come out.
TEST(OracleParse, RealToolsOnBasicFixture) {
  if (!haveSleuthkit()) GTEST_SKIP() << "sleuthkit (istat, fls) not installed";
  const std::string img = fixtureImage("basic");
  ASSERT_FALSE(img.empty());
  const std::vector<FlsEntry> all = runFls(img, 0);
  // Returns a pointer into all, or null when the path is not listed, so all must stay unchanged
  // while the pointers are used. Deleted entries are passed over, so a removed file with the same
  // path cannot be picked by mistake.
  auto byPath = [&](const std::string& p) -> const FlsEntry* {
    auto it = std::find_if(all.begin(), all.end(), [&](const FlsEntry& e) { return e.path == p && !e.deleted; });
    return it == all.end() ? nullptr : &*it;
  };
  const FlsEntry* original = byPath("links/original.txt");
  const FlsEntry* big = byPath("streams/host.txt:big");
  const FlsEntry* host = byPath("streams/host.txt");
  ASSERT_TRUE(original && big && host);
  // fls lists a named stream on a line of its own, with the record of the file that holds it.
  EXPECT_EQ(big->record, host->record);
  // Hard links are several paths to one record, so both paths must lead to the same number.
  ASSERT_NE(byPath("links/b/third name.txt"), nullptr);
  EXPECT_EQ(byPath("links/b/third name.txt")->record, original->record);
  // Searched directly because byPath hides deleted entries.
  EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                          [](const FlsEntry& e) { return e.deleted && e.path == "gone/sub/deleted1.txt"; }));

  // The record number found by fls is the input for istat, which ties the two parsers together.
  // The raw text is printed if the parse fails.
  const IstatInfo links = runIstat(img, 0, original->record);
  ASSERT_TRUE(links.ok) << links.text;
  EXPECT_TRUE(links.allocated);
  // The header's link count and the number of parsed $FILE_NAME blocks must agree: three names for
  // this file.
  EXPECT_EQ(links.links, 3u);
  EXPECT_EQ(links.names.size(), 3u);
  const IstatInfo streams = runIstat(img, 0, host->record);
  // The same record holds both storage forms: the 20000-byte stream lies in clusters and has runs,
  // while the unnamed 300-byte data stays inside the record.
  const IstatAttribute* b = streams.find(128, "big");
  ASSERT_NE(b, nullptr) << streams.text;
  EXPECT_FALSE(b->resident);
  EXPECT_EQ(b->size, 20000u);
  ASSERT_FALSE(b->runs.empty());
  const IstatAttribute* main = streams.find(128, "");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->resident);
  EXPECT_EQ(main->size, 300u);
}
