// What the shared files of the platform layer need from each system's files,
// and what those share back. Internal to platform/: nothing outside it
// includes this file but the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace jov::platform::detail {

// Shows the message without consulting the hook: MessageBoxW on Windows, one
// line on standard error on POSIX.
void ShowSystemMessage(void* owner, std::u16string_view text, std::u16string_view caption);

// The code a File operation reports when the file is not open: EBADF on
// POSIX, ERROR_INVALID_HANDLE on Windows.
extern const int kErrorBadHandle;
// The code File::Write reports when the system takes no byte of a write
// without naming an error: ENOSPC on POSIX, ERROR_DISK_FULL on Windows.
extern const int kErrorDiskFull;
// The code File::SetLength reports for a negative length: EINVAL on POSIX,
// ERROR_INVALID_PARAMETER on Windows.
extern const int kErrorInvalidArgument;

// The most slices one system read or write is handed (File::ReadAtOnce,
// WriteGatheredOnce): more than any caller uses, few enough for the stack,
// and far below every system's IOV_MAX.
inline constexpr std::size_t kSlicesPerCall = 16;

// How often CreateUnique draws a new name after finding one taken. Each name
// holds 64 fresh random bits, so a second collision already means someone is
// filling the directory on purpose; the bound turns that into a failure
// instead of a loop.
inline constexpr int kUniqueNameAttempts = 64;

// The file system's limit on one name, and how it measures a name: NAME_MAX
// bytes on POSIX, 255 UTF-16 units on Windows (NTFS and the others).
extern const std::size_t kNameLimit;
std::size_t NameLength(std::u16string_view name);

// The calling process's id (getpid; GetCurrentProcessId).
std::uint64_t ProcessId();


// One entry of the system's table of calls (system_calls_posix.h,
// system_calls_win32.h): its name, the system's own function, and how to put
// a function in it (null: the system's own). Each half lists its entries;
// system_calls.cpp looks them up by name for SetSystemCall and its kin.
struct SystemCallEntry {
  std::string_view name;
  SystemCall standard;
  void (*put)(SystemCall call);
};
std::span<const SystemCallEntry> SystemCallEntries();

// A fast-changing system value mixed into the seed once (a clock).
std::uint64_t SystemEntropy();

}  // namespace jov::platform::detail
