// The table of system calls (system_calls_win32.h) with the system's own
// functions in it, and the test-only way to change an entry.
#include "platform/system_calls_win32.h"

#include "platform/platform.h"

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

SystemCalls gSystem = kSystemDefaults;

}  // namespace win32

namespace {

// One row a table entry: its name, its system default, and how to put a
// function in it.
struct Entry {
  std::string_view name;
  SystemCall standard;
  void (*put)(SystemCall call);
};

#define JOV_SYSTEM_CALL_ENTRY(callName, result, parameters, arguments)                                   \
  Entry{#callName, reinterpret_cast<SystemCall>(win32::kSystemDefaults.callName), [](SystemCall call) {   \
          win32::gSystem.callName = call != nullptr ? reinterpret_cast<decltype(win32::gSystem.callName)>(call) \
                                                    : win32::kSystemDefaults.callName;                    \
        }},
const Entry kEntries[] = {JOV_WIN32_SYSTEM_CALLS(JOV_SYSTEM_CALL_ENTRY)};
#undef JOV_SYSTEM_CALL_ENTRY

const Entry* Find(std::string_view name) {
  for (const Entry& entry : kEntries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string_view> SystemCallNames() {
  std::vector<std::string_view> names;
  for (const Entry& entry : kEntries) names.push_back(entry.name);
  return names;
}

SystemCall DefaultSystemCall(std::string_view name) {
  const Entry* entry = Find(name);
  return entry != nullptr ? entry->standard : nullptr;
}

bool SetSystemCall(std::string_view name, SystemCall call) {
  const Entry* entry = Find(name);
  if (entry == nullptr) return false;
  entry->put(call);
  return true;
}

}  // namespace jov::platform
