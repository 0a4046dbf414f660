// The Win32 calls this layer makes for files and folders, in one table of
// function pointers. Every such call goes through the table, so a test can
// put a stand-in in any entry (platform.h: SetSystemCall) and make that call
// fail at any point of any operation; the product never changes it. Console
// and process calls (standard handles, message boxes, the command line) stay
// direct: no file operation depends on them.
//
// Each entry has the call's own type, calling convention included: on 32-bit
// Windows a stand-in of another convention would unbalance the stack, so the
// list below spells WINAPI and a static_assert holds every entry to the
// declaration in windows.h. Internal to platform/ and its tests.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <type_traits>

namespace jov::platform::win32 {

// X(name, result, parameters, arguments) for every entry, in table order.
// Tests use the list to write one stand-in per entry.
#define JOV_WIN32_SYSTEM_CALLS(X)                                                                          \
  X(CreateFileW, HANDLE,                                                                                  \
    (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,          \
     DWORD flags, HANDLE pattern),                                                                         \
    (name, access, share, security, disposition, flags, pattern))                                          \
  X(CloseHandle, BOOL, (HANDLE handle), (handle))                                                          \
  X(ReadFile, BOOL, (HANDLE handle, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED at),            \
    (handle, buffer, count, got, at))                                                                      \
  X(WriteFile, BOOL, (HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD put, LPOVERLAPPED at),          \
    (handle, buffer, count, put, at))                                                                      \
  X(FlushFileBuffers, BOOL, (HANDLE handle), (handle))                                                     \
  X(SetFilePointerEx, BOOL, (HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method), \
    (handle, distance, position, method))                                                                  \
  X(SetEndOfFile, BOOL, (HANDLE handle), (handle))                                                         \
  X(GetFileSizeEx, BOOL, (HANDLE handle, PLARGE_INTEGER size), (handle, size))                             \
  X(GetFileType, DWORD, (HANDLE handle), (handle))                                                         \
  X(GetFileInformationByHandle, BOOL, (HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info), (handle, info))  \
  X(GetFileInformationByHandleEx, BOOL,                                                                    \
    (HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size), (handle, kind, info, size))  \
  X(SetFileInformationByHandle, BOOL,                                                                      \
    (HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size), (handle, kind, info, size))  \
  X(GetFileTime, BOOL, (HANDLE handle, LPFILETIME created, LPFILETIME accessed, LPFILETIME written),       \
    (handle, created, accessed, written))                                                                  \
  X(SetFileTime, BOOL,                                                                                     \
    (HANDLE handle, const FILETIME* created, const FILETIME* accessed, const FILETIME* written),           \
    (handle, created, accessed, written))                                                                  \
  X(DeleteFileW, BOOL, (LPCWSTR name), (name))                                                             \
  X(MoveFileExW, BOOL, (LPCWSTR from, LPCWSTR to, DWORD flags), (from, to, flags))                         \
  X(GetFileAttributesW, DWORD, (LPCWSTR name), (name))                                                     \
  X(SetFileAttributesW, BOOL, (LPCWSTR name, DWORD attributes), (name, attributes))                        \
  X(RemoveDirectoryW, BOOL, (LPCWSTR name), (name))                                                        \
  X(GetTempPathW, DWORD, (DWORD size, LPWSTR buffer), (size, buffer))                                      \
  X(GetFullPathNameW, DWORD, (LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* namePart),                  \
    (name, size, buffer, namePart))

// The table: one pointer an entry, named as the call, each the system's own
// until a test puts a stand-in there.
struct SystemCalls {
#define JOV_SYSTEM_CALL_FIELD(name, result, parameters, arguments) result(WINAPI* name) parameters;
  JOV_WIN32_SYSTEM_CALLS(JOV_SYSTEM_CALL_FIELD)
#undef JOV_SYSTEM_CALL_FIELD
};

#define JOV_SYSTEM_CALL_TYPE_CHECK(name, result, parameters, arguments)              \
  static_assert(std::is_same_v<decltype(SystemCalls::name), decltype(&::name)>, \
                #name "'s entry must have the type windows.h declares");
JOV_WIN32_SYSTEM_CALLS(JOV_SYSTEM_CALL_TYPE_CHECK)
#undef JOV_SYSTEM_CALL_TYPE_CHECK

// The entries in use. Read on every call; written only by SetSystemCall,
// while no operation runs.
extern SystemCalls gSystem;
// The system's own functions, as the table starts.
extern const SystemCalls kSystemDefaults;

}  // namespace jov::platform::win32
