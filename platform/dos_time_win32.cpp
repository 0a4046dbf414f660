// Local MS-DOS date-times on Windows: the system's own conversions, with the
// time-zone bias in force now.
#include "platform/native_win32.h"
#include "platform/platform_detail.h"

namespace jov::platform {

using win32::Handle;
using win32::NativePath;

// Local time to UTC with the bias in force now, the same conversion the
// packer applied the other way, so a date comes back as it went in.
bool File::SetLastWriteDosTime(std::int32_t dosTime) {
  if (!IsOpen() || !DecodeDosTime(dosTime)) return false;
  const auto bits = static_cast<std::uint32_t>(dosTime);
  FILETIME local;
  FILETIME utc;
  if (!::DosDateTimeToFileTime(static_cast<WORD>(bits >> 16), static_cast<WORD>(bits), &local) ||
      !::LocalFileTimeToFileTime(&local, &utc) ||
      !win32::gSystem.SetFileTime(Handle(handle_), nullptr, nullptr, &utc)) {
    error_ = static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

// Opening follows a symbolic link to its target, and without backup semantics
// refuses a directory; the attribute check below catches a file system that
// lets one through anyway. Attribute-only access never conflicts with the
// share mode of another holder. The year is checked here too, as not every
// FileTimeToDosDateTime refuses the years past 2107 that the date field
// cannot hold; a year before 1980 gives the first date the field holds.
namespace {

std::int32_t DosTimeOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  FILETIME lastWrite;
  if (win32::gSystem.GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      win32::gSystem.GetFileTime(handle, nullptr, nullptr, &lastWrite) == 0) {
    return -1;
  }
  FILETIME local;
  SYSTEMTIME fields;
  WORD date = 0;
  WORD time = 0;
  if (!::FileTimeToLocalFileTime(&lastWrite, &local) || !::FileTimeToSystemTime(&local, &fields)) return -1;
  if (fields.wYear < 1980) return kFirstDosTime;
  if (fields.wYear > 2107 || !::FileTimeToDosDateTime(&local, &date, &time)) return -1;
  return static_cast<std::int32_t>((std::uint32_t{date} << 16) | time);
}

}  // namespace

std::int32_t LastWriteDosTime(std::u16string_view path) {
  const auto native = NativePath(path);
  if (!native) return -1;
  const HANDLE handle = win32::gSystem.CreateFileW(native->c_str(), FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const std::int32_t dosTime = DosTimeOfHandle(handle);
  win32::gSystem.CloseHandle(handle);
  return dosTime;
}

std::optional<std::int64_t> UnixTimeOfLocalDosTime(std::int32_t dosTime) {
  if (!DecodeDosTime(dosTime)) return std::nullopt;
  const auto bits = static_cast<std::uint32_t>(dosTime);
  FILETIME local;
  FILETIME utc;
  if (!::DosDateTimeToFileTime(static_cast<WORD>(bits >> 16), static_cast<WORD>(bits), &local) ||
      !::LocalFileTimeToFileTime(&local, &utc)) {
    return std::nullopt;
  }
  // 100-ns steps since 1601; 11,644,473,600 seconds lie between 1601 and 1970.
  const std::uint64_t ticks = (std::uint64_t{utc.dwHighDateTime} << 32) | utc.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
}

std::int32_t File::LastWriteDosTime() {
  if (!Ready()) return -1;
  return DosTimeOfHandle(Handle(handle_));
}

}  // namespace jov::platform
