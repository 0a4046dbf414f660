// Reading an archive's head and header text. An open archive is only a path
// and two counters: the file is opened for the length of each call.
#include "plugin/archive_reader.h"

#include <cstring>
#include <ctime>

#include "blockstream/block_stream.h"
#include "plugin/archive_format.h"
#include "plugin/header_text.h"
#include "plugin/result_codes.h"

namespace jov {

namespace {

std::uint32_t ReadUpTo(platform::File& file, char* into, std::uint32_t count) {
  std::uint32_t got = 0;
  while (got < count) {
    const std::int64_t n = file.Read(into + got, count - got);
    if (n <= 0) break;
    got += static_cast<std::uint32_t>(n);
  }
  return got;
}

}  // namespace

Recognition Recognise(const platform::WString& path) {
  platform::File file = platform::File::Open(path, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!file.IsOpen()) {
    if (file.Error() == platform::kErrorNotRegularFile) return Recognition::kNotAFile;
    // Whether it is an archive cannot be told; saying it is none would send
    // the user looking in the wrong place.
    return platform::IsExistingFile(path) ? Recognition::kUnreadable : Recognition::kOther;
  }
  char magic[sizeof kMagic] = {};
  return ReadUpTo(file, magic, sizeof magic) == sizeof magic && std::memcmp(magic, kMagic, sizeof magic) == 0
             ? Recognition::kArchive
             : Recognition::kOther;
}

int NextEntry(ArchiveState& s) {
  if (s.nextpos > 0) {
    s.pos = 0;
    s.nextpos = 0;
    return E_END_ARCHIVE;
  }
  s.pos = s.nextpos;
  platform::File file = platform::File::Open(s.curfn, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!file.IsOpen()) return E_EOPEN;
  char head[kHeadBytes] = {};
  ReadUpTo(file, head, kHeadBytes);
  s.headerlen = static_cast<std::int16_t>(static_cast<std::uint8_t>(head[8]) |
                                          (static_cast<std::uint8_t>(head[9]) << 8));
  // A negative length (a damaged head) reads as an empty text; what is
  // missing from a truncated text stays spaces.
  const std::uint32_t textBytes = s.headerlen > 0 ? static_cast<std::uint32_t>(s.headerlen) : 0;
  s.recdata.assign(textBytes + 1, ' ');
  ReadUpTo(file, s.recdata.data(), textBytes);
  file.Close();
  ParseHeaderText(s);
  s.nextpos = s.pos + 1;
  return E_SUCCESS;
}

namespace {

constexpr std::int32_t kArchiveAttribute = 32;
constexpr std::int32_t kRegularFileMode = 0100000;

}  // namespace

EntrySizes ReadEntrySizes(const ArchiveState& s) {
  EntrySizes sizes;
  sizes.unpacked = static_cast<std::uint32_t>(s.size);
  platform::File file = platform::File::Open(s.curfn, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  const std::int64_t archiveBytes = file.IsOpen() ? file.Length() : -1;
  const std::int64_t payloadStart = std::int64_t{s.headerlen} + kHeadBytes;
  if (s.headerlen < 0 || archiveBytes < payloadStart) return sizes;
  sizes.packed = static_cast<std::uint64_t>(archiveBytes - payloadStart);
  // Each frame costs at least its length word and covers at most one block.
  if (sizes.packed / kFrameLengthBytes * std::uint64_t{kBlockSize} < (std::uint64_t{1} << 32)) return sizes;

  std::uint64_t frames = 0;
  for (std::int64_t at = payloadStart; at < archiveBytes; ++frames) {
    std::uint8_t word[kFrameLengthBytes];
    if (archiveBytes - at < kFrameLengthBytes || !file.Seek(at) || file.Read(word, kFrameLengthBytes) != kFrameLengthBytes) {
      return sizes;
    }
    const std::uint32_t length = word[0] | word[1] << 8 | word[2] << 16 | std::uint32_t{word[3]} << 24;
    at += kFrameLengthBytes + std::int64_t{length};
    if (at > archiveBytes) return sizes;
  }
  if (frames == 0) return sizes;
  const std::uint64_t lowest = (frames - 1) * std::uint64_t{kBlockSize} + 1;
  const std::uint64_t candidate = lowest + static_cast<std::uint32_t>(static_cast<std::uint32_t>(s.size) -
                                                                     static_cast<std::uint32_t>(lowest));
  if (candidate <= frames * std::uint64_t{kBlockSize}) sizes.unpacked = candidate;
  return sizes;
}

std::int32_t EntryAttributes(const ArchiveState& s) {
  const std::int32_t bits = platform::PermissionBits(s.curfn);
  return bits < 0 ? kArchiveAttribute : kRegularFileMode | bits;
}

namespace {

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::int64_t UnixTimeOfDosTime(std::uint32_t dosTime) {
  const int year = 1980 + static_cast<int>(dosTime >> 25);
  const int month = static_cast<int>((dosTime >> 21) & 15);
  const int day = static_cast<int>((dosTime >> 16) & 31);
  const int hour = static_cast<int>((dosTime >> 11) & 31);
  const int minute = static_cast<int>((dosTime >> 5) & 63);
  const int second = static_cast<int>(dosTime & 31) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return 0;
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;  // whether summer time was in force on that day is the zone's rule to tell
  const std::time_t when = std::mktime(&fields);
  return when == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(when);
}

std::int32_t EntryTime(const ArchiveState& s) {
#if defined(_WIN32)
  return s.date;
#else
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(UnixTimeOfDosTime(static_cast<std::uint32_t>(s.date))));
#endif
}

}  // namespace jov
