// Parallel loads of the fixture volumes through the real pipeline, with a stop in
// the middle of each phase (reading, post-processing, waiting for the disk) and a
// read error in the middle of one volume's $MFT. The stop must end the load within
// a second and leave nothing behind; the read error costs only the record it hits.
// Built to run under ThreadSanitizer as well (build-tsan, -DZV_TSAN=ON).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "catalogue/paths.h"
#include "app/failure_boxes.h"
#include "catalogue/load_options.h"
#include "drives/volume_info.h"
#include "kvlib/debuglog.h"
#include "kvlib/msgbox.h"
#include "loading/load_controller.h"
#include "loading/progress.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "volume/process_volume.h"
#include "volume/volume_access.h"

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Volumes of different disks load at once, as the phases below expect.
LoadOptions parallelOptions() {
  LoadOptions o;
  o.parallelLoad = true;
  o.sinks.errors = &messageBoxErrors();
  return o;
}

// What the tests make a volume's reads do once the volume is open: take `delay`
// each (a slow disk), and fail where they cover `failAt`.
struct ReadPlan {
  std::chrono::milliseconds delay{0};
  uint64_t failAt = ~uint64_t(0);
};

struct VolumeWatch {
  std::atomic<bool> armed{false};
  std::atomic<int> reads{0};
  std::atomic<bool> started{false};  // processVolume was called
  std::atomic<bool> inPost{false};   // modifyMFT was entered
};

class PlannedSource final : public ByteSource {
 public:
  PlannedSource(std::unique_ptr<ByteSource> base, ReadPlan plan, VolumeWatch& watch)
      : base_(std::move(base)), plan_(plan), watch_(watch) {}
  bool readAt(uint64_t offset, void* buffer, size_t len, kv::OsError& error) const override {
    if (watch_.armed.load()) {
      watch_.reads.fetch_add(1);
      if (plan_.delay.count()) std::this_thread::sleep_for(plan_.delay);
      if (plan_.failAt >= offset && plan_.failAt - offset < len) {
        error = kv::OsError{EIO, "injected read error"};
        return false;
      }
    }
    return base_->readAt(offset, buffer, len, error);
  }
  uint64_t size() const override { return base_->size(); }

 private:
  std::unique_ptr<ByteSource> base_;
  ReadPlan plan_;
  VolumeWatch& watch_;
};

// Records of a slot that have a name.
std::set<uint32_t> namedRecords(const VolumeInfo& slot) {
  std::set<uint32_t> out;
  for (uint32_t i = 0; i < slot.entryCount && slot.entries; ++i)
    if (slot.entries[i].name) out.insert(i);
  return out;
}

bool catalogueEmpty() {
  for (int i = 0; i < kVolumeSlots; ++i)
    if (volumeSlots()[i].inUse() || volumeSlots()[i].entries) return false;
  return true;
}

// Byte offset of record n of a volume whose $MFT starts contiguously; 0 when the
// record does not lie there.
uint64_t recordOffset(const std::string& image, uint32_t n) {
  kv::OsError error;
  auto v = openVolume(image, error);
  NtfsVolumeData d{};
  if (!v || !v->getVolumeData(d, error)) return 0;
  const uint64_t at = uint64_t(d.MftStartLcn) * d.BytesPerCluster + uint64_t(n) * d.BytesPerFileRecordSegment;
  uint32_t header[12] = {};
  if (!v->readSectors(at, header, sizeof header)) return 0;
  return header[0] == 0x454C4946 && header[11] == n ? at : 0;  // "FILE", and the record's own number
}

