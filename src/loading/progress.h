// The progress queue: the only channel from the loading workers to the user
// interface. Workers post a status text or a progress value (0 to 10000, hundredths
// of a percent) per volume slot; the loading view drains the queue on its timer.
//
// The reading pipeline and the catalogue completion report through the load's
// progress sink; queueProgressSink() is the sink that posts here.
//
// Coalescing: per slot the queue holds at most the newest text and the newest
// value, however fast the producers post, so a drain costs O(volumes).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/load_report.h"
#include "kvlib/format.h"

namespace zv {

// Reading moves a slot's value from 0 to 9000, post-processing from 9000 to 10000.
inline constexpr int32_t kProgressMax = 10000;
inline constexpr int32_t kProgressReadEnd = 9000;

// How a worker ended, on the record that says it has ended.
enum class ProgressEnd : uint8_t {
  None,        // the worker still runs
  Done,        // the volume was read
  Incomplete,  // read, but `unread` records could not be read
  Failed,      // the volume failed (its message was shown) or no worker started
};

struct ProgressRecord {
  int32_t slot = 0;
  std::optional<std::string> text;      // UTF-8; an empty text means the worker has ended
  int32_t value = -1;                   // -1: the record carries a text, not a value
  ProgressEnd end = ProgressEnd::None;  // with the empty text: how the worker ended
  uint32_t unread = 0;                  // Incomplete: records that could not be read
};

// The progress lock: one process-wide recursive lock, a static object valid for the
// whole run. progressLockLeave without a matching enter on the same thread does
// nothing.
void progressLockEnter();
void progressLockLeave();

// Formats with the positional formatter (types: one letter per argument, null for
// none) and queues the text for slot, replacing an older text of that slot.
// Callable from any thread.
void progressMessage(int32_t slot, std::string_view format, const char* types,
                     std::initializer_list<kv::FormatArg> args);
// The same without arguments ("%%" still gives "%").
void progressMessage(int32_t slot, std::string_view format);
// Queues the end of slot's worker (an empty text with how it ended), replacing an
// older text of that slot. progressMessage(slot, "") is the same as Done.
void progressEnded(int32_t slot, ProgressEnd end, uint32_t unread = 0);

// Queues value / denominator * (max - base) + base, truncated toward zero, for slot,
// replacing an older value of that slot. Nothing when denominator is 0 or base
// equals max. Reading passes (done, 0, 9000, total), post-processing
// (percent, 9000, 10000, 100). Callable from any thread.
void drawProgress(int32_t slot, uint32_t value, int32_t base, int32_t max, uint32_t denominator);

// Takes every queued record, in arrival order, and leaves the queue empty. The
// consumer (the loading dialog or the headless progress line) calls it on its tick.
std::vector<ProgressRecord> drainProgress();
// True when nothing waits (a cheap check before a drain).
bool progressQueueEmpty();
// Drops every queued record (teardown).
void clearProgressQueue();

// The texts of a load's progress, in the user's language: the entry point sets them
// from the program's message table at start-up. loadMFT takes the percent, the
// records done and the record count ("ddd").
struct LoadTexts {
  std::string loadMFT;                // reading
  std::string analyzeMFT;             // completion
  std::string endMFT;                 // a worker has ended
  std::string failedMFT;              // a worker's volume failed
  std::string unreadMFT;              // after endMFT when records could not be read; takes their count ("s")
  std::string waitAuthenticationMFT;  // while the device's opener waits for the user's password
};
LoadTexts& loadTexts();

// The progress sink that posts to the queue: reading moves a slot's value from 0
// to kProgressReadEnd with a loadMFT text, completion from there to kProgressMax.
ProgressSink& queueProgressSink();

}  // namespace zv
