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
// (no read permission, a socket), there is no lock to honour and unlink decides;
// so too when the lock fails for any reason but another holder's lock (a file
// system without locks, ENOLCK): refusing then would leave temporary files
// behind that no holder protects.
bool posix::RemoveAt(int dirFd, const char* name) {
  const int fd = gSystem.openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (fd >= 0 && gSystem.flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    gSystem.close(fd);
    errno = EWOULDBLOCK;
    return false;
  }
  const bool removed = gSystem.unlinkat(dirFd, name, 0) == 0;
  if (fd >= 0) {
    const int error = errno;
    gSystem.close(fd);
    errno = error;
  }
  return removed;
}

bool RemoveFile(std::u16string_view path) {
  const auto native = NativePath(path);
  return native && posix::RemoveAt(AT_FDCWD, native->c_str());
}

// The lock comes first and the look at the file after it, so anyone who
// honours locks has either finished (and is seen in the stamp) or is shut out
// until the unlink is done. The name is looked at once more, on the locked
// file's behalf: a file renamed over it since the open is not the one checked.
// A source named through a symbolic link was packed from the link's target:
// that file is checked and locked, and the link, the name given, goes, as
// RemoveFile would remove it; the target keeps its data.
RemoveResult RemoveFileIfUnchanged(std::u16string_view path, const FileIdentity& identity, const FileStamp& stamp) {
  const auto native = NativePath(path);
  if (!native) {
    errno = EINVAL;
    return RemoveResult::kFailed;
  }
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  bool link = false;
  int fd = posix::gSystem.open(native->c_str(), kFlags | O_NOFOLLOW, 0);
  if (fd < 0 && errno == ELOOP) {
    link = true;
    fd = posix::gSystem.open(native->c_str(), kFlags, 0);
  }
  if (fd < 0) return RemoveResult::kFailed;
  RemoveResult result = RemoveResult::kFailed;
  struct stat opened {};
  struct stat named {};
  if (posix::gSystem.flock(fd, LOCK_EX | LOCK_NB) != 0 || posix::gSystem.fstat(fd, &opened) != 0) {
    result = RemoveResult::kFailed;
  } else if (posix::IdentityFrom(opened) != identity || posix::StampFrom(opened) != stamp) {
    result = RemoveResult::kChanged;
  } else if (posix::gSystem.fstatat(AT_FDCWD, native->c_str(), &named, link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    result = RemoveResult::kFailed;
  } else if (posix::IdentityFrom(named) != identity) {
    result = RemoveResult::kChanged;
  } else {
    result = posix::gSystem.unlink(native->c_str()) == 0 ? RemoveResult::kRemoved : RemoveResult::kFailed;
  }
  const int error = errno;
  posix::gSystem.close(fd);
  errno = error;
  return result;
}

// The same stand-in for delete sharing as RemoveFile: an exclusive lock on the
// file about to be replaced, held across rename so nobody opens it against the
// lock in between. Only a regular file is opened for the lock (O_NONBLOCK and
// O_NOFOLLOW besides, should the name change after the fstatat); a link, a FIFO
// or a device at to is simply replaced, as rename never looks through it.
bool posix::RenameOverAt(int fromDir, const char* from, int toDir, const char* to) {
  // Another rename over the same name holds its lock only for the moment of
  // the rename: the conflict is tried again for a while.
  int fd = -1;
  for (int attempt = 1;; ++attempt) {
    struct stat info {};
    if (posix::gSystem.fstatat(toDir, to, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) break;
    fd = posix::gSystem.openat(toDir, to, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0 || posix::Lock(fd, LOCK_EX)) break;
    const int error = errno;
    posix::gSystem.close(fd);
    fd = -1;
    if (error != EWOULDBLOCK || !posix::PauseBeforeNextLockAttempt(attempt)) {
      errno = error;
      return false;
    }
  }
  const bool renamed = posix::gSystem.renameat(fromDir, from, toDir, to) == 0;
  if (fd >= 0) {
    const int error = errno;
    posix::gSystem.close(fd);
    errno = error;
  }
  return renamed;
}

bool RenameOver(std::u16string_view from, std::u16string_view to) {
  const auto nativeFrom = NativePath(from);
  const auto nativeTo = NativePath(to);
  if (!nativeFrom || !nativeTo) {
    errno = EINVAL;
    return false;
  }
  return posix::RenameOverAt(AT_FDCWD, nativeFrom->c_str(), AT_FDCWD, nativeTo->c_str());
}

// Where the headers know no flag, the table's renameat2 says ENOSYS anyway.
#if !defined(RENAME_NOREPLACE)
#define RENAME_NOREPLACE (1 << 0)
#endif

// Kernels before 3.15 know no renameat2 (ENOSYS), and some file systems
// refuse the flag (EINVAL: older NFS and FUSE ones, among others). link
// refuses a taken name just as the flag does, whatever bears it (it never
// follows a link at to), and unlink then drops the old name. Should the
// unlink fail, the new name, which the link has just made and is therefore
// ours, goes again, so a failure leaves both names as they were.
RenameResult posix::RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to) {
  if (posix::gSystem.renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return RenameResult::kDone;
  if (errno == EEXIST) return RenameResult::kTaken;
  if (errno != EINVAL && errno != ENOSYS) return RenameResult::kFailed;
  if (posix::gSystem.linkat(fromDir, from, toDir, to, 0) != 0) {
    return errno == EEXIST ? RenameResult::kTaken : RenameResult::kFailed;
  }
  if (posix::gSystem.unlinkat(fromDir, from, 0) == 0) return RenameResult::kDone;
  const int error = errno;
  posix::gSystem.unlinkat(toDir, to, 0);
  errno = error;
  return RenameResult::kFailed;
}

RenameResult RenameNoReplace(std::u16string_view from, std::u16string_view to) {
  const auto nativeFrom = NativePath(from);
  const auto nativeTo = NativePath(to);
  if (!nativeFrom || !nativeTo) {
    errno = EINVAL;
    return RenameResult::kFailed;
  }
  return posix::RenameNoReplaceAt(AT_FDCWD, nativeFrom->c_str(), AT_FDCWD, nativeTo->c_str());
}

// Some file systems cannot sync a folder (EINVAL, ENOTSUP): they keep no
// folder data of their own to flush.
bool posix::SyncFolderDescriptor(int fd) {
  int rc;
  do {
    rc = posix::gSystem.fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || errno == EINVAL || errno == ENOTSUP;
}

// A folder is opened read-only to be synced. A folder the caller may write
// into but not read (mode -wx) cannot be opened for the sync at all;
// refusing every file there would help nobody.
bool SyncFolderOf(std::u16string_view path) {
  const WString folder = DirectoryPart(path);
  const auto native = folder.empty() ? std::optional<std::string>(".") : NativePath(folder);
  if (!native) {
    errno = EINVAL;
    return false;
  }
  int fd;
  do {
    fd = posix::gSystem.open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EACCES;
  const bool synced = posix::SyncFolderDescriptor(fd);
  const int error = errno;
  posix::gSystem.close(fd);
  errno = error;
  return synced;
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
  if (!native || posix::gSystem.lstat(native->c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
  const mode_t oldMode = info.st_mode & 07777;
  const mode_t newMode = readOnly ? (oldMode & ~mode_t{S_IWUSR}) : (oldMode | S_IWUSR);
  return newMode == oldMode || posix::gSystem.fchmodat(AT_FDCWD, native->c_str(), newMode, AT_SYMLINK_NOFOLLOW) == 0;
}

std::int32_t PermissionBits(std::u16string_view path) {
  const auto info = Stat(path);
  if (!info) return -1;
  return static_cast<std::int32_t>(info->st_mode & 07777);
}

}  // namespace jov::platform