class StopPhases : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"basic", "attrlist", "fragmented-mft", "rec4k"}) {
      const std::string img = zvtest::fixtureImage(name);
      if (img.empty()) GTEST_SKIP() << "fixture " << name << " missing";
      images_[name] = img;
    }
    for (auto& [name, path] : images_) watch_[path];  // no insertion once workers run
    initVolumeSlots();
    kv::setMessageBoxPresenter([this](const std::string&, const std::string& text) {
      std::lock_guard lock(mutex_);
      boxes_.push_back(text);
      return 1;
    });
    log_ = std::make_unique<zvtest::LogCapture>();
  }
  void TearDown() override {
    log_.reset();
    kv::setMessageBoxPresenter({});
    freeMFT(volumeSlots());
    clearProgressQueue();
  }

  // Hooks that read each drive through the real steps, with the read plan of its
  // name, on the disk `disks` gives it (its own disk when missing).
  LoadHooks hooks(std::map<std::string, ReadPlan> plans, std::map<std::string, int64_t> disks = {}) {
    LoadHooks h;
    h.diskPoll = 5ms;
    h.stopTimeout = 5s;
    h.diskOf = [this, disks](const std::string& drive) {
      auto it = disks.find(drive);
      return it != disks.end() ? it->second : int64_t(100 + std::distance(images_.begin(), findImage(drive)));
    };
    h.processVolume = [this, plans](VolumeInfo& slot, const LoadOptions& options) {
      VolumeWatch& w = watch(slot.volumeName);
      w.started = true;
      kv::OsError error;
      std::unique_ptr<ByteSource> file = openFileSource(slot.devicePath, error);
      if (!file) return false;
      auto it = plans.find(slot.volumeName);
      auto source = std::make_shared<PlannedSource>(std::move(file), it == plans.end() ? ReadPlan{} : it->second, w);
      std::unique_ptr<Volume> volume = openVolumeOn(source, error);
      if (!volume) return false;
      w.armed = true;
      return ProcessVolumeOn(slot, std::move(volume), options);
    };
    h.modifyMFT = [this](VolumeInfo& slot, const LoadOptions& options) {
      VolumeWatch& w = watch(slot.volumeName);
      w.inPost = true;
      if (postWaitsForStop_) {
        // A long post-processing: it is still running when the stop comes.
        const auto until = Clock::now() + 3s;
        while (!stopRequested.load() && Clock::now() < until) std::this_thread::sleep_for(1ms);
      }
      modifyMFT(slot, options);
    };
    return h;
  }

  VolumeWatch& watch(const std::string& drive) {
    auto it = watch_.find(drive);
    return it != watch_.end() ? it->second : spare_;
  }

  std::map<std::string, std::string>::iterator findImage(const std::string& drive) {
    for (auto it = images_.begin(); it != images_.end(); ++it)
      if (it->second == drive) return it;
    return images_.end();
  }

  // A load of every fixture, stopped on the first tick at which `when` holds.
  // Returns the outcome and the time from the stop to the end of the load.
  std::pair<LoadOutcome, Clock::duration> loadAndStop(const LoadHooks& h, std::function<bool()> when,
                                                      std::vector<std::string> drives = {}) {
    if (drives.empty())
      for (auto& [name, path] : images_) drives.push_back(path);
    LoadUi ui;
    ui.period = 5ms;
    Clock::time_point stopAt{};
    ui.tick = [&] {
      (void)drainProgress();
      if (stopAt == Clock::time_point{} && when && when()) stopAt = Clock::now();
      return stopAt != Clock::time_point{};
    };
    const LoadOutcome out = readMFTAll(volumeSlots(), drives, parallelOptions(), ui, h);
    const Clock::duration took = stopAt == Clock::time_point{} ? Clock::duration{} : Clock::now() - stopAt;
    return {out, took};
  }

  void expectStoppedCleanly(const LoadOutcome& out, Clock::duration took) {
    EXPECT_TRUE(out.stopped);
    EXPECT_FALSE(out.loaded);
    EXPECT_EQ(out.abandoned, 0);
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(catalogueEmpty());
    EXPECT_EQ(loadWorkersAlive(), 0);
  }

  bool logHas(const std::string& text) { return log_->contains(text); }

  std::map<std::string, std::string> images_;
  std::map<std::string, VolumeWatch> watch_;
  VolumeWatch spare_;
  bool postWaitsForStop_ = false;
  std::mutex mutex_;
  std::vector<std::string> boxes_;
  std::unique_ptr<zvtest::LogCapture> log_;
};

