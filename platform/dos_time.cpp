// MS-DOS date-times, as the header text stores DATE, read field by field.
// The conversions that need the system's time zone are in dos_time_posix.cpp
// and dos_time_win32.cpp.
#include "platform/platform.h"

namespace jov::platform {

std::optional<DosFields> DecodeDosTime(std::int32_t dosTime) {
  const auto bits = static_cast<std::uint32_t>(dosTime);
  const auto date = bits >> 16;
  const DosFields f{1980 + static_cast<int>(date >> 9), static_cast<int>((date >> 5) & 15), static_cast<int>(date & 31),
                    static_cast<int>((bits >> 11) & 31), static_cast<int>((bits >> 5) & 63),
                    static_cast<int>(bits & 31) * 2};
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.month < 1 || f.month > 12 || f.hour > 23 || f.minute > 59 || f.second > 58) return std::nullopt;
  const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
  const int days = kDays[f.month - 1] + (f.month == 2 && leap ? 1 : 0);
  if (f.day < 1 || f.day > days) return std::nullopt;
  return f;
}

}  // namespace jov::platform
