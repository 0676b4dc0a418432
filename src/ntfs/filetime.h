// FILETIME, the time stamps of NTFS: 100 ns units since 1601-01-01 UTC.
#pragma once
#include <cstdint>
#include <ctime>

namespace zv::ntfs {

// 11644473600 s lie between 1601-01-01 and 1970-01-01.
inline constexpr int64_t kFiletimeEpochSeconds = 11644473600LL;
inline constexpr uint64_t kFiletimeUnitsPerSecond = 10000000ULL;

// Whole seconds since 1970-01-01 UTC.
inline int64_t filetimeToUnixSeconds(uint64_t filetime) {
  return int64_t(filetime / kFiletimeUnitsPerSecond) - kFiletimeEpochSeconds;
}

// The FILETIME in the local time zone; false when the C library cannot convert it.
inline bool filetimeToLocal(uint64_t filetime, std::tm& out) {
  const time_t t = time_t(filetimeToUnixSeconds(filetime));
  return localtime_r(&t, &out) != nullptr;
}

}  // namespace zv::ntfs
