// Files by name on Windows: removing, replacing, renaming without replacing,
// identity and the read-only attribute, and the system's error texts.
#include <iterator>

#include "platform/native_win32.h"

namespace jov::platform {

using win32::FromApi;
using win32::IdentityFrom;
using win32::NativePath;

int LastError() { return static_cast<int>(::GetLastError()); }

// The system text ends with a line break, which a one-line report does not want.
std::string ErrorText(int error) {
  wchar_t buffer[512] = {};
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' ')) {
    --length;
  }
  if (length == 0) return "Error " + std::to_string(static_cast<unsigned long>(static_cast<DWORD>(error)));
  return WideToAnsi(FromApi(buffer, length));
}

bool RemoveFile(std::u16string_view path) {
  const auto native = NativePath(path);
  return native && win32::gSystem.DeleteFileW(native->c_str()) != 0;
}

// Only read sharing is granted, so no writer can have the file open or open
// it until the handle is closed, which is when the delete takes effect. The
// read-only attribute refuses the delete; it is cleared on the handle only
// once the file checked out, and set again if the delete is refused anyway.
// FILE_FLAG_OPEN_REPARSE_POINT makes a link at path be looked at as itself,
// which is another file than the one packed.
RemoveResult RemoveFileIfUnchanged(std::u16string_view path, const FileIdentity& identity, const FileStamp& stamp) {
  const auto native = NativePath(path);
  if (!native) {
    ::SetLastError(ERROR_INVALID_NAME);
    return RemoveResult::kFailed;
  }
  const HANDLE handle =
      win32::gSystem.CreateFileW(native->c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return RemoveResult::kFailed;
  RemoveResult result = RemoveResult::kFailed;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER length{};
  if (!win32::gSystem.GetFileInformationByHandle(handle, &info) ||
      !win32::gSystem.GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !win32::gSystem.GetFileSizeEx(handle, &length)) {
    result = RemoveResult::kFailed;
  } else if (IdentityFrom(info) != identity ||
             FileStamp{length.QuadPart, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart} != stamp) {
    result = RemoveResult::kChanged;
  } else {
    const bool readOnly = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    FILE_BASIC_INFO cleared{};  // zero times: leave them as they are
    cleared.FileAttributes = basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (cleared.FileAttributes == 0) cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (readOnly && !win32::gSystem.SetFileInformationByHandle(handle, FileBasicInfo, &cleared, sizeof cleared)) {
      result = RemoveResult::kFailed;
    } else if (win32::gSystem.SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                                         sizeof disposition)) {
      result = RemoveResult::kRemoved;
    } else {
      const DWORD error = ::GetLastError();
      if (readOnly) {
        FILE_BASIC_INFO restored{};
        restored.FileAttributes = basic.FileAttributes;
        win32::gSystem.SetFileInformationByHandle(handle, FileBasicInfo, &restored, sizeof restored);
      }
      ::SetLastError(error);
    }
  }
  const DWORD error = ::GetLastError();
  win32::gSystem.CloseHandle(handle);
  ::SetLastError(error);
  return result;
}

// Only to's own read-only bit is cleared, never one reached through a link,
// and it is set again when the move fails, so a failure changes nothing.
// Write-through makes the call return only once the move is on disk, which
// is all SyncFolderOf would otherwise have to do.
bool RenameOver(std::u16string_view from, std::u16string_view to) {
  const auto nativeFrom = NativePath(from);
  const auto nativeTo = NativePath(to);
  if (!nativeFrom || !nativeTo) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const DWORD attributes = win32::gSystem.GetFileAttributesW(nativeTo->c_str());
  const bool clearReadOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                             (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (clearReadOnly) {
    DWORD writable = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (writable == 0) writable = FILE_ATTRIBUTE_NORMAL;
    if (!win32::gSystem.SetFileAttributesW(nativeTo->c_str(), writable)) return false;
  }
  if (win32::gSystem.MoveFileExW(nativeFrom->c_str(), nativeTo->c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (clearReadOnly) win32::gSystem.SetFileAttributesW(nativeTo->c_str(), attributes);
  ::SetLastError(error);
  return false;
}

// Without MOVEFILE_REPLACE_EXISTING the system refuses any name in use, a
// folder or a link that leads nowhere included, as a name collision.
RenameResult RenameNoReplace(std::u16string_view from, std::u16string_view to) {
  const auto nativeFrom = NativePath(from);
  const auto nativeTo = NativePath(to);
  if (!nativeFrom || !nativeTo) {
    ::SetLastError(ERROR_INVALID_NAME);
    return RenameResult::kFailed;
  }
  if (win32::gSystem.MoveFileExW(nativeFrom->c_str(), nativeTo->c_str(), MOVEFILE_WRITE_THROUGH)) {
    return RenameResult::kDone;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? RenameResult::kTaken : RenameResult::kFailed;
}

bool SyncFolderOf(std::u16string_view /*path*/) { return true; }

// No access rights are asked for, so the open conflicts with no share mode and
// has no effect on what it names; backup semantics let it name a directory.
std::optional<FileIdentity> IdentityOf(std::u16string_view path) {
  const auto native = NativePath(path);
  if (!native) return std::nullopt;
  const HANDLE handle =
      win32::gSystem.CreateFileW(native->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = win32::gSystem.GetFileInformationByHandle(handle, &info) != 0;
  win32::gSystem.CloseHandle(handle);
  if (!known) return std::nullopt;
  return IdentityFrom(info);
}

namespace {

// The attributes of what path names. A symbolic link reports its own
// attributes, so it is opened (which follows it) to ask about its target;
// a dangling link gives nothing.
std::optional<DWORD> TargetAttributes(std::u16string_view path) {
  const auto native = NativePath(path);
  if (!native) return std::nullopt;
  const DWORD attributes = win32::gSystem.GetFileAttributesW(native->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return attributes;
  const HANDLE handle = win32::gSystem.CreateFileW(native->c_str(), FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = win32::gSystem.GetFileInformationByHandle(handle, &info) != 0;
  win32::gSystem.CloseHandle(handle);
  if (!known) return std::nullopt;
  return info.dwFileAttributes;
}

}  // namespace

bool IsExistingFile(std::u16string_view path) {
  const auto attributes = TargetAttributes(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(std::u16string_view path) {
  const auto attributes = TargetAttributes(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsReadOnly(std::u16string_view path) {
  const auto native = NativePath(path);
  if (!native) return false;
  const DWORD attributes = win32::gSystem.GetFileAttributesW(native->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// FILE_ATTRIBUTE_NORMAL is valid only alone: it goes when read-only comes,
// and comes back when clearing read-only leaves nothing else. A reparse point
// (a symbolic link, a junction) is refused: whoever made it chose its target.
bool SetReadOnly(std::u16string_view path, bool readOnly) {
  const auto native = NativePath(path);
  if (!native) return false;
  const DWORD oldAttributes = win32::gSystem.GetFileAttributesW(native->c_str());
  if (oldAttributes == INVALID_FILE_ATTRIBUTES || (oldAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  DWORD newAttributes = readOnly ? ((oldAttributes & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | FILE_ATTRIBUTE_READONLY)
                                 : (oldAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (newAttributes == oldAttributes) return true;
  if (newAttributes == 0) newAttributes = FILE_ATTRIBUTE_NORMAL;
  return win32::gSystem.SetFileAttributesW(native->c_str(), newAttributes) != 0;
}

std::int32_t PermissionBits(std::u16string_view /*path*/) { return -1; }

}  // namespace jov::platform
