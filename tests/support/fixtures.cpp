/*
 * Prepares disk images for the tests and turns the text output of sleuthkit into structures they
 * can compare with. Images are unpacked through a shell pipe into a temporary folder, with a cache
 * per process and a reusable copy on disk. The two runners build a quoted command, pass it to
 * runCommand and give its output to a parser. The parsers need only text, so they also work on
 * stored output without the tools. Failures come back as empty strings, empty lists or a cleared
 * flag.
 */
#include "support/fixtures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

namespace zvtest {

namespace fs = std::filesystem;

// Wraps the text in single quotes, where the shell expands nothing. A quote inside has to close
// the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Reads until end of file before pclose, so a child with much output can't block on a full pipe.
// Only standard output is captured; a caller that wants error text adds 2>&1 to cmd. The status is
// -1 when the shell couldn't be started or didn't exit normally, for example when a signal ended
// it.
std::string runCommand(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool haveSleuthkit() {
  // The shell is asked once per process; later calls return the stored answer.
  static const bool have = [] {
    int st = 0;
    runCommand("command -v istat >/dev/null 2>&1 && command -v fls >/dev/null 2>&1", &st);
    return st == 0;
  }();
  return have;
}

namespace {

// Unpacks packed (xz, gz or bz2) to dir/target once per process, reusing an
// unpacked copy newer than the packed file; "" on failure.
std::string unpackOnce(const fs::path& packed, const fs::path& dir, const std::string& target) {
  static std::mutex lock;
  static std::map<std::string, std::string> done;
  // Held during the whole unpacking, so a second thread asking for the same image waits and then
  // finds the finished path in done.
  std::lock_guard<std::mutex> guard(lock);
  const std::string key = packed.string();
  if (auto it = done.find(key); it != done.end()) return it->second;

  const std::string ext = packed.extension().string();
  const char* tool = ext == ".xz" ? "xz -dc " : ext == ".gz" ? "gzip -dc " : ext == ".bz2" ? "bzip2 -dc " : nullptr;
  std::string result;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path image = dir / target;
  // A copy is reused only when it isn't empty and is at least as new as the packed file, so
  // replacing a fixture causes a new unpacking.
  if (tool && fs::exists(packed) && fs::exists(image, ec) && fs::file_size(image, ec) > 0 && !ec &&
      fs::last_write_time(image, ec) >= fs::last_write_time(packed, ec) && !ec) {
    // Unpacked by an earlier run from the same packed file.
    result = image.string();
  } else if (tool && fs::exists(packed)) {
    // Unpack beside the target and rename: test processes running at the same
    // time never see a half-written image. cp --sparse=always keeps the zero
    // stretches of the disk images as holes.
    const fs::path part = dir / (target + "." + std::to_string(getpid()) + ".part");
    // Receives the exit status of cp, the last command of the pipe.
    int st = 0;
    runCommand(std::string(tool) + shellQuote(packed.string()) + " | cp --sparse=always /dev/stdin " +
                   shellQuote(part.string()),
               &st);
    // An empty output counts as a failure: if the unpacking tool is not installed, cp still
    // succeeds on empty input.
    if (st == 0 && fs::file_size(part, ec) > 0 && !ec) {
      fs::rename(part, image, ec);
      if (!ec) result = image.string();
    }
    // After a successful rename there is nothing left under this name; in the other cases this
    // deletes the partial file.
    fs::remove(part, ec);
  }
  // A failure is stored as well, as an empty path, so it isn't tried again in this process.
  done[key] = result;
  return result;
}

}  // namespace

std::string fixtureImage(const std::string& name) {
  return unpackOnce(fs::path(ZV_FIXTURES_DIR) / (name + ".img.xz"), fs::path(ZV_TEST_TMP) / "fixtures", name + ".img");
}

std::string sharedImage(const std::string& relativePath) {
  const fs::path packed = fs::path(ZV_SHARED_IMAGES_DIR) / relativePath;
  // stem() drops only the last suffix, so charlie/charlie.dd.bz2 becomes charlie.dd. The subfolder
  // is dropped too, so file names must be unique across the shared subfolders.
  return unpackOnce(packed, fs::path(ZV_TEST_TMP) / "shared", packed.stem().string());
}

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a missing folder gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(ZV_FIXTURES_DIR, ec)) {
    const std::string f = e.path().filename().string();
    const std::string suffix = ".img.xz";
    // Cuts the 7 characters of the suffix: small.img.xz has 12, which leaves small. A file named
    // just .img.xz is passed over.
    if (f.size() > suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(f.substr(0, f.size() - suffix.size()));
  }
  // Directory iteration has no defined order; sorting keeps the test order stable.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// istat

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Uses the first occurrence of key and reads decimal digits up to the first other character. A
// missing key and a real zero both return 0; found tells them apart.
uint64_t numberAfter(const std::string& s, const std::string& key, bool* found = nullptr) {
  const size_t at = s.find(key);
  if (found) *found = at != std::string::npos;
  if (at == std::string::npos) return 0;
  return std::strtoull(s.c_str() + at + key.size(), nullptr, 10);
}

// "Type: $DATA (128-5)   Name: N/A   Non-Resident, Sparse   size: 1234  init_size: 1234"
// "Type: $DATA (128-4)   Name: s1   Resident   size: 2"
bool parseAttributeLine(const std::string& line, IstatAttribute& a) {
  const size_t open = line.find(" (");
  const size_t dash = line.find('-', open);
  const size_t close = line.find(')', open);
  if (open == std::string::npos || dash == std::string::npos || close == std::string::npos) return false;
  // In the first example open is 11, so the 5 characters from 6 on give $DATA; the number after
  // the bracket is 128 and the one after the dash is 5.
  a.typeName = line.substr(6, open - 6);
  a.type = uint32_t(std::strtoul(line.c_str() + open + 2, nullptr, 10));
  a.id = uint32_t(std::strtoul(line.c_str() + dash + 1, nullptr, 10));
  const size_t nameAt = line.find("   Name: ", close);
  if (nameAt == std::string::npos) return false;
  const size_t nameStart = nameAt + 9;
  // The name may hold blanks: it ends at the residency word, searched from the end.
  size_t resAt = line.rfind("   Non-Resident");
  // A match before nameStart can't be the residency word. The three blanks in the second search
  // keep it from matching inside Non-Resident.
  a.resident = resAt == std::string::npos || resAt < nameStart;
  if (a.resident) resAt = line.rfind("   Resident");
  if (resAt == std::string::npos || resAt < nameStart) return false;
  a.name = line.substr(nameStart, resAt - nameStart);
  // An unnamed attribute is stored with an empty name, which is what find() expects for it.
  if (a.name == "N/A") a.name.clear();
  const size_t sizeAt = line.find("   size: ", resAt);
  // Flags are looked for only between the residency word and the size, so a stream whose name
  // contains Sparse doesn't set the flag.
  const std::string flags = line.substr(resAt, sizeAt == std::string::npos ? std::string::npos : sizeAt - resAt);
  a.compressed = flags.find("Compressed") != std::string::npos;
  a.sparse = flags.find("Sparse") != std::string::npos;
  a.encrypted = flags.find("Encrypted") != std::string::npos;
  // The three blanks in the key keep init_size from being taken for the size.
  if (sizeAt != std::string::npos) a.size = std::strtoull(line.c_str() + sizeAt + 9, nullptr, 10);
  a.initSize = numberAfter(line, "init_size: ");
  return true;
}

// "  Starting address: 4, length: 18  " / "  Starting address: X, length: 256  Sparse"
bool parseRunLine(const std::string& line, IstatRun& r) {
  const std::string key = "  Starting address: ";
  if (!startsWith(line, key)) return false;
  const char* p = line.c_str() + key.size();
  // istat prints X where a run has no cluster address; start then keeps its default of 0.
  if (*p == 'X') {
    r.sparse = line.find("Sparse") != std::string::npos;
    r.filler = line.find("Filler") != std::string::npos;
  } else {
    r.start = std::strtoll(p, nullptr, 10);
  }
  bool found = false;
  r.length = numberAfter(line, "length: ", &found);
  return found;
}

}  // namespace

// Returns the first match, with an empty n for the unnamed attribute. The pointer leads into
// attributes and is valid only while that vector lives unchanged.
const IstatAttribute* IstatInfo::find(uint32_t t, const std::string& n) const {
  for (const auto& a : attributes)
    if (a.type == t && a.name == n) return &a;
  return nullptr;
}

// Walks the output line by line, with the last heading deciding how a line is read. Lines that fit
// nothing in their section are ignored, so text without the expected headings yields an info with
// ok still false.
IstatInfo parseIstat(const std::string& text) {
  IstatInfo info;
  info.text = text;
  enum class Section { none, header, si, fileName, attrList, attributes } section = Section::none;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "MFT Entry Header Values:") {
      section = Section::header;
      continue;
    }
    if (line == "$STANDARD_INFORMATION Attribute Values:") {
      section = Section::si;
      info.hasStandardInformation = true;
      continue;
    }
    if (line == "$FILE_NAME Attribute Values:") {
      section = Section::fileName;
      // Each heading opens a new entry, so names.back() below is valid and fields of several names
      // don't mix.
      info.names.emplace_back();
      continue;
    }
    if (line == "$ATTRIBUTE_LIST Attribute Values:") {
      section = Section::attrList;
      continue;
    }
    if (line == "Attributes: " || line == "Attributes:") {
      section = Section::attributes;
      continue;
    }
    // Has to come after the known headings, which would match it too. It ends the current section,
    // so lines of an attribute not handled here aren't read as part of the previous one.
    if (line.size() > 1 && line[0] == '$' && line.find(" Attribute Values:") != std::string::npos) {
      section = Section::none;  // $OBJECT_ID and others
      continue;
    }
    switch (section) {
      case Section::header:
        if (startsWith(line, "Entry: ")) {
          info.ok = true;
          info.entry = numberAfter(line, "Entry: ");
          info.sequence = uint32_t(numberAfter(line, "Sequence: "));
        } else if (line == "Allocated File" || line == "Allocated Directory" || line == "Not Allocated File" ||
                   line == "Not Allocated Directory") {
          // Not Allocated File doesn't begin with Allocated, so the prefix alone decides.
          info.allocated = startsWith(line, "Allocated");
          info.directory = line.find("Directory") != std::string::npos;
        } else if (startsWith(line, "Links: ")) {
          info.links = uint32_t(numberAfter(line, "Links: "));
        }
        break;
      case Section::fileName:
        if (startsWith(line, "Name: ")) {
          info.names.back().name = line.substr(6);
        } else if (startsWith(line, "Parent MFT Entry: ")) {
          info.names.back().parent = numberAfter(line, "Parent MFT Entry: ");
          info.names.back().parentSequence = uint32_t(numberAfter(line, "Sequence: "));
        }
        break;
      case Section::attrList:
        // "Type: 128-0 \tMFT Entry: 15 \tVCN: 7388"
        if (startsWith(line, "Type: ")) {
          IstatListEntry e;
          char* end = nullptr;
          // For 128-0 the conversion stops at the dash, giving type 128, and the id 0 is read
          // after it.
          e.type = uint32_t(std::strtoul(line.c_str() + 6, &end, 10));
          if (end && *end == '-') e.id = uint32_t(std::strtoul(end + 1, nullptr, 10));
          e.record = numberAfter(line, "MFT Entry: ");
          e.vcn = numberAfter(line, "VCN: ");
          info.attributeList.push_back(e);
        }
        break;
      case Section::attributes:
        if (startsWith(line, "Type: ")) {
          IstatAttribute a;
          if (parseAttributeLine(line, a)) info.attributes.push_back(std::move(a));
        } else if (!info.attributes.empty()) {
          // Run lines follow the line of their attribute, so they belong to the last one stored.
          IstatRun r;
          if (parseRunLine(line, r)) info.attributes.back().runs.push_back(r);
        }
        break;
      default: break;
    }
  }
  return info;
}

