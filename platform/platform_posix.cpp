// The POSIX implementation of the platform layer: UTF-8 as the ANSI code page,
// flock standing in for share modes, and stderr standing in for the message box.
//
// 64-bit file offsets and times on 32-bit builds too (files past 2 GiB,
// modification times past 2038): the macros must precede every system
// header, and the static_asserts below keep them honest.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <link.h>  // struct link_map, for dladdr1
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_detail.h"
#include "platform/utf8.h"

namespace jov::platform {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");
static_assert(sizeof(time_t) == 8, "times must be 64-bit");

const char16_t kPathSeparator = u'/';

bool IsPathDelimiter(char16_t ch) { return ch == u'/'; }

// --- Text ------------------------------------------------------------------

namespace {

// Bytes that are not valid UTF-8 become these code units. They are lone low
// surrogates, which no valid UTF-8 decodes to, so the way back is unambiguous.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kEscapeFirst = 0xDC80;
constexpr char16_t kEscapeLast = 0xDCFF;

}  // namespace

WString AnsiToWide(std::string_view text) {
  WString out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeUtf8(text, pos, codePoint);
    if (length == 0) {
      // Only the lead byte is escaped: the bytes after it get their own
      // chance, so a truncated sequence never swallows a valid character.
      out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(text[pos])));
      ++pos;
      continue;
    }
    AppendUtf16(out, codePoint);
    pos += length;
  }
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char16_t unit = text[pos];
    char32_t pair = 0;
    if (SurrogatePairAt(text, pos, pair)) {
      AppendUtf8(out, pair);
      ++pos;
    } else if (unit >= kEscapeFirst && unit <= kEscapeLast) {
      out.push_back(static_cast<char>(unit - kEscapeBase));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.push_back('?');
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

// --- Paths -----------------------------------------------------------------

namespace {

// The byte path handed to the system, or nothing when it holds a NUL that would
// silently cut the name short.
std::optional<std::string> NativePath(std::u16string_view path) {
  std::string native = WideToAnsi(path);
  if (native.find('\0') != std::string::npos) return std::nullopt;
  return native;
}

std::optional<struct stat> Stat(std::u16string_view path) {
  const auto native = NativePath(path);
  struct stat info {};
  if (!native || ::stat(native->c_str(), &info) != 0) return std::nullopt;
  return info;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

// FullPath("") is empty, as GetFullPathNameW fails on an empty name. A
// trailing '/' survives (it marks a directory the caller will append to),
// except that the root stays "/".
WString FullPath(std::u16string_view path) {
  if (path.empty()) return {};
  WString joined;
  if (path.front() != u'/') {
    const std::string cwd = CurrentDirectory();
    if (cwd.empty()) return {};
    joined = AnsiToWide(cwd) + u'/';
  }
  joined += path;

  std::vector<std::u16string_view> parts;
  const std::u16string_view rest = joined;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find(u'/', start);
    if (end == std::u16string_view::npos) end = rest.size();
    const std::u16string_view part = rest.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();  // ".." at the root stays at the root
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }

  WString out;
  for (const auto part : parts) {
    out += u'/';
    out += part;
  }
  if (out.empty() || path.back() == u'/') out += u'/';
  return out;
}

// --- Files -----------------------------------------------------------------

namespace {

// One read or write call never asks for more than this: counts above SSIZE_MAX
// are undefined on 32-bit systems, and Linux caps a transfer below 2 GiB anyway.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

File::File(File&& other) noexcept : handle_(other.handle_), error_(other.error_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    error_ = other.error_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { Close(); }

// ENODEV: "not a device this call can work with", the nearest errno to
// Windows' ERROR_BAD_FILE_TYPE, and one open() never gives for a regular file.
const int kErrorNotRegularFile = ENODEV;

namespace {

// The kind check that runs before anything is opened, so a device whose open
// has side effects (a tape rewinding, a terminal becoming ours) is never
// opened at all. Links are left to open(), which follows them or, with
// O_NOFOLLOW, refuses them with ELOOP; fstat after the open stays the check
// that counts, as the path can change in between.
bool NamesOtherThanFileOrDirectory(const char* path, bool noFollow) {
  struct stat info {};
  const int rc = noFollow ? ::lstat(path, &info) : ::stat(path, &info);
  return rc == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
}

bool Lock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

// The lock is taken before anything changes the file: kCreate opens without
// O_TRUNC and truncates only once the lock is held, so a create that loses to
// another holder leaves that holder's file intact.
// O_NONBLOCK keeps open() from waiting for the other end of a FIFO; it is
// cleared again once fstat has shown a regular file, where it would mean
// nothing anyway. A write-only FIFO without a reader fails the open itself
// with ENXIO, which is reported as the kind refusal it is.
File File::Open(std::u16string_view path, Mode mode, Share share, bool noFollow) {
  File file;
  const auto native = NativePath(path);
  if (!native) {
    file.error_ = EINVAL;
    return file;
  }
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (mode) {
    case Mode::kOpenRead: flags |= O_RDONLY; break;
    case Mode::kOpenWrite: flags |= O_WRONLY; break;
    case Mode::kCreate: flags |= O_RDWR | O_CREAT; break;
  }
  if (noFollow) flags |= O_NOFOLLOW;

  if (NamesOtherThanFileOrDirectory(native->c_str(), noFollow)) {
    file.error_ = kErrorNotRegularFile;
    return file;
  }
  int fd;
  do {
    fd = ::open(native->c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    file.error_ = errno == ENXIO ? kErrorNotRegularFile : errno;
    return file;
  }
  file.handle_ = fd;

  // CreateFileW refuses a directory unless asked for backup semantics; a
  // read-only open() of one would succeed here and fail only later.
  struct stat info {};
  int statusFlags = 0;
  if (::fstat(fd, &info) != 0) {
    file.error_ = errno;
  } else if (S_ISDIR(info.st_mode)) {
    file.error_ = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    file.error_ = kErrorNotRegularFile;
  } else if ((statusFlags = ::fcntl(fd, F_GETFL)) < 0 || ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    file.error_ = errno;
  } else if (!Lock(fd, share == Share::kExclusive ? LOCK_EX : LOCK_SH)) {
    file.error_ = errno;
  } else if (mode == Mode::kCreate && ::ftruncate(fd, 0) != 0) {
    file.error_ = errno;
  } else {
    return file;
  }
  const int error = file.error_;
  file.Close();
  file.error_ = error;
  return file;
}

std::uint64_t detail::SystemEntropy() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

namespace {

// A name's length as the file system counts it: bytes.
std::size_t NameBytes(std::u16string_view name) { return WideToAnsi(name).size(); }

}  // namespace

// O_EXCL with O_CREAT never opens an existing name, a symbolic link included,
// so nothing that was there is touched. If the new file cannot be locked
// (someone opened it in the instant since its creation), it is removed again,
// but only while the name still holds the file this call made.
File File::CreateUnique(std::u16string_view directory, std::u16string_view prefix, std::u16string_view suffix,
                        WString& path) {
  path.clear();
  File file;
  for (int attempt = 0; attempt < detail::kUniqueNameAttempts; ++attempt) {
    // The pid keeps processes apart: a forked child shares seed and counter.
    const WString rest = Widen(detail::UniqueNamePart(static_cast<std::uint64_t>(::getpid()))) + WString(suffix);
    const WString candidate = WString(directory) + detail::FitNamePrefix(prefix, rest, NAME_MAX, &NameBytes) + rest;
    const auto native = NativePath(candidate);
    if (!native) {
      file.error_ = EINVAL;
      return file;
    }
    int fd;
    do {
      fd = ::open(native->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      file.error_ = errno;
      if (errno == EEXIST) continue;
      return file;
    }
    if (!Lock(fd, LOCK_EX)) {
      file.error_ = errno;
      struct stat opened {};
      struct stat named {};
      if (::fstat(fd, &opened) == 0 && ::lstat(native->c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
          opened.st_ino == named.st_ino) {
        ::unlink(native->c_str());
      }
      ::close(fd);
      return file;
    }
    file.handle_ = fd;
    file.error_ = 0;
    path = candidate;
    return file;
  }
  return file;
}

bool File::IsOpen() const { return handle_ >= 0; }

// A regular file gives short reads only at its end, so the loop stops at the
// first 0; any error fails the whole call, as ReadFile does.
std::int64_t File::Read(void* buffer, std::uint32_t count) {
  if (!IsOpen()) {
    error_ = EBADF;
    return -1;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t chunk = std::min<std::size_t>(count - done, kMaxTransfer);
    const ssize_t got = ::read(Descriptor(handle_), out + done, chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t File::Write(const void* buffer, std::uint32_t count) {
  if (!IsOpen()) {
    error_ = EBADF;
    return -1;
  }
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t chunk = std::min<std::size_t>(count - done, kMaxTransfer);
    const ssize_t put = ::write(Descriptor(handle_), in + done, chunk);
    if (put < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return -1;
    }
    if (put == 0) {
      // write() reports a full disk this way on some file systems.
      error_ = ENOSPC;
      return -1;
    }
    done += static_cast<std::size_t>(put);
  }
  return static_cast<std::int64_t>(done);
}

bool File::Seek(std::int64_t offset) {
  if (!IsOpen()) {
    error_ = EBADF;
    return false;
  }
  if (::lseek(Descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    error_ = errno;
    return false;
  }
  return true;
}

// Leaves the file position at length, as SetEndOfFile does after the seek that
// places the end.
bool File::SetLength(std::int64_t length) {
  if (!IsOpen()) {
    error_ = EBADF;
    return false;
  }
  if (length < 0) {
    error_ = EINVAL;
    return false;
  }
  int rc;
  do {
    rc = ::ftruncate(Descriptor(handle_), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error_ = errno;
    return false;
  }
  return Seek(length);
}

namespace {

// fstat of an open file's descriptor; on failure error receives the reason.
std::optional<struct stat> StatusOf(bool open, std::intptr_t handle, int& error) {
  if (!open) {
    error = EBADF;
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(Descriptor(handle), &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  return info;
}

}  // namespace

std::int64_t File::Length() {
  const auto info = StatusOf(IsOpen(), handle_, error_);
  return info ? static_cast<std::int64_t>(info->st_size) : -1;
}

bool File::Sync() {
  if (!IsOpen()) {
    error_ = EBADF;
    return false;
  }
  int rc;
  do {
    rc = ::fsync(Descriptor(handle_));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

std::optional<FileIdentity> File::Identity() {
  const auto info = StatusOf(IsOpen(), handle_, error_);
  if (!info) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info->st_dev), static_cast<std::uint64_t>(info->st_ino)};
}

std::optional<FileStamp> File::Stamp() {
  const auto info = StatusOf(IsOpen(), handle_, error_);
  if (!info) return std::nullopt;
  auto nanoseconds = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return FileStamp{static_cast<std::int64_t>(info->st_size), nanoseconds(info->st_mtim), nanoseconds(info->st_ctim)};
}

std::optional<FileAccess> File::Access() {
  const auto info = StatusOf(IsOpen(), handle_, error_);
  if (!info) return std::nullopt;
  return FileAccess{static_cast<std::uint32_t>(info->st_mode & 0777), static_cast<std::uint64_t>(info->st_uid),
                    static_cast<std::uint64_t>(info->st_gid)};
}

// Only root may give a file away; anyone else keeps the file as theirs, which
// never lets more people in. The owner comes first: chown may clear mode bits.
bool File::SetAccess(const FileAccess& access) {
  if (!IsOpen()) {
    error_ = EBADF;
    return false;
  }
  if (::geteuid() == 0 &&
      ::fchown(Descriptor(handle_), static_cast<uid_t>(access.owner), static_cast<gid_t>(access.group)) != 0) {
    error_ = errno;
    return false;
  }
  if (::fchmod(Descriptor(handle_), static_cast<mode_t>(access.mode & 0777)) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

namespace {

// The C library keeps one time-zone state for mktime and localtime_r and
// locks it inside, where ThreadSanitizer cannot see; every call that reads
// the zone takes this lock too, so concurrent exports are visibly ordered.
std::mutex& TimeZoneLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// mktime picks the daylight saving time that was in force on that date.
std::optional<std::int64_t> UnixTimeOfLocalDosTime(std::int32_t dosTime) {
  const auto fields = detail::DecodeDosTime(dosTime);
  if (!fields) return std::nullopt;
  struct tm local {};
  local.tm_year = fields->year - 1900;
  local.tm_mon = fields->month - 1;
  local.tm_mday = fields->day;
  local.tm_hour = fields->hour;
  local.tm_min = fields->minute;
  local.tm_sec = fields->second;
  local.tm_isdst = -1;
  const std::lock_guard<std::mutex> zone(TimeZoneLock());
  const time_t when = ::mktime(&local);
  if (when == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(when);
}

bool File::SetLastWriteDosTime(std::int32_t dosTime) {
  const std::optional<std::int64_t> unixTime = UnixTimeOfLocalDosTime(dosTime);
  if (!IsOpen() || !unixTime) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*unixTime), 0}};
  if (::futimens(Descriptor(handle_), times) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

// close() is not retried on EINTR: Linux frees the descriptor either way, and
// a retry could close one another thread has just been given.
void File::Close() {
  if (!IsOpen()) return;
  ::close(Descriptor(handle_));
  handle_ = -1;
}

namespace {

// strerror_r comes in two shapes, chosen by feature macros: GNU returns the
// text, POSIX fills the buffer and returns a status. Overloads accept either.
[[maybe_unused]] std::string StrerrorResult(const char* text, const char*) { return text; }
[[maybe_unused]] std::string StrerrorResult(int status, const char* buffer) {
  return status == 0 ? std::string(buffer) : std::string("Unknown error");
}

}  // namespace

int LastError() { return errno; }

std::string ErrorText(int error) {
  char buffer[256] = {};
  return StrerrorResult(::strerror_r(error, buffer, sizeof buffer), buffer);
}

// The exclusive lock is held across unlink so nobody can open the file against
// it in between. O_NOFOLLOW makes a symbolic link fail the open; unlink then
// removes the link itself and never its target. When the file cannot be opened
// (no read permission, a socket), there is no lock to honour and unlink decides.
bool RemoveFile(std::u16string_view path) {
  const auto native = NativePath(path);
  if (!native) return false;
  const int fd = ::open(native->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  const bool removed = ::unlink(native->c_str()) == 0;
  if (fd >= 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return removed;
}

// The same stand-in for delete sharing as RemoveFile: an exclusive lock on the
// file about to be replaced, held across rename so nobody opens it against the
// lock in between. Only a regular file is opened for the lock (O_NONBLOCK and
// O_NOFOLLOW besides, should the name change after the lstat); a link, a FIFO
// or a device at to is simply replaced, as rename never looks through it.
bool RenameOver(std::u16string_view from, std::u16string_view to) {
  const auto nativeFrom = NativePath(from);
  const auto nativeTo = NativePath(to);
  if (!nativeFrom || !nativeTo) {
    errno = EINVAL;
    return false;
  }
  // Another rename over the same name holds its lock only for the moment of
  // the rename, so a conflict is tried again for a while; a program that
  // keeps the file open keeps it far longer and still wins.
  constexpr int kAttempts = 50;
  constexpr struct timespec kPause = {0, 2000000};  // 2 ms
  int fd = -1;
  for (int attempt = 1;; ++attempt) {
    struct stat info {};
    if (::lstat(nativeTo->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) break;
    fd = ::open(nativeTo->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || Lock(fd, LOCK_EX)) break;
    const int error = errno;
    ::close(fd);
    fd = -1;
    if (error != EWOULDBLOCK || attempt == kAttempts) {
      errno = error;
      return false;
    }
    ::nanosleep(&kPause, nullptr);
  }
  const bool renamed = ::rename(nativeFrom->c_str(), nativeTo->c_str()) == 0;
  if (fd >= 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return renamed;
}

std::optional<FileIdentity> IdentityOf(std::u16string_view path) {
  const auto info = Stat(path);
  if (!info) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info->st_dev), static_cast<std::uint64_t>(info->st_ino)};
}

bool IsExistingFile(std::u16string_view path) {
  const auto info = Stat(path);
  return info && !S_ISDIR(info->st_mode);
}

bool IsDirectory(std::u16string_view path) {
  const auto info = Stat(path);
  return info && S_ISDIR(info->st_mode);
}

bool IsReadOnly(std::u16string_view path) {
  const auto info = Stat(path);
  return info && (info->st_mode & S_IWUSR) == 0;
}

// Skips chmod when the bit already has the wanted value, so a file owned by
// someone else that is already as asked does not fail with EPERM.
// A symbolic link is refused rather than followed: the caller asked about the
// name, and whoever planted the link chose its target. lstat decides;
// AT_SYMLINK_NOFOLLOW makes the change itself refuse a link that took the
// file's place since (EOPNOTSUPP).
bool SetReadOnly(std::u16string_view path, bool readOnly) {
  const auto native = NativePath(path);
  struct stat info {};
  if (!native || ::lstat(native->c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
  const mode_t oldMode = info.st_mode & 07777;
  const mode_t newMode = readOnly ? (oldMode & ~mode_t{S_IWUSR}) : (oldMode | S_IWUSR);
  return newMode == oldMode || ::fchmodat(AT_FDCWD, native->c_str(), newMode, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

std::int32_t DosTimeOf(const std::optional<struct stat>& info) {
  if (!info || S_ISDIR(info->st_mode)) return -1;
  const time_t when = info->st_mtime;
  struct tm local {};
  {
    const std::lock_guard<std::mutex> zone(TimeZoneLock());
    if (::localtime_r(&when, &local) == nullptr) return -1;
  }
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  // A leap second (tm_sec 60) still fits the 5-bit two-second field.
  const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  // Dates from 2044 on set the top bit; the value is never -1, whose date
  // field would name month 15.
  return static_cast<std::int32_t>((date << 16) | time);
}

}  // namespace

std::int32_t LastWriteDosTime(std::u16string_view path) { return DosTimeOf(Stat(path)); }

std::int32_t File::LastWriteDosTime() { return DosTimeOf(StatusOf(IsOpen(), handle_, error_)); }

std::int32_t PermissionBits(std::u16string_view path) {
  const auto info = Stat(path);
  if (!info) return -1;
  return static_cast<std::int32_t>(info->st_mode & 07777);
}

namespace {

// The directory the private one goes in: an absolute TMPDIR without its
// trailing slashes, else /tmp. A relative TMPDIR would move with the current
// directory, and "/" would put our directory in the root; both mean /tmp.
std::string TempBase() {
  const char* env = std::getenv("TMPDIR");
  std::string base = env != nullptr && env[0] == '/' ? env : "";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base.empty() ? "/tmp" : base;
}

// Whether the private directory can be trusted: a real directory of ours that
// only we can enter. A directory of ours with a mode that lets others in (an
// old umask, a careless chmod) is set back to 0700 through a descriptor, so
// the change lands on the directory that was examined even if the name is
// swapped meanwhile, and the name must still lead there afterwards.
bool IsOwnPrivateDirectory(const std::string& path, uid_t uid) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) || named.st_uid != uid) return false;
  if ((named.st_mode & 07777) == 0700) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  const bool repaired = ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
                        opened.st_uid == uid && ::fchmod(fd, 0700) == 0 && ::fstat(fd, &opened) == 0 &&
                        (opened.st_mode & 07777) == 0700;
  ::close(fd);
  struct stat again {};
  return repaired && ::lstat(path.c_str(), &again) == 0 && again.st_dev == named.st_dev &&
         again.st_ino == named.st_ino;
}

}  // namespace

// Another user could have planted ${TMPDIR}/jovpacktc-<uid> beforehand, as a
// link or as a directory of theirs, to read or swap our temporary files; such
// a path is not used, and a fresh mkdtemp directory (0700 by construction)
// takes its place.
WString TempDirectory(bool* fresh) {
  if (fresh != nullptr) *fresh = false;
  const std::string base = TempBase();
  const uid_t uid = ::geteuid();
  const std::string privatePath = base + "/jovpacktc-" + std::to_string(uid);
  ::mkdir(privatePath.c_str(), 0700);  // the umask may take bits; the check below restores them
  if (IsOwnPrivateDirectory(privatePath, uid)) return AnsiToWide(privatePath) + u'/';

  std::string pattern = base + "/jovpacktc-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  if (fresh != nullptr) *fresh = true;
  return AnsiToWide(pattern) + u'/';
}

bool RemoveEmptyDirectory(std::u16string_view path) {
  const auto native = NativePath(path);
  return native && ::rmdir(native->c_str()) == 0;
}

// --- User interface and process ---------------------------------------------

namespace detail {

// One write keeps the line whole when other threads also log to stderr.
void ShowSystemMessage(void* /*owner*/, std::u16string_view text, std::u16string_view caption) {
  std::string line = WideToAnsi(caption);
  if (!line.empty()) line += ": ";
  line += WideToAnsi(text);
  for (char& ch : line) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  line += '\n';
  std::fflush(stderr);  // whatever stdio still holds goes first
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t put = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // nowhere left to report to
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace detail

void UseBinaryStandardStreams() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

void WriteStandardError(std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t put = ::write(STDERR_FILENO, text.data() + done, std::min(text.size() - done, kMaxTransfer));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // nowhere left to report to
    done += static_cast<std::size_t>(put);
  }
}

namespace {

// Read inside the signal handler, so it must be lock-free to be safe there.
std::atomic<void (*)(int)> interruptCallback{nullptr};
static_assert(std::atomic<void (*)(int)>::is_always_lock_free, "the signal handler reads the callback");

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};

// errno is saved because the handler may interrupt code between a failing
// call and its errno check.
extern "C" void OnInterruptSignal(int signal) {
  const int savedErrno = errno;
  if (void (*callback)(int) = interruptCallback.load()) callback(signal);
  errno = savedErrno;
}

}  // namespace

// SA_RESTART: a stop only sets a flag for the caller to see between blocks,
// so system calls in flight carry on instead of failing with EINTR.
// The callback is published before the handler that reads it, and the
// handler is gone before the callback is cleared.
void InstallInterruptHandler(void (*onInterrupt)(int signal)) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (onInterrupt != nullptr) {
    interruptCallback.store(onInterrupt);
    action.sa_handler = OnInterruptSignal;
    action.sa_flags = SA_RESTART;
  } else {
    action.sa_handler = SIG_DFL;
  }
  for (const int signal : kCaughtSignals) ::sigaction(signal, &action, nullptr);
  if (onInterrupt == nullptr) interruptCallback.store(nullptr);
}

namespace {

std::string RealPath(const char* path) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return {};
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// An object of this module; its address tells dladdr which module we are in.
const char kModuleAnchor = 0;

}  // namespace

// For a shared library dladdr names its file. For the program itself glibc
// reports argv[0], which may be a bare name or relative to a directory we
// have since left, so the program's own link map entry (empty name) sends us to
// /proc/self/exe instead.
WString ModulePath() {
  Dl_info info {};
#ifdef __GLIBC__
  struct link_map* module = nullptr;
  if (::dladdr1(&kModuleAnchor, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) != 0 &&
      module != nullptr && module->l_name != nullptr && module->l_name[0] != '\0') {
    const std::string path = RealPath(module->l_name);
    if (!path.empty()) return AnsiToWide(path);
  }
#else
  if (::dladdr(&kModuleAnchor, &info) != 0 && info.dli_fname != nullptr && std::strchr(info.dli_fname, '/')) {
    const std::string path = RealPath(info.dli_fname);
    if (!path.empty()) return AnsiToWide(path);
  }
#endif
  return AnsiToWide(RealPath("/proc/self/exe"));
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  if (argc < 1 || argv == nullptr) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace jov::platform
