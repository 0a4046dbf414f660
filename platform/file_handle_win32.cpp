// File on Windows: CreateFileW with share modes, and the calls on its handle.
// The parts every system shares are in file_handle.cpp; times are in
// dos_time_win32.cpp.
#include "platform/native_win32.h"
#include "platform/platform_detail.h"

namespace jov::platform {

using win32::Handle;
using win32::IdentityFrom;
using win32::NativePath;

const int detail::kErrorBadHandle = ERROR_INVALID_HANDLE;
const int detail::kErrorDiskFull = ERROR_DISK_FULL;
const int detail::kErrorInvalidArgument = ERROR_INVALID_PARAMETER;

// A handle to a device (NUL, CON, COM1) or a pipe is no file to archive; the
// nearest system code names the refusal.
const int kErrorNotRegularFile = ERROR_BAD_FILE_TYPE;

bool IsNoSuchFile(int error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, which is
// what a caller that expects a file wants. noFollow has no Windows meaning.
// Opening a device or a pipe returns at once (a pipe without a server fails
// outright), so the kind is checked on the handle afterwards.
File File::Open(std::u16string_view path, Mode mode, Share share, bool /*noFollow*/) {
  File file;
  const auto native = NativePath(path);
  if (!native) {
    file.error_ = ERROR_INVALID_NAME;
    return file;
  }
  DWORD access = 0;
  DWORD disposition = 0;
  switch (mode) {
    case Mode::kOpenRead: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
    case Mode::kOpenWrite: access = GENERIC_WRITE; disposition = OPEN_EXISTING; break;
    case Mode::kCreate: access = GENERIC_READ | GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
  }
  const DWORD shareMode = share == Share::kExclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE handle = win32::gSystem.CreateFileW(native->c_str(), access, shareMode, nullptr, disposition,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    file.error_ = static_cast<int>(::GetLastError());
    return file;
  }
  // FILE_TYPE_UNKNOWN is also what a failing call returns, and then only the
  // last error tells the two apart: a failure is the system's reason, not a
  // verdict on the file.
  ::SetLastError(NO_ERROR);
  const DWORD type = win32::gSystem.GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    const DWORD error = type == FILE_TYPE_UNKNOWN ? ::GetLastError() : DWORD{NO_ERROR};
    win32::gSystem.CloseHandle(handle);
    file.error_ = error != NO_ERROR ? static_cast<int>(error) : kErrorNotRegularFile;
    return file;
  }
  file.handle_ = reinterpret_cast<std::intptr_t>(handle);
  return file;
}

std::uint64_t detail::SystemEntropy() {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart);
}

// NTFS and the other Windows file systems take 255 UTF-16 units in one name.
const std::size_t detail::kNameLimit = 255;
std::size_t detail::NameLength(std::u16string_view name) { return name.size(); }

std::uint64_t detail::ProcessId() { return ::GetCurrentProcessId(); }

// CREATE_NEW never opens an existing name, a symbolic link included. A name
// that exists as a directory, or as a file pending deletion, gives
// ERROR_ACCESS_DENIED instead of ERROR_FILE_EXISTS; that too means "taken"
// when something is there, and a real refusal otherwise.
File::Creation File::CreateNew(std::intptr_t /*folder*/, const WString& path) {
  const auto native = NativePath(path);
  if (!native) {
    error_ = ERROR_INVALID_NAME;
    return Creation::kFailed;
  }
  const HANDLE handle = win32::gSystem.CreateFileW(native->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    error_ = static_cast<int>(error);
    const bool taken =
        error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
        (error == ERROR_ACCESS_DENIED && win32::gSystem.GetFileAttributesW(native->c_str()) != INVALID_FILE_ATTRIBUTES);
    return taken ? Creation::kTaken : Creation::kFailed;
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  error_ = 0;
  return Creation::kCreated;
}

std::int64_t File::ReadOnce(void* buffer, std::uint32_t count) {
  DWORD got = 0;
  if (!win32::gSystem.ReadFile(Handle(handle_), buffer, count, &got, nullptr)) {
    error_ = static_cast<int>(::GetLastError());
    return -1;
  }
  return got;
}

std::int64_t File::WriteOnce(const void* buffer, std::uint32_t count) {
  DWORD put = 0;
  if (!win32::gSystem.WriteFile(Handle(handle_), buffer, count, &put, nullptr)) {
    error_ = static_cast<int>(::GetLastError());
    return -1;
  }
  return put;
}

// ReadFileScatter and WriteFileGather take only unbuffered, page-aligned
// transfers, so each call moves its first slice; ReadAt and WriteGathered go
// on with the rest. A read at an offset (OVERLAPPED on a synchronous handle)
// also leaves the file pointer behind what it read, which no caller relies on.
std::int64_t File::ReadAtOnce(std::int64_t offset, const IoSlice* slices, std::size_t /*count*/) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!win32::gSystem.ReadFile(Handle(handle_), slices[0].data, slices[0].bytes, &got, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    error_ = static_cast<int>(error);
    return -1;
  }
  return got;
}

