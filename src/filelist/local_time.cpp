#include "filelist/local_time.h"

#include <time.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>

#include "ntfs/filetime.h"

namespace zv {

namespace {

// Local civil time of a count of seconds since 1970 in one offset from UTC, in
// the proleptic Gregorian calendar (what localtime computes once it has the offset).
void civilFromSeconds(int64_t local, int f[6]) {
  int64_t days = local / 86400, secs = local % 86400;
  if (secs < 0) secs += 86400, --days;
  days += 719468;  // days from 0000-03-01 to 1970-01-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  f[0] = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
  f[1] = int(month);
  f[2] = int(doy - (153 * mp + 2) / 5 + 1);
  f[3] = int(secs / 3600);
  f[4] = int(secs / 60 % 60);
  f[5] = int(secs % 60);
}

bool sameFields(const struct tm& tm, const int f[6]) {
  return tm.tm_year + 1900 == f[0] && tm.tm_mon + 1 == f[1] && tm.tm_mday == f[2] && tm.tm_hour == f[3] &&
         tm.tm_min == f[4] && tm.tm_sec == f[5];
}

// localtime_r takes the C library's time zone lock, which serialises threads
// formatting many times at once. Within one day the offset from UTC is almost
// always constant: it is found with two localtime_r calls at the day's ends (and
// checked against the civil computation, which also catches time zones with leap
// seconds), once per day for the whole process: a table by day that all threads
// share, an entry one atomic word. A day with a change of offset in it is looked
// at by the hour (each thread keeps the hour it saw last), and an hour with a
// change in it asks localtime_r for every time.
struct Span {
  int64_t key = INT64_MIN;  // the hour or the day
  bool constant = false;
  long offset = 0;
};

Span secondsSpan(int64_t start, int64_t length) {
  Span s;
  struct tm a {
  }, b{};
  const time_t first = time_t(start), last = time_t(start + length - 1);
  if (localtime_r(&first, &a) && localtime_r(&last, &b) && a.tm_gmtoff == b.tm_gmtoff) {
    int fa[6], fb[6];
    civilFromSeconds(int64_t(first) + a.tm_gmtoff, fa);
    civilFromSeconds(int64_t(last) + b.tm_gmtoff, fb);
    s.constant = sameFields(a, fa) && sameFields(b, fb);
    s.offset = a.tm_gmtoff;
  }
  return s;
}

Span hourSpan(int64_t hour) {
  Span s = secondsSpan(hour * 3600, 3600);
  s.key = hour;
  return s;
}

// An entry of the shared day table: the day (32 bits), whether its offset is
// constant (1 bit), and the offset plus a day (31 bits); 0 is an empty entry.
constexpr size_t kSharedDays = 65536;  // some 179 years apart
std::atomic<uint64_t> sharedDays[kSharedDays];

std::atomic<uint64_t> zoneGeneration{0};

Span daySpan(int64_t day) {
  std::atomic<uint64_t>& slot = sharedDays[size_t(uint64_t(day) % kSharedDays)];
  const uint64_t tag = uint64_t(uint32_t(int32_t(day))) << 32;
  Span d;
  d.key = day;
  const uint64_t seen = slot.load(std::memory_order_relaxed);
  const bool fits = day >= INT32_MIN && day <= INT32_MAX;
  if (fits && seen != 0 && (seen & ~uint64_t(0xffffffff)) == tag) {
    d.constant = (seen >> 31) & 1;
    d.offset = long(int64_t(seen & 0x7fffffff) - 86400);
    return d;
  }
  const Span s = secondsSpan(day * 86400, 86400);
  d.constant = s.constant && s.offset > -86400 && s.offset < 86400;
  d.offset = s.offset;
  if (fits)
    slot.store(tag | (uint64_t(d.constant) << 31) | uint64_t(d.constant ? d.offset + 86400 : 0),
               std::memory_order_relaxed);
  return d;
}

enum class Local { Seconds, Fields, Failed };

// t in local time: as seconds since 1970 in local time when the offset from UTC
// is known for t's hour, else as fields from localtime_r.
Local localTime(time_t t, int64_t& local, int f[6]) {
  thread_local Span dayCache;
  thread_local Span hourCache;
  thread_local uint64_t generation = 0;
  if (const uint64_t g = zoneGeneration.load(std::memory_order_acquire); g != generation) {
    dayCache = Span{};
    hourCache = Span{};
    generation = g;
  }
  const int64_t day = (int64_t(t) >= 0 ? int64_t(t) : int64_t(t) - 86399) / 86400;
  if (day != dayCache.key) dayCache = daySpan(day);
  const Span& d = dayCache;
  if (d.constant) {
    local = int64_t(t) + d.offset;
    return Local::Seconds;
  }
  const int64_t hour = (int64_t(t) >= 0 ? int64_t(t) : int64_t(t) - 3599) / 3600;
  if (hour != hourCache.key) hourCache = hourSpan(hour);
  if (hourCache.constant) {
    local = int64_t(t) + hourCache.offset;
    return Local::Seconds;
  }
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return Local::Failed;
  f[0] = tm.tm_year + 1900, f[1] = tm.tm_mon + 1, f[2] = tm.tm_mday, f[3] = tm.tm_hour, f[4] = tm.tm_min,
  f[5] = tm.tm_sec;
  return Local::Fields;
}

// "YYYY/MM/DD HH:MM:SS" and a zero; all zeros when the year has not four digits.
template <class Char>
void putFields(const int f[6], Char* buffer) {
  const bool shown = f[0] >= 0 && f[0] <= 9999;
  static const int width[6] = {4, 2, 2, 2, 2, 2};
  static const char after[6] = {'/', '/', ' ', ':', ':', 0};
  size_t n = 0;
  for (int i = 0; i < 6; ++i) {
    int v = shown ? f[i] : 0;
    for (int d = width[i] - 1; d >= 0; --d) {
      buffer[n + size_t(d)] = Char('0' + v % 10);
      v /= 10;
    }
    n += size_t(width[i]);
    buffer[n++] = Char(after[i]);
  }
}

// The text of a local day's midnight: the times of a list fall on a few thousand
// days, and each thread computes a day's date once (a table by day).
struct DayText {
  int64_t day = INT64_MIN;
  bool shown = false;  // the year has four digits
  char text[20];
};

template <class Char>
size_t putFileTime(uint64_t filetime, Char* buffer) {
  const time_t t = time_t(ntfs::filetimeToUnixSeconds(filetime));
  int f[6] = {0, 0, 0, 0, 0, 0};
  int64_t local = 0;
  switch (localTime(t, local, f)) {
    case Local::Seconds: {
      constexpr size_t kDays = 4096;
      thread_local std::unique_ptr<DayText[]> texts(new DayText[kDays]);
      const int64_t day = (local >= 0 ? local : local - 86399) / 86400;
      DayText& d = texts[size_t(uint64_t(day) % kDays)];
      if (d.day != day) {
        d.day = day;
        civilFromSeconds(day * 86400, f);
        d.shown = f[0] >= 0 && f[0] <= 9999;
        putFields(f, d.text);
      }
      // Bytes copied at once (a char buffer might alias the table's, so the loop would go unit by unit).
      if constexpr (sizeof(Char) == 1) std::memcpy(buffer, d.text, sizeof d.text);
      else
        for (int i = 0; i < 20; ++i) buffer[i] = Char(d.text[i]);
      if (d.shown) {
        const int secs = int(local - day * 86400);
        const int v[3] = {secs / 3600, secs / 60 % 60, secs % 60};
        for (int i = 0; i < 3; ++i) {
          buffer[11 + 3 * i] = Char('0' + v[i] / 10);
          buffer[12 + 3 * i] = Char('0' + v[i] % 10);
        }
      }
      break;
    }
    case Local::Fields: putFields(f, buffer); break;
    case Local::Failed: putFields(f, buffer); break;
  }
  return 19;
}

}  // namespace

size_t formatFileTime(uint64_t filetime, char16_t* buffer) { return putFileTime(filetime, buffer); }
size_t formatFileTime(uint64_t filetime, char* buffer) { return putFileTime(filetime, buffer); }

void forgetLocalOffsets() {
  for (std::atomic<uint64_t>& slot : sharedDays) slot.store(0, std::memory_order_relaxed);
  zoneGeneration.fetch_add(1, std::memory_order_release);
}

}  // namespace zv
