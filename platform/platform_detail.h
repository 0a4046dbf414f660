// What the shared files of the platform layer need from each system's files,
// and what those share back. Internal to platform/: nothing outside it
// includes this file but the platform tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// How often CreateUnique draws a new name after finding one taken. Each name
// holds 64 fresh random bits, so a second collision already means someone is
// filling the directory on purpose; the bound turns that into a failure
// instead of a loop.
inline constexpr int kUniqueNameAttempts = 64;

// The varying part of a unique file name, "<processId>-<counter>-<16 hex
// digits>": the process id keeps processes apart, a process-wide counter this
// process's own calls, and the random part keeps anyone from predicting the
// name (the exclusive create keeps it safe regardless).
std::string UniqueNamePart(std::uint64_t processId);
// The longest start of prefix, cut at a character boundary (never between
// the two halves of a surrogate pair), for which the name start + rest
// measures at most limit: a unique name keeps its unique part whole and gives
// up the part taken from the final name when the file system's limit on one
// name would otherwise refuse it.
std::u16string FitNamePrefix(std::u16string_view prefix, std::u16string_view rest, std::size_t limit,
                             std::size_t (*measure)(std::u16string_view name));

#if !defined(_WIN32)
// The system call RenameNoReplace tries first: renameat2 with
// RENAME_NOREPLACE, 0 or -1 with errno set. Kept in one place so that a test
// can stand in one that refuses the flag, as an old kernel or a file system
// without it does, and so run the link-and-unlink way on any machine.
using RenameCall = int (*)(const char* from, const char* to);
extern RenameCall gRenameNoReplaceCall;
#endif

// A fast-changing system value mixed into the seed once (a clock).
std::uint64_t SystemEntropy();

}  // namespace jov::platform::detail
