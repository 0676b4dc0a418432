/*
 * Turns one volume's entry table into a text dump, one line for each entry that has a name or was
 * filled. writeResult2 picks the file name, opens the file and writes the line that result2Line
 * builds for each index in turn. A failure to create, write or close goes through one helper,
 * which logs it and keeps its message. Those messages sit in one list shared by all dumps behind a
 * mutex, so dumps on several threads can add to it, and takeResult2Failures empties it.
 */
#include "catalogue/result2.h"

#include <fmt/format.h>

#include <cstdio>
#include <iterator>
#include <mutex>
#include <utility>

#include "catalogue/paths.h"
#include "kvlib/debuglog.h"
#include "kvlib/outfile.h"
#include "kvlib/profiler.h"
#include "kvlib/text.h"

namespace zv {

namespace {

constexpr size_t kDumpBuffer = 32768;

// runs must not be null and must end with a kRunEnd element. The number in braces counts the runs,
// so an empty list still leaves "{0}".
void appendRuns(std::string& out, const ClusterRun* runs) {
  size_t n = 0;
  for (; runs[n].lcn != kRunEnd; ++n)
    fmt::format_to(std::back_inserter(out), "{}({})", int32_t(runs[n].lcn), int32_t(runs[n].length));
  fmt::format_to(std::back_inserter(out), "{{{}}}", n);
}

}  // namespace

std::string result2FileName(const LoadOptions& options, int32_t slotIndex) {
  std::string name;
  if (!options.drives.empty() && options.drives[0].size() >= 2 && options.drives[0][1] == ':')
    name.push_back(options.drives[0][0]);
  name += "result2";
  if (slotIndex > 0) name += fmt::format("-{}", slotIndex);
  name += ".txt";
  return name;
}

std::string result2Line(const VolumeInfo& slot, uint32_t index) {
  std::string line;
  if (!slot.entries || index >= slot.entryCount) return line;
  const MftEntry& e = slot.entries[index];
  if (!e.name && e.baseRecord == kUnfilledMark) return line;
  // The iterator appends at the string's current end and keeps no position, so writes through it
  // can be mixed with line += below.
  auto out = std::back_inserter(line);
  fmt::format_to(out, "{:5d}: ", int32_t(index));
  if (!e.name) fmt::format_to(out, "#base={}", e.baseRecord);
  fmt::format_to(out, "{} {} {}\t", kv::toUtf8(e.name), int32_t(e.parentRecord), e.baseRecord);
  line += kv::toUtf8(makeDirectory(e.parentRecord, slot.entryCount, slot.entries));
  line += '\t';
  if (e.runs && !isMoved(e.runs)) {
    line += "c=";
    appendRuns(line, e.runs);
  }
  // Once the paths are built the field holds a directory's path; the lists were
  // cleared by then.
  if (!slot.holdsPaths && e.attrList)
    for (const AttrListRef* r = e.attrList; !isListEnd(*r); ++r)
      fmt::format_to(out, "\t#ref {}({:x} {})", r->recordNumber, unsigned(r->typeCode), kv::toUtf8(r->name));
  if (e.subEntries)
    for (const MftEntry& s : *e.subEntries) {
      line += "\t◎stream: ";
      line += kv::toUtf8(s.name);
      line += ' ';
      if (s.runs && !isMoved(s.runs)) appendRuns(line, s.runs);
    }
  line += '\n';
  return line;
}

namespace {

std::mutex failuresMutex;
std::vector<std::string> failures;

bool failed(const std::string& name, const char* verb, const kv::OsError& error) {
  const std::string text = std::string("cannot ") + verb + " the catalogue dump '" + name + "': " + error.text();
  ZV_DLOG("%s", text);
  std::lock_guard lock(failuresMutex);
  failures.push_back(text);
  return false;
}

}  // namespace

bool writeResult2(const VolumeInfo& slot, const LoadOptions& options) {
  ZV_PROFILE("writeResult2");
  const std::string name = result2FileName(options, slot.slotIndex);
  kv::OsError error;
  FILE* f = kv::openOutputFile(name, "w", &error);
  if (!f) return failed(name, "create", error);
  std::setvbuf(f, nullptr, _IOFBF, kDumpBuffer);
  bool ok = true;
  for (uint32_t i = 0; ok && i < slot.entryCount && slot.entries; ++i) {
    const std::string line = result2Line(slot, i);
    // An empty line stands for an entry that is not dumped, not for an error.
    if (!line.empty() && std::fwrite(line.data(), 1, line.size(), f) != line.size()) {
      kv::noteWriteFailure(f);
      ok = false;
    }
  }
  // The close stands first in the test so that it also runs after a failed write. Buffered bytes
  // may reach the disk only here, so its result counts as a write.
  if (!kv::closeOutputFile(f, &error) || !ok) return failed(name, "write", error);
  return true;
}

std::vector<std::string> takeResult2Failures() {
  std::lock_guard lock(failuresMutex);
  return std::exchange(failures, {});
}

}  // namespace zv
