// The Win32 implementation of the platform layer: every call is the Windows
// API function its declaration names, on wide (UTF-16) paths.
//
// windows.h is included here and nowhere else, so its macros (DeleteFile,
// CreateFile, min, max, ...) cannot reach the rest of the code base.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <iterator>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_detail.h"

namespace jov::platform {

// Both are UTF-16 code units on Windows, so text moves between them unit by
// unit without any conversion.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be 16-bit on Windows");

const char16_t kPathSeparator = u'\\';

bool IsPathDelimiter(char16_t ch) { return ch == u'\\' || ch == u':'; }

namespace {

// The zero-terminated wide string the API wants. Copying unit by unit keeps
// clear of reading char16_t objects through wchar_t pointers.
std::wstring ToApi(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

WString FromApi(const wchar_t* text, std::size_t length) { return WString(text, text + length); }

// The path handed to the system, or nothing when it holds a NUL that would
// silently cut the name short.
std::optional<std::wstring> NativePath(std::u16string_view path) {
  if (path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  return ToApi(path);
}

// The conversion calls take int lengths; no path or name comes near the limit.
int ApiLength(std::size_t length) {
  if (length > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to convert");
  return static_cast<int>(length);
}

}  // namespace

// --- Text ------------------------------------------------------------------

WString AnsiToWide(std::string_view text) {
  if (text.empty()) return {};
  const int inLength = ApiLength(text.size());
  const int outLength = ::MultiByteToWideChar(CP_ACP, 0, text.data(), inLength, nullptr, 0);
  if (outLength <= 0) return {};
  std::vector<wchar_t> out(static_cast<std::size_t>(outLength));
  const int written = ::MultiByteToWideChar(CP_ACP, 0, text.data(), inLength, out.data(), outLength);
  return FromApi(out.data(), static_cast<std::size_t>(std::max(written, 0)));
}

// Best-fit mapping would turn characters the code page lacks into look-alikes,
// among them a fullwidth '\' or '/' into a real path delimiter, so a stored
// name could climb out of its target directory. Without it they become the
// code page's default character '?'. The UTF-8 code page takes no flags.
std::string WideToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  const std::wstring in = ToApi(text);
  const int inLength = ApiLength(in.size());
  const DWORD flags = ::GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int outLength = ::WideCharToMultiByte(CP_ACP, flags, in.data(), inLength, nullptr, 0, nullptr, nullptr);
  if (outLength <= 0) return {};
  std::string out(static_cast<std::size_t>(outLength), '\0');
  const int written = ::WideCharToMultiByte(CP_ACP, flags, in.data(), inLength, out.data(), outLength, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

// --- Paths -----------------------------------------------------------------

// The needed size can grow between the two calls when another thread changes
// the current directory, hence the loop.
WString FullPath(std::u16string_view path) {
  const auto native = NativePath(path);
  if (!native || native->empty()) return {};
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetFullPathNameW(native->c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return {};
    if (length < buffer.size()) return FromApi(buffer.data(), length);
    buffer.resize(length);  // length counts the terminating zero here
  }
}

// --- Files -----------------------------------------------------------------

namespace {

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr std::intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE

static_assert(sizeof(std::intptr_t) >= sizeof(HANDLE), "a handle must fit the File's slot");

}  // namespace

File::File(File&& other) noexcept : handle_(other.handle_), error_(other.error_) { other.handle_ = kClosed; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    error_ = other.error_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() { Close(); }

// A handle to a device (NUL, CON, COM1) or a pipe is no file to archive; the
// nearest system code names the refusal.
const int kErrorNotRegularFile = ERROR_BAD_FILE_TYPE;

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
  const HANDLE handle =
      ::CreateFileW(native->c_str(), access, shareMode, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    file.error_ = static_cast<int>(::GetLastError());
    return file;
  }
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    file.error_ = kErrorNotRegularFile;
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

namespace {

// NTFS and the other Windows file systems take 255 UTF-16 units in one name.
constexpr std::size_t kMaxNameUnits = 255;
std::size_t NameUnits(std::u16string_view name) { return name.size(); }

}  // namespace

// CREATE_NEW never opens an existing name, a symbolic link included. A name
// that exists as a directory, or as a file pending deletion, gives
// ERROR_ACCESS_DENIED instead of ERROR_FILE_EXISTS; that too means "taken"
// when something is there, and a real refusal otherwise.
File File::CreateUnique(std::u16string_view directory, std::u16string_view prefix, std::u16string_view suffix,
                        WString& path) {
  path.clear();
  File file;
  for (int attempt = 0; attempt < detail::kUniqueNameAttempts; ++attempt) {
    const WString rest = Widen(detail::UniqueNamePart(::GetCurrentProcessId())) + WString(suffix);
    const WString candidate = WString(directory) + detail::FitNamePrefix(prefix, rest, kMaxNameUnits, &NameUnits) + rest;
    const auto native = NativePath(candidate);
    if (!native) {
      file.error_ = ERROR_INVALID_NAME;
      return file;
    }
    const HANDLE handle = ::CreateFileW(native->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      file.error_ = static_cast<int>(error);
      const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                         (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(native->c_str()) != INVALID_FILE_ATTRIBUTES);
      if (taken) continue;
      return file;
    }
    file.handle_ = reinterpret_cast<std::intptr_t>(handle);
    file.error_ = 0;
    path = candidate;
    return file;
  }
  return file;
}

bool File::IsOpen() const { return handle_ != kClosed; }

// ReadFile on a disk file returns less than asked only at the end, but a
// network redirector may split a large request, so the loop goes on until
// the count is reached or a call returns nothing.
std::int64_t File::Read(void* buffer, std::uint32_t count) {
  if (!IsOpen()) {
    error_ = ERROR_INVALID_HANDLE;
    return -1;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    DWORD got = 0;
    if (!::ReadFile(Handle(handle_), out + done, count - done, &got, nullptr)) {
      error_ = static_cast<int>(::GetLastError());
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::int64_t File::Write(const void* buffer, std::uint32_t count) {
  if (!IsOpen()) {
    error_ = ERROR_INVALID_HANDLE;
    return -1;
  }
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    DWORD put = 0;
    if (!::WriteFile(Handle(handle_), in + done, count - done, &put, nullptr)) {
      error_ = static_cast<int>(::GetLastError());
      return -1;
    }
    if (put == 0) {
      error_ = ERROR_DISK_FULL;
      return -1;
    }
    done += put;
  }
  return done;
}

bool File::Seek(std::int64_t offset) {
  if (!IsOpen()) {
    error_ = ERROR_INVALID_HANDLE;
    return false;
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(Handle(handle_), distance, nullptr, FILE_BEGIN)) {
    error_ = static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

// SetEndOfFile cuts or extends at the file pointer and leaves it there.
bool File::SetLength(std::int64_t length) {
  if (!IsOpen()) {
    error_ = ERROR_INVALID_HANDLE;
    return false;
  }
  if (length < 0) {
    error_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (!Seek(length)) return false;
  if (!::SetEndOfFile(Handle(handle_))) {
    error_ = static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

std::int64_t File::Length() {
  if (!IsOpen()) {
    error_ = ERROR_INVALID_HANDLE;
    return -1;
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Handle(handle_), &size)) {
    error_ = static_cast<int>(::GetLastError());
    return -1;
  }
  return size.QuadPart;
}

bool File::Sync() {
  if (!IsOpen()) {
    error_ = ERROR_INVALID_HANDLE;
    return false;
  }
  if (!::FlushFileBuffers(Handle(handle_))) {
    error_ = static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

namespace {

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

std::optional<FileIdentity> File::Identity() {
  if (!IsOpen()) {
    error_ = ERROR_INVALID_HANDLE;
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(Handle(handle_), &info)) {
    error_ = static_cast<int>(::GetLastError());
    return std::nullopt;
  }
  return IdentityFrom(info);
}

std::optional<FileStamp> File::Stamp() {
  if (!IsOpen()) {
    error_ = ERROR_INVALID_HANDLE;
    return std::nullopt;
  }
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER length{};
  if (!::GetFileInformationByHandleEx(Handle(handle_), FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileSizeEx(Handle(handle_), &length)) {
    error_ = static_cast<int>(::GetLastError());
    return std::nullopt;
  }
  return FileStamp{length.QuadPart, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

std::optional<FileAccess> File::Access() { return std::nullopt; }

bool File::SetAccess(const FileAccess& /*access*/) { return true; }

// Local time to UTC with the bias in force now, the same conversion the
// packer applied the other way, so a date comes back as it went in.
bool File::SetLastWriteDosTime(std::int32_t dosTime) {
  if (!IsOpen() || !detail::DecodeDosTime(dosTime)) return false;
  const auto bits = static_cast<std::uint32_t>(dosTime);
  FILETIME local;
  FILETIME utc;
  if (!::DosDateTimeToFileTime(static_cast<WORD>(bits >> 16), static_cast<WORD>(bits), &local) ||
      !::LocalFileTimeToFileTime(&local, &utc) || !::SetFileTime(Handle(handle_), nullptr, nullptr, &utc)) {
    error_ = static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

void File::Close() {
  if (!IsOpen()) return;
  ::CloseHandle(Handle(handle_));
  handle_ = kClosed;
}

// The system text ends with a line break, which a one-line report does not want.
int LastError() { return static_cast<int>(::GetLastError()); }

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
  return native && ::DeleteFileW(native->c_str()) != 0;
}

// Only to's own read-only bit is cleared, never one reached through a link,
// and it is set again when the move fails, so a failure changes nothing.
bool RenameOver(std::u16string_view from, std::u16string_view to) {
  const auto nativeFrom = NativePath(from);
  const auto nativeTo = NativePath(to);
  if (!nativeFrom || !nativeTo) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(nativeTo->c_str());
  const bool clearReadOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                             (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (clearReadOnly) {
    DWORD writable = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (writable == 0) writable = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileAttributesW(nativeTo->c_str(), writable)) return false;
  }
  if (::MoveFileExW(nativeFrom->c_str(), nativeTo->c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  const DWORD error = ::GetLastError();
  if (clearReadOnly) ::SetFileAttributesW(nativeTo->c_str(), attributes);
  ::SetLastError(error);
  return false;
}

// No access rights are asked for, so the open conflicts with no share mode and
// has no effect on what it names; backup semantics let it name a directory.
std::optional<FileIdentity> IdentityOf(std::u16string_view path) {
  const auto native = NativePath(path);
  if (!native) return std::nullopt;
  const HANDLE handle = ::CreateFileW(native->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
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
  const DWORD attributes = ::GetFileAttributesW(native->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return attributes;
  const HANDLE handle = ::CreateFileW(native->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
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
  const DWORD attributes = ::GetFileAttributesW(native->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// FILE_ATTRIBUTE_NORMAL is valid only alone: it goes when read-only comes,
// and comes back when clearing read-only leaves nothing else. A reparse point
// (a symbolic link, a junction) is refused: whoever made it chose its target.
bool SetReadOnly(std::u16string_view path, bool readOnly) {
  const auto native = NativePath(path);
  if (!native) return false;
  const DWORD oldAttributes = ::GetFileAttributesW(native->c_str());
  if (oldAttributes == INVALID_FILE_ATTRIBUTES || (oldAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  DWORD newAttributes = readOnly ? ((oldAttributes & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | FILE_ATTRIBUTE_READONLY)
                                 : (oldAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (newAttributes == oldAttributes) return true;
  if (newAttributes == 0) newAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesW(native->c_str(), newAttributes) != 0;
}

// Opening follows a symbolic link to its target, and without backup semantics
// refuses a directory; the attribute check below catches a file system that
// lets one through anyway. Attribute-only access never conflicts with the
// share mode of another holder. The year is checked here too, as not every
// FileTimeToDosDateTime refuses the years past 2107 that the date field
// cannot hold.
namespace {

std::int32_t DosTimeOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  FILETIME lastWrite;
  if (::GetFileInformationByHandle(handle, &info) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileTime(handle, nullptr, nullptr, &lastWrite) == 0) {
    return -1;
  }
  FILETIME local;
  SYSTEMTIME fields;
  WORD date = 0;
  WORD time = 0;
  if (!::FileTimeToLocalFileTime(&lastWrite, &local) || !::FileTimeToSystemTime(&local, &fields) ||
      fields.wYear < 1980 || fields.wYear > 2107 || !::FileTimeToDosDateTime(&local, &date, &time)) {
    return -1;
  }
  return static_cast<std::int32_t>((std::uint32_t{date} << 16) | time);
}

}  // namespace

std::int32_t LastWriteDosTime(std::u16string_view path) {
  const auto native = NativePath(path);
  if (!native) return -1;
  const HANDLE handle = ::CreateFileW(native->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const std::int32_t dosTime = DosTimeOfHandle(handle);
  ::CloseHandle(handle);
  return dosTime;
}

std::optional<std::int64_t> UnixTimeOfLocalDosTime(std::int32_t dosTime) {
  if (!detail::DecodeDosTime(dosTime)) return std::nullopt;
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

std::int32_t File::LastWriteDosTime() { return IsOpen() ? DosTimeOfHandle(Handle(handle_)) : -1; }

std::int32_t PermissionBits(std::u16string_view /*path*/) { return -1; }

// Asked with a buffer too small (the first call, with none), GetTempPathW
// returns the length it needs with the terminating zero and leaves the buffer
// undefined; the answer may grow between calls when another thread sets TMP,
// hence the loop. A path that does not fit is never used cut short.
WString TempDirectory(bool* fresh) {
  if (fresh != nullptr) *fresh = false;
  std::vector<wchar_t> buffer;
  DWORD length = ::GetTempPathW(0, nullptr);
  while (length > buffer.size()) {
    buffer.resize(length);
    length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (length == 0) return {};
  WString dir = FromApi(buffer.data(), length);
  if (dir.back() != kPathSeparator) dir += kPathSeparator;
  return dir;
}

bool RemoveEmptyDirectory(std::u16string_view path) {
  const auto native = NativePath(path);
  return native && ::RemoveDirectoryW(native->c_str()) != 0;
}

// --- User interface and process ---------------------------------------------

namespace detail {

void ShowSystemMessage(void* owner, std::u16string_view text, std::u16string_view caption) {
  const std::wstring apiText = ToApi(text);
  const std::wstring apiCaption = ToApi(caption);
  ::MessageBoxW(static_cast<HWND>(owner), apiText.c_str(), apiCaption.c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace detail

// GetConsoleMode succeeds only on a console handle, so a file or pipe that
// standard error was redirected to answers false.
void UseBinaryStandardStreams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool StandardInputIsTerminal() {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

bool StandardErrorIsTerminal() {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

void WriteStandardError(std::string_view text) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  constexpr std::size_t kMaxWrite = std::size_t{1} << 30;
  for (std::size_t done = 0; done < text.size();) {
    DWORD put = 0;
    const auto chunk = static_cast<DWORD>(std::min(text.size() - done, kMaxWrite));
    if (!::WriteFile(handle, text.data() + done, chunk, &put, nullptr) || put == 0) return;
    done += put;
  }
}

namespace {

std::atomic<void (*)(int)> interruptCallback{nullptr};
std::atomic<bool> interruptRoutineInstalled{false};

// How long the routine holds a closing console open for the clean-up; Windows
// itself ends the process a few seconds after such an event.
constexpr DWORD kCleanUpMilliseconds = 20000;

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !closing) return FALSE;
  void (*callback)(int) = interruptCallback.load();
  if (callback == nullptr) return FALSE;
  callback(SIGINT);
  // Returning would let Windows end the process at once, with the temporary
  // file still there: the program exits by itself once it has removed it.
  if (closing) ::Sleep(kCleanUpMilliseconds);
  return TRUE;
}

}  // namespace

// The routine is registered once and removed when null comes; registering it
// twice would make one removal leave it in place.
void InstallInterruptHandler(void (*onInterrupt)(int signal)) {
  if (onInterrupt != nullptr) {
    interruptCallback.store(onInterrupt);
    if (!interruptRoutineInstalled.exchange(true)) ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  } else {
    if (interruptRoutineInstalled.exchange(false)) ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    interruptCallback.store(nullptr);
  }
}

namespace {

// An object of this module; its address tells the loader which module we are in.
const char kModuleAnchor = 0;

}  // namespace

// The module holding this code: the DLL when linked into the plug-in, the
// program otherwise. Paths longer than MAX_PATH come back truncated with the
// buffer full, hence the loop.
WString ModulePath() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module)) {
    return {};
  }
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return FromApi(buffer.data(), length);
    if (buffer.size() >= 32768) return {};  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) {
  const char* line = ::GetCommandLineA();
  std::vector<std::string> arguments =
      SplitCommandLine(line == nullptr ? "" : line, [](unsigned char byte) { return ::IsDBCSLeadByte(byte) != 0; });
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's own path
  return arguments;
}

}  // namespace jov::platform
