// Files by name on POSIX: removing, replacing, renaming without replacing,
// identity and the read-only bit, with an exclusive flock standing in for
// Windows' delete sharing, and the system's error texts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/native_posix.h"
#include "platform/platform_detail.h"

namespace jov::platform {

using posix::NativePath;
using posix::Stat;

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
  // the rename: the conflict is tried again for a while.
  int fd = -1;
  for (int attempt = 1;; ++attempt) {
    struct stat info {};
    if (::lstat(nativeTo->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) break;
    fd = ::open(nativeTo->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || posix::Lock(fd, LOCK_EX)) break;
    const int error = errno;
    ::close(fd);
    fd = -1;
    if (error != EWOULDBLOCK || !posix::PauseBeforeNextLockAttempt(attempt)) {
      errno = error;
      return false;
    }
  }
  const bool renamed = ::rename(nativeFrom->c_str(), nativeTo->c_str()) == 0;
  if (fd >= 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return renamed;
}

namespace {

int RenameAt2NoReplace(const char* from, const char* to) {
#if defined(RENAME_NOREPLACE)
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

detail::RenameCall detail::gRenameNoReplaceCall = &RenameAt2NoReplace;

// Kernels before 3.15 know no renameat2 (ENOSYS), and some file systems
// refuse the flag (EINVAL: older NFS and FUSE ones, among others). link
// refuses a taken name just as the flag does, whatever bears it (it never
// follows a link at to), and unlink then drops the old name. Should the
// unlink fail, the new name, which the link has just made and is therefore
// ours, goes again, so a failure leaves both names as they were.
RenameResult RenameNoReplace(std::u16string_view from, std::u16string_view to) {
  const auto nativeFrom = NativePath(from);
  const auto nativeTo = NativePath(to);
  if (!nativeFrom || !nativeTo) {
    errno = EINVAL;
    return RenameResult::kFailed;
  }
  if (detail::gRenameNoReplaceCall(nativeFrom->c_str(), nativeTo->c_str()) == 0) return RenameResult::kDone;
  if (errno == EEXIST) return RenameResult::kTaken;
  if (errno != EINVAL && errno != ENOSYS) return RenameResult::kFailed;
  if (::link(nativeFrom->c_str(), nativeTo->c_str()) != 0) {
    return errno == EEXIST ? RenameResult::kTaken : RenameResult::kFailed;
  }
  if (::unlink(nativeFrom->c_str()) == 0) return RenameResult::kDone;
  const int error = errno;
  ::unlink(nativeTo->c_str());
  errno = error;
  return RenameResult::kFailed;
}

// A folder is opened read-only to be synced. Some file systems cannot sync
// one (EINVAL, ENOTSUP): they keep no folder data of their own to flush. A
// folder the caller may write into but not read (mode -wx) cannot be opened
// for the sync at all; refusing every file there would help nobody.
bool SyncFolderOf(std::u16string_view path) {
  const WString folder = DirectoryPart(path);
  const auto native = folder.empty() ? std::optional<std::string>(".") : NativePath(folder);
  if (!native) {
    errno = EINVAL;
    return false;
  }
  int fd;
  do {
    fd = ::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EACCES;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (rc == 0 || error == EINVAL || error == ENOTSUP) return true;
  errno = error;
  return false;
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

std::int32_t PermissionBits(std::u16string_view path) {
  const auto info = Stat(path);
  if (!info) return -1;
  return static_cast<std::int32_t>(info->st_mode & 07777);
}

}  // namespace jov::platform
