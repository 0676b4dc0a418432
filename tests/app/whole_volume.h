// Loads whole volumes through the load controller, as zorvik --list does, for the
// tests that look at the finished catalogue: the debug log and the message boxes
// of the load are captured.
#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/failure_boxes.h"
#include "catalogue/load_options.h"
#include "catalogue/store.h"
#include "kvlib/msgbox.h"
#include "kvlib/text.h"
#include "loading/load_controller.h"
#include "loading/progress.h"
#include "support/log_capture.h"

namespace zvtest {

class LoadedVolume {
 public:
  // Loads one drive string ("image", "image@1") into slot 0; with readDeleted, the
  // records not in use too (--deleted).
  explicit LoadedVolume(const std::string& drive, bool readDeleted = false) {
    zv::initVolumeSlots();
    LogCapture capture;
    kv::setMessageBoxPresenter([this](const std::string&, const std::string& text) {
      std::lock_guard lock(m_);
      boxes_.push_back(text);
      return 1;
    });
    zv::LoadUi ui;
    ui.period = std::chrono::milliseconds(5);
    ui.tick = [] {
      (void)zv::drainProgress();
      return false;
    };
    zv::LoadOptions options;
    options.readDeleted = readDeleted;
    options.sinks.errors = &zv::messageBoxErrors();
    outcome_ = zv::readMFTAll(zv::volumeSlots(), {drive}, options, ui);
    kv::setMessageBoxPresenter({});
    log_ = capture.lines();
    zv::clearProgressQueue();
  }
  ~LoadedVolume() { zv::freeMFT(zv::volumeSlots()); }
  LoadedVolume(const LoadedVolume&) = delete;
  LoadedVolume& operator=(const LoadedVolume&) = delete;

  bool loaded() const { return outcome_.loaded && slot().entries; }
  const zv::VolumeInfo& slot() const { return zv::volumeSlots()[0]; }
  const std::vector<std::string>& log() const { return log_; }
  const std::vector<std::string>& boxes() const { return boxes_; }

  // The first debug-log line that contains text, or "" when none does.
  std::string logLine(std::string_view text) const {
    for (const std::string& l : log_)
      if (l.find(text) != std::string::npos) return l;
    return {};
  }
  // A log line without its "[ro3:123] " tag.
  static std::string untagged(const std::string& line) {
    const size_t end = line.find("] ");
    return line.rfind('[', 0) == 0 && end != std::string::npos ? line.substr(end + 2) : line;
  }
  std::string why() const {
    std::string s;
    for (const std::string& b : boxes_) s += "box: " + b + "\n";
    return s;
  }

  // The full path of a named entry: a directory's own path, a file's directory
  // path and its name; the root's own entry is the root text. "" for a nameless
  // entry; "?" stands for a directory without a path.
  std::string pathOf(uint32_t index) const {
    const zv::MftEntry& e = slot().entries[index];
    if (e.name && (e.flags & zv::ENTRY_DIRECTORY) && e.dirPath) return kv::toUtf8(e.dirPath);
    return pathUnder(e.parentRecord, index);
  }
  // The path of name `index`'s name under directory `parent` (hard links).
  std::string pathUnder(uint32_t parent, uint32_t index, const char16_t* name = nullptr) const {
    const zv::VolumeInfo& s = slot();
    if (index == zv::kRootRecord && !name) return s.entries[index].dirPath ? kv::toUtf8(s.entries[index].dirPath) : "?";
    if (!name) name = s.entries[index].name;
    if (!name) return {};
    std::string dir = parent < s.entryCount && s.entries[parent].dirPath ? kv::toUtf8(s.entries[parent].dirPath) : "?";
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    return dir + kv::toUtf8(name);
  }

  // The entry whose path is `path`, or -1.
  int64_t find(const std::string& path) const {
    for (uint32_t i = 0; i < slot().entryCount; ++i)
      if (slot().entries[i].name && pathOf(i) == path) return i;
    return -1;
  }

 private:
  std::mutex m_;
  std::vector<std::string> log_, boxes_;
  zv::LoadOutcome outcome_;
};

}  // namespace zvtest
