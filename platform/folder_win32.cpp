// Folder on Windows: a handle on the folder opened without delete sharing,
// which keeps the folder from being moved, renamed or deleted while it is
// open; the calls by path under it then reach the folder that was opened.
#include <utility>

#include "platform/native_win32.h"

namespace jov::platform {

using win32::Handle;
using win32::NativePath;

// FILE_READ_ATTRIBUTES conflicts with no one's share mode; leaving out
// FILE_SHARE_DELETE is what refuses a move or delete of the folder (and of a
// folder it is reached through, whose rename Windows refuses while a handle
// below it is open). A junction in the path is followed here, once; the
// junction itself may still be changed, which the by-path calls would then
// follow: the folder that was opened cannot go, a junction can.
Folder Folder::Open(std::u16string_view path) {
  Folder folder;
  const auto native = NativePath(path.empty() ? std::u16string_view(u".") : path);
  if (!native) {
    folder.error_ = ERROR_INVALID_NAME;
    return folder;
  }
  const HANDLE handle =
      win32::gSystem.CreateFileW(native->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    folder.error_ = static_cast<int>(::GetLastError());
    return folder;
  }
  // A failed look is reported as the system's own reason, not as "no folder".
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = win32::gSystem.GetFileInformationByHandle(handle, &info) != 0;
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    folder.error_ = known ? static_cast<int>(ERROR_DIRECTORY) : static_cast<int>(::GetLastError());
    win32::gSystem.CloseHandle(handle);
    return folder;
  }
  folder.handle_ = reinterpret_cast<std::intptr_t>(handle);
  folder.path_ = WString(path);
  if (!folder.path_.empty() && !IsPathDelimiter(folder.path_.back())) folder.path_ += kPathSeparator;
  return folder;
}

File Folder::CreateUnique(std::u16string_view prefix, std::u16string_view suffix, WString& name) {
  name.clear();
  if (!IsOpen()) {
    File closed;
    closed.error_ = ERROR_INVALID_HANDLE;
    return closed;
  }
  WString path;
  File file = File::CreateUniqueIn(File::kNoFolder, path_, prefix, suffix, path);
  if (file.IsOpen()) name = path.substr(path_.size());
  return file;
}

bool Folder::RenameOver(std::u16string_view from, std::u16string_view to) {
  if (!IsOpen()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return platform::RenameOver(path_ + WString(from), path_ + WString(to));
}

RenameResult Folder::RenameNoReplace(std::u16string_view from, std::u16string_view to) {
  if (!IsOpen()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return RenameResult::kFailed;
  }
  return platform::RenameNoReplace(path_ + WString(from), path_ + WString(to));
}

bool Folder::Remove(std::u16string_view name) {
  if (!IsOpen()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return RemoveFile(path_ + WString(name));
}

// RenameOver and RenameNoReplace write through.
bool Folder::Sync() { return IsOpen(); }

void Folder::Close() {
  if (!IsOpen()) return;
  win32::gSystem.CloseHandle(Handle(handle_));
  handle_ = kClosed;
}

}  // namespace jov::platform
