// File on POSIX: open() and flock standing in for share modes, read and write
// in pieces the system accepts, fstat for what the file is. The parts every
// system shares are in file_handle.cpp; times are in dos_time_posix.cpp.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/native_posix.h"
#include "platform/platform_detail.h"

namespace jov::platform {

using posix::Descriptor;
using posix::kMaxTransfer;
using posix::Lock;
using posix::NativePath;
using posix::StatusOf;

const int detail::kErrorBadHandle = EBADF;
const int detail::kErrorDiskFull = ENOSPC;
const int detail::kErrorInvalidArgument = EINVAL;

// ENODEV: "not a device this call can work with", the nearest errno to
// Windows' ERROR_BAD_FILE_TYPE, and one open() never gives for a regular file.
const int kErrorNotRegularFile = ENODEV;

bool IsNoSuchFile(int error) { return error == ENOENT; }

namespace {

// A reader meets another process's exclusive lock mostly while that one
// renames a new file over the name or removes it, which takes a moment: it
// waits that out (reading the file it opened, whole as it was) rather than
// call the file held. A holder that keeps its lock still wins.
bool LockToRead(int fd) {
  for (int attempt = 1;; ++attempt) {
    if (Lock(fd, LOCK_SH)) return true;
    if (errno != EWOULDBLOCK) return false;
    if (!posix::PauseBeforeNextLockAttempt(attempt)) {
      errno = EWOULDBLOCK;
      return false;
    }
  }
}

}  // namespace

namespace {

// The kind check that runs before anything is opened, so a device whose open
// has side effects (a tape rewinding, a terminal becoming ours) is never
// opened at all. Links are left to open(), which follows them or, with
// O_NOFOLLOW, refuses them with ELOOP; fstat after the open stays the check
// that counts, as the path can change in between.
bool NamesOtherThanFileOrDirectory(const char* path, bool noFollow) {
  struct stat info {};
  const int rc = noFollow ? posix::gSystem.lstat(path, &info) : posix::gSystem.stat(path, &info);
  return rc == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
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
    fd = posix::gSystem.open(native->c_str(), flags, 0666);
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
  if (posix::gSystem.fstat(fd, &info) != 0) {
    file.error_ = errno;
  } else if (S_ISDIR(info.st_mode)) {
    file.error_ = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    file.error_ = kErrorNotRegularFile;
  } else if ((statusFlags = posix::gSystem.fcntl(fd, F_GETFL, 0)) < 0 ||
             posix::gSystem.fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    file.error_ = errno;
  } else if (!(share == Share::kExclusive ? Lock(fd, LOCK_EX) : LockToRead(fd))) {
    file.error_ = errno;
  } else if (mode == Mode::kCreate && posix::gSystem.ftruncate(fd, 0) != 0) {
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

const std::size_t detail::kNameLimit = NAME_MAX;
std::size_t detail::NameLength(std::u16string_view name) { return WideToAnsi(name).size(); }

std::uint64_t detail::ProcessId() { return static_cast<std::uint64_t>(::getpid()); }

// O_EXCL with O_CREAT never opens an existing name, a symbolic link included,
// so nothing that was there is touched. If the new file cannot be locked
// (someone opened it in the instant since its creation), it is removed again,
// but only while the name still holds the file this call made.
File::Creation File::CreateNew(std::intptr_t folder, const WString& path) {
  const auto native = NativePath(path);
  if (!native) {
    error_ = EINVAL;
    return Creation::kFailed;
  }
  const int dirFd = folder == kNoFolder ? AT_FDCWD : Descriptor(folder);
  int fd;
  do {
    fd = posix::gSystem.openat(dirFd, native->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                               0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = errno;
    return errno == EEXIST ? Creation::kTaken : Creation::kFailed;
  }
  if (!Lock(fd, LOCK_EX)) {
    error_ = errno;
    struct stat opened {};
    struct stat named {};
    if (posix::gSystem.fstat(fd, &opened) == 0 &&
        posix::gSystem.fstatat(dirFd, native->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      posix::gSystem.unlinkat(dirFd, native->c_str(), 0);
    }
    posix::gSystem.close(fd);
    return Creation::kFailed;
  }
  handle_ = fd;
  error_ = 0;
  return Creation::kCreated;
}

namespace {

// One read() or write(), retried when a signal interrupts it before any byte
// moved: the bytes moved, or -1 with error set.
template <typename Transfer>
std::int64_t TransferOnce(Transfer transfer, int& error) {
  for (;;) {
    const ssize_t moved = transfer();
    if (moved >= 0) return moved;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

}  // namespace

std::int64_t File::ReadOnce(void* buffer, std::uint32_t count) {
  const int fd = Descriptor(handle_);
  return TransferOnce([&] { return posix::gSystem.read(fd, buffer, std::min<std::size_t>(count, kMaxTransfer)); },
                      error_);
}

// write() reports a full disk by writing nothing on some file systems.
std::int64_t File::WriteOnce(const void* buffer, std::uint32_t count) {
  const int fd = Descriptor(handle_);
  return TransferOnce([&] { return posix::gSystem.write(fd, buffer, std::min<std::size_t>(count, kMaxTransfer)); },
                      error_);
}

namespace {

// The system's vector of at most count slices, cut where the total would pass
// kMaxTransfer (one call never moves more); how many entries it has.
template <typename Slice>
int ToIovec(const Slice* slices, std::size_t count, struct iovec* vector) {
  std::size_t total = 0;
  int n = 0;
  for (std::size_t i = 0; i < count && total < kMaxTransfer; ++i) {
    const std::size_t bytes = std::min<std::size_t>(slices[i].bytes, kMaxTransfer - total);
    vector[n].iov_base = const_cast<std::uint8_t*>(slices[i].data);
    vector[n].iov_len = bytes;
    total += bytes;
    ++n;
  }
  return n;
}

}  // namespace

std::int64_t File::ReadAtOnce(std::int64_t offset, const IoSlice* slices, std::size_t count) {
  struct iovec vector[detail::kSlicesPerCall];
  const int n = ToIovec(slices, std::min(count, detail::kSlicesPerCall), vector);
  const int fd = Descriptor(handle_);
  return TransferOnce([&] { return posix::gSystem.preadv(fd, vector, n, static_cast<off_t>(offset)); }, error_);
}

std::int64_t File::WriteGatheredOnce(const ConstIoSlice* slices, std::size_t count) {
  struct iovec vector[detail::kSlicesPerCall];
  const int n = ToIovec(slices, std::min(count, detail::kSlicesPerCall), vector);
  const int fd = Descriptor(handle_);
  return TransferOnce([&] { return posix::gSystem.writev(fd, vector, n); }, error_);
}

// Linux starts the write-out and returns; elsewhere the final sync does it all.
void File::StartWriteBack(std::int64_t offset, std::int64_t length) {
#if defined(__linux__)
  if (IsOpen() && offset >= 0 && length > 0) {
    posix::gSystem.sync_file_range(Descriptor(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
  }
#else
  static_cast<void>(offset);
  static_cast<void>(length);
#endif
}

bool File::Seek(std::int64_t offset) {
  if (!Ready()) return false;
  if (posix::gSystem.lseek(Descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    error_ = errno;
    return false;
  }
  return true;
}

// Leaves the file position at length, as SetEndOfFile does after the seek that
// places the end.
bool File::Resize(std::int64_t length) {
  int rc;
  do {
    rc = posix::gSystem.ftruncate(Descriptor(handle_), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error_ = errno;
    return false;
  }
  return Seek(length);
}

std::int64_t File::Length() {
  if (!Ready()) return -1;
  const auto info = StatusOf(Descriptor(handle_), error_);
  return info ? static_cast<std::int64_t>(info->st_size) : -1;
}

bool File::Sync() {
  if (!Ready()) return false;
  int rc;
  do {
    rc = posix::gSystem.fsync(Descriptor(handle_));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

std::optional<FileIdentity> File::Identity() {
  if (!Ready()) return std::nullopt;
  const auto info = StatusOf(Descriptor(handle_), error_);
  if (!info) return std::nullopt;
  return posix::IdentityFrom(*info);
}

std::optional<FileStamp> File::Stamp() {
  if (!Ready()) return std::nullopt;
  const auto info = StatusOf(Descriptor(handle_), error_);
  if (!info) return std::nullopt;
  return posix::StampFrom(*info);
}

// Stamps count nanoseconds from 1970 either way, so a time before 1970 is
// negative: the seconds round down, and the nanoseconds are what is left.
bool File::SetLastWriteTime(std::int64_t modified) {
  if (!Ready()) return false;
  constexpr std::int64_t kPerSecond = 1000000000;
  std::int64_t seconds = modified / kPerSecond;
  std::int64_t nanoseconds = modified % kPerSecond;
  if (nanoseconds < 0) {
    --seconds;
    nanoseconds += kPerSecond;
  }
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  if (static_cast<std::int64_t>(times[1].tv_sec) != seconds) {
    error_ = EOVERFLOW;  // a 32-bit time_t cannot hold it
    return false;
  }
  if (posix::gSystem.futimens(Descriptor(handle_), times) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

std::optional<FileAccess> File::Access() {
  if (!Ready()) return std::nullopt;
  const auto info = StatusOf(Descriptor(handle_), error_);
  if (!info) return std::nullopt;
  return FileAccess{static_cast<std::uint32_t>(info->st_mode & 0777), static_cast<std::uint64_t>(info->st_uid),
                    static_cast<std::uint64_t>(info->st_gid)};
}

// Only root may give a file away; anyone else keeps the file as theirs, which
// never lets more people in. The owner comes first: chown may clear mode bits.
bool File::SetAccess(const FileAccess& access) {
  if (!Ready()) return false;
  if (::geteuid() == 0 && posix::gSystem.fchown(Descriptor(handle_), static_cast<uid_t>(access.owner),
                                                static_cast<gid_t>(access.group)) != 0) {
    error_ = errno;
    return false;
  }
  return SetPermissions(access.mode);
}

bool File::SetPermissions(std::uint32_t mode) {
  if (!Ready()) return false;
  if (posix::gSystem.fchmod(Descriptor(handle_), static_cast<mode_t>(mode & 0777)) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

// close() is not retried on EINTR: Linux frees the descriptor either way, and
// a retry could close one another thread has just been given.
void File::Close() {
  if (!IsOpen()) return;
  posix::gSystem.close(Descriptor(handle_));
  handle_ = kClosed;
}

}  // namespace jov::platform