std::int64_t File::WriteGatheredOnce(const ConstIoSlice* slices, std::size_t /*count*/) {
  return WriteOnce(slices[0].data, slices[0].bytes);
}

// Windows has no call that starts the write-out of a range without waiting.
void File::StartWriteBack(std::int64_t /*offset*/, std::int64_t /*length*/) {}

bool File::Seek(std::int64_t offset) {
  if (!Ready()) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  if (!win32::gSystem.SetFilePointerEx(Handle(handle_), distance, nullptr, FILE_BEGIN)) {
    error_ = static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

// SetEndOfFile cuts or extends at the file pointer and leaves it there.
bool File::Resize(std::int64_t length) {
  if (!Seek(length)) return false;
  if (!win32::gSystem.SetEndOfFile(Handle(handle_))) {
    error_ = static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

std::int64_t File::Length() {
  if (!Ready()) return -1;
  LARGE_INTEGER size;
  if (!win32::gSystem.GetFileSizeEx(Handle(handle_), &size)) {
    error_ = static_cast<int>(::GetLastError());
    return -1;
  }
  return size.QuadPart;
}

bool File::Sync() {
  if (!Ready()) return false;
  if (!win32::gSystem.FlushFileBuffers(Handle(handle_))) {
    error_ = static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

std::optional<FileIdentity> File::Identity() {
  if (!Ready()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!win32::gSystem.GetFileInformationByHandle(Handle(handle_), &info)) {
    error_ = static_cast<int>(::GetLastError());
    return std::nullopt;
  }
  return IdentityFrom(info);
}

std::optional<FileStamp> File::Stamp() {
  if (!Ready()) return std::nullopt;
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER length{};
  if (!win32::gSystem.GetFileInformationByHandleEx(Handle(handle_), FileBasicInfo, &basic, sizeof basic) ||
      !win32::gSystem.GetFileSizeEx(Handle(handle_), &length)) {
    error_ = static_cast<int>(::GetLastError());
    return std::nullopt;
  }
  return FileStamp{length.QuadPart, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

// The stamp's LastWriteTime is the FILETIME itself, 100 ns units since 1601.
bool File::SetLastWriteTime(std::int64_t modified) {
  if (!Ready()) return false;
  const auto ticks = static_cast<std::uint64_t>(modified);
  FILETIME lastWrite;
  lastWrite.dwLowDateTime = static_cast<DWORD>(ticks);
  lastWrite.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  if (!win32::gSystem.SetFileTime(Handle(handle_), nullptr, nullptr, &lastWrite)) {
    error_ = static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

std::optional<FileAccess> File::Access() { return std::nullopt; }

bool File::SetAccess(const FileAccess& /*access*/) { return true; }

bool File::SetPermissions(std::uint32_t /*mode*/) { return true; }

void File::Close() {
  if (!IsOpen()) return;
  win32::gSystem.CloseHandle(Handle(handle_));
  handle_ = kClosed;
}

}  // namespace jov::platform