IstatInfo runIstat(const std::string& image, uint64_t offsetSectors, uint64_t record) {
  std::string cmd = "istat -r ";
  if (offsetSectors) cmd += "-o " + std::to_string(offsetSectors) + " ";
  // Error output is merged in, so info.text shows the reason when istat fails.
  cmd += shellQuote(image) + " " + std::to_string(record) + " 2>&1";
  int st = 0;
  IstatInfo info = parseIstat(runCommand(cmd, &st));
  // A failing exit status overrides a header that was parsed before the error.
  if (st != 0) info.ok = false;
  return info;
}

// ---------------------------------------------------------------------------
// fls

std::vector<FlsEntry> parseFls(const std::string& text) {
  std::vector<FlsEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // "r/r 64-128-2:\tdir/file", "-/r * 16:\t$OrphanFiles/OrphanFile-16",
    // "r/r * 1150-128-2(realloc):\tname", "V/V 441:\t$OrphanFiles"
    const size_t tab = line.find(":\t");
    // Skips lines without the slash between the two type letters or without the colon and tab that
    // end the address.
    if (line.size() < 5 || line[1] != '/' || tab == std::string::npos) continue;
    FlsEntry e;
    e.nameType = line[0];
    e.metaType = line[2];
    size_t p = 3;
    while (p < tab && line[p] == ' ') ++p;
    if (p < tab && line[p] == '*') {
      e.deleted = true;
      ++p;
      while (p < tab && line[p] == ' ') ++p;
    }
    std::string addr = line.substr(p, tab - p);
    // The mark is cut off and kept as a flag: 1150-128-2(realloc) leaves record 1150, type 128 and
    // id 2.
    if (const size_t r = addr.find("(realloc)"); r != std::string::npos) {
      e.realloc = true;
      addr.erase(r);
    }
    char* end = nullptr;
    e.record = std::strtoull(addr.c_str(), &end, 10);
    // A plain address such as 16 sets only the record; type and id stay unset rather than becoming
    // 0.
    if (end && *end == '-') {
      e.type = uint32_t(std::strtoul(end + 1, &end, 10));
      if (end && *end == '-') e.id = uint32_t(std::strtoul(end + 1, &end, 10));
    }
    // Skips the colon and the tab. Later colons, as in file:stream, stay in the path.
    e.path = line.substr(tab + 2);
    out.push_back(std::move(e));
  }
  return out;
}

// Error output is dropped and the exit status isn't looked at, so a run that prints nothing gives
// an empty list.
std::vector<FlsEntry> runFls(const std::string& image, uint64_t offsetSectors) {
  std::string cmd = "fls -r -p ";
  if (offsetSectors) cmd += "-o " + std::to_string(offsetSectors) + " ";
  cmd += shellQuote(image) + " 2>/dev/null";
  return parseFls(runCommand(cmd));
}

}  // namespace zvtest
