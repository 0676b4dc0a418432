// FILETIMEs as the list shows them, in local time, fast enough for a million
// rows on many threads: the offsets from UTC are kept per day for the whole
// process, so localtime_r (and the C library's time zone lock) is asked once a day
// of the list, not once a row.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zv {

// FILETIME in local time as "YYYY/MM/DD HH:MM:SS" (19 units and a zero) into
// buffer (room for 20); "0000/00/00 00:00:00" when the time cannot be shown.
size_t formatFileTime(uint64_t filetime, char16_t* buffer);
// The same text in ASCII.
size_t formatFileTime(uint64_t filetime, char* buffer);
// The offsets from UTC that formatFileTime keeps per day, for all threads, are
// forgotten: for a process that changes its time zone (TZ and tzset) while it runs.
void forgetLocalOffsets();

}  // namespace zv