TEST_F(StopPhases, ReadErrorMidVolumeCostsOnlyThatRecord) {
  const std::string basic = images_["basic"];
  std::set<uint32_t> whole;
  {
    const LoadOutcome out = loadAndStop(hooks({}), nullptr, {basic}).first;
    ASSERT_TRUE(out.loaded);
    whole = namedRecords(volumeSlots()[0]);
    freeMFT(volumeSlots());
  }
  const uint32_t hit = 200;
  ASSERT_TRUE(whole.count(hit));
  ReadPlan bad;
  bad.failAt = recordOffset(basic, hit);
  ASSERT_GT(bad.failAt, 0u);
  bad.failAt += 100;

  // All four volumes at once, one with the bad sector.
  const auto [out, took] = loadAndStop(hooks({{basic, bad}}), nullptr);
  EXPECT_TRUE(out.loaded);
  EXPECT_EQ(out.volumes, 4);
  const VolumeInfo* slot = nullptr;
  for (int i = 0; i < kVolumeSlots; ++i)
    if (volumeSlots()[i].volumeName == basic) slot = &volumeSlots()[i];
  ASSERT_NE(slot, nullptr);
  std::set<uint32_t> missing;
  for (uint32_t r : whole)
    if (!namedRecords(*slot).count(r)) missing.insert(r);
  EXPECT_EQ(missing, std::set<uint32_t>{hit});
  EXPECT_TRUE(logHas(std::to_string(hit) + ": get mft error, record skipped"));
  for (int i = 0; i < kVolumeSlots; ++i) {
    if (volumeSlots()[i].inUse() && volumeSlots()[i].volumeName != basic) {
      EXPECT_GT(namedRecords(volumeSlots()[i]).size(), 10u);
    }
  }
}

TEST_F(StopPhases, StopWhileReading) {
  // fragmented-mft reads its 563 runs slowly; the others finish meanwhile, one
  // of them over a bad sector.
  ReadPlan slow;
  slow.delay = 10ms;
  ReadPlan bad;
  bad.failAt = recordOffset(images_["basic"], 200);
  const std::string frag = images_["fragmented-mft"];
  const auto [out, took] = loadAndStop(hooks({{frag, slow}, {images_["basic"], bad}}),
                                       [&] { return watch_[frag].reads.load() >= 20; });
  expectStoppedCleanly(out, took);
  EXPECT_FALSE(watch_[frag].inPost.load());
}

TEST_F(StopPhases, StopWhilePostProcessing) {
  postWaitsForStop_ = true;
  ReadPlan slow;
  slow.delay = 10ms;
  const std::string frag = images_["fragmented-mft"], basic = images_["basic"];
  // basic reaches its post-processing while fragmented-mft still reads.
  const auto [out, took] = loadAndStop(hooks({{frag, slow}}),
                                       [&] { return watch_[basic].inPost.load() && watch_[frag].reads.load() > 0; });
  expectStoppedCleanly(out, took);
}

TEST_F(StopPhases, StopWhileWaitingForTheDisk) {
  // fragmented-mft and rec4k share a disk: rec4k waits while the other reads.
  ReadPlan slow;
  slow.delay = 10ms;
  const std::string frag = images_["fragmented-mft"], rec4k = images_["rec4k"];
  std::map<std::string, int64_t> disks = {{frag, 7}, {rec4k, 7}};
  // The slot order decides who waits: the images are loaded in name order, so
  // fragmented-mft comes before rec4k.
  const auto [out, took] = loadAndStop(hooks({{frag, slow}}, disks), [&] { return watch_[frag].reads.load() >= 10; });
  expectStoppedCleanly(out, took);
  EXPECT_FALSE(watch_[rec4k].started.load());
}

}  // namespace
}  // namespace zv
