// The table of system calls (system_calls_win32.h) with the system's own
// functions in it, and the test-only way to change an entry.
#include "platform/system_calls_win32.h"

#include "platform/platform.h"
#include "platform/platform_detail.h"

namespace jov::platform {

namespace win32 {

// In table order: designated initializers refuse any other.
const SystemCalls kSystemDefaults = {
    .CreateFileW = &::CreateFileW,
    .CloseHandle = &::CloseHandle,
    .ReadFile = &::ReadFile,
    .WriteFile = &::WriteFile,
    .FlushFileBuffers = &::FlushFileBuffers,
    .SetFilePointerEx = &::SetFilePointerEx,
    .SetEndOfFile = &::SetEndOfFile,
    .GetFileSizeEx = &::GetFileSizeEx,
    .GetFileType = &::GetFileType,
    .GetFileInformationByHandle = &::GetFileInformationByHandle,
    .GetFileInformationByHandleEx = &::GetFileInformationByHandleEx,
    .SetFileInformationByHandle = &::SetFileInformationByHandle,
    .GetFileTime = &::GetFileTime,
    .SetFileTime = &::SetFileTime,
    .DeleteFileW = &::DeleteFileW,
    .MoveFileExW = &::MoveFileExW,
    .GetFileAttributesW = &::GetFileAttributesW,
    .SetFileAttributesW = &::SetFileAttributesW,
    .RemoveDirectoryW = &::RemoveDirectoryW,
    .GetTempPathW = &::GetTempPathW,
    .GetFullPathNameW = &::GetFullPathNameW,
};

// A copy rather than a reference, so a changed entry leaves the defaults intact for a later reset.
// It stays below kSystemDefaults because objects in one file are initialized in order of
// definition.
SystemCalls gSystem = kSystemDefaults;

}  // namespace win32

namespace {

#define JOV_SYSTEM_CALL_ENTRY(callName, result, parameters, arguments)                                   \
  detail::SystemCallEntry{#callName, reinterpret_cast<SystemCall>(win32::kSystemDefaults.callName),          \
                          [](SystemCall call) {                                                            \
                            win32::gSystem.callName =                                                       \
                                call != nullptr ? reinterpret_cast<decltype(win32::gSystem.callName)>(call) \
                                                : win32::kSystemDefaults.callName;                          \
                          }},
// A call added to the header's list gets its entry here by itself, but kSystemDefaults is written
// by hand: a call left out there would have a null pointer.
const detail::SystemCallEntry kEntries[] = {JOV_WIN32_SYSTEM_CALLS(JOV_SYSTEM_CALL_ENTRY)};
#undef JOV_SYSTEM_CALL_ENTRY

}  // namespace

// The span views the static array without copying it; its entries are const, yet their setters
// still change gSystem.
std::span<const detail::SystemCallEntry> detail::SystemCallEntries() { return kEntries; }

}  // namespace jov::platform
