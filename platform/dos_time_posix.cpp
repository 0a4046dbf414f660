// Local MS-DOS date-times on POSIX: mktime and localtime_r, under the lock
// that orders every use of the C library's time-zone state.
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform/native_posix.h"
#include "platform/platform_detail.h"

namespace jov::platform {

// mktime picks the daylight saving time that was in force on that date.
std::optional<std::int64_t> UnixTimeOfLocalDosTime(std::int32_t dosTime) {
  const auto fields = DecodeDosTime(dosTime);
  if (!fields) return std::nullopt;
  struct tm local {};
  local.tm_year = fields->year - 1900;
  local.tm_mon = fields->month - 1;
  local.tm_mday = fields->day;
  local.tm_hour = fields->hour;
  local.tm_min = fields->minute;
  local.tm_sec = fields->second;
  local.tm_isdst = -1;
  const std::lock_guard<std::mutex> zone(posix::TimeZoneLock());
  const time_t when = ::mktime(&local);
  if (when == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(when);
}

bool File::SetLastWriteDosTime(std::int32_t dosTime) {
  const std::optional<std::int64_t> unixTime = UnixTimeOfLocalDosTime(dosTime);
  if (!IsOpen() || !unixTime) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*unixTime), 0}};
  if (posix::gSystem.futimens(posix::Descriptor(handle_), times) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

namespace {

std::int32_t DosTimeOf(const std::optional<struct stat>& info) {
  if (!info || S_ISDIR(info->st_mode)) return -1;
  const time_t when = info->st_mtime;
  struct tm local {};
  {
    const std::lock_guard<std::mutex> zone(posix::TimeZoneLock());
    if (::localtime_r(&when, &local) == nullptr) return -1;
  }
  const int year = local.tm_year + 1900;
  if (year < 1980) return kFirstDosTime;
  if (year > 2107) return -1;
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  // A leap second (tm_sec 60) still fits the 5-bit two-second field.
  const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  // Dates from 2044 on set the top bit; the value is never -1, whose date
  // field would name month 15.
  return static_cast<std::int32_t>((date << 16) | time);
}

}  // namespace

std::int32_t LastWriteDosTime(std::u16string_view path) { return DosTimeOf(posix::Stat(path)); }

std::int32_t File::LastWriteDosTime() {
  if (!Ready()) return -1;
  return DosTimeOf(posix::StatusOf(posix::Descriptor(handle_), error_));
}

}  // namespace jov::platform
