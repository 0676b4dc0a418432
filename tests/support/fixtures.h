// Test volumes and the sleuthkit oracle: unpacking of tests/fixtures/<name>.img.xz,
// and runners with parsers for sleuthkit's `istat -r` and `fls -r -p` output, so
// tests can compare the catalogue with an independent NTFS reader.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvtest {

// Path of tests/fixtures/<name>.img.xz unpacked into ZV_TEST_TMP (once per test
// process; a copy newer than the packed file is reused). Empty when the fixture
// is missing or cannot be unpacked.
std::string fixtureImage(const std::string& name);
// A compressed image under ZV_SHARED_IMAGES_DIR ("windows-samples/ntfs-ptrn.raw.gz",
// "charlie/charlie.dd.bz2") unpacked into ZV_TEST_TMP like fixtureImage, holes
// kept. Empty when it is missing or cannot be unpacked.
std::string sharedImage(const std::string& relativePath);
// Names of the fixture images (tests/fixtures/*.img.xz without ".img.xz"), sorted.
std::vector<std::string> fixtureNames();

// Runs cmd through the shell; its standard output, with the exit status in *status.
std::string runCommand(const std::string& cmd, int* status = nullptr);
// cmd quoted for the shell.
std::string shellQuote(const std::string& s);
// True when the sleuthkit tools are on the PATH.
bool haveSleuthkit();

// One run of a non-resident attribute as istat -r prints it. istat stops at the
// attribute's size: the last run it prints may be shorter than the stored run,
// and runs past the size are not printed.
struct IstatRun {
  int64_t start = 0;    // cluster; meaningless for sparse and filler runs
  uint64_t length = 0;  // clusters
  bool sparse = false;
  bool filler = false;  // a gap sleuthkit fills in for an attribute split over records
};

struct IstatAttribute {
  uint32_t type = 0;     // 128 for $DATA
  uint32_t id = 0;       // attribute instance
  std::string typeName;  // "$DATA"
  std::string name;      // empty for "N/A"
  bool resident = false;
  bool compressed = false, sparse = false, encrypted = false;
  uint64_t size = 0;
  uint64_t initSize = 0;  // non-resident only
  std::vector<IstatRun> runs;
};

// One $FILE_NAME, in the order istat lists them.
struct IstatName {
  std::string name;
  uint64_t parent = 0;
  uint32_t parentSequence = 0;
};

// One line of the $ATTRIBUTE_LIST section.
struct IstatListEntry {
  uint32_t type = 0;
  uint32_t id = 0;
  uint64_t record = 0;
  uint64_t vcn = 0;
};

struct IstatInfo {
  bool ok = false;  // the output had the header; false when istat failed
  uint64_t entry = 0;
  uint32_t sequence = 0;
  bool allocated = false;
  bool directory = false;
  uint32_t links = 0;
  bool hasStandardInformation = false;
  std::vector<IstatName> names;
  std::vector<IstatListEntry> attributeList;  // empty without $ATTRIBUTE_LIST
  std::vector<IstatAttribute> attributes;     // sleuthkit's view, extension records included
  std::string text;                           // the whole output, for messages

  const IstatAttribute* find(uint32_t type, const std::string& name) const;
};

// Parses `istat -r` output.
IstatInfo parseIstat(const std::string& text);
// Runs `istat -r [-o offsetSectors] image record`.
IstatInfo runIstat(const std::string& image, uint64_t offsetSectors, uint64_t record);

// One line of `fls -r -p`: "r/r 64-128-2:\tdir/file", "-/r * 16:\tname".
struct FlsEntry {
  char nameType = '-';  // from the directory entry: r, d, V, -
  char metaType = '-';  // from the record
  bool deleted = false;
  bool realloc = false;
  uint64_t record = 0;
  std::optional<uint32_t> type, id;  // attribute type and id when given
  std::string path;                  // as printed, '/' between folders, ":stream" kept
};

std::vector<FlsEntry> parseFls(const std::string& text);
// Runs `fls -r -p [-o offsetSectors] image`.
std::vector<FlsEntry> runFls(const std::string& image, uint64_t offsetSectors);

}  // namespace zvtest
