// The table of system calls (system_calls_posix.h) with the system's own
// functions in it, and the test-only way to change an entry.
#include "platform/system_calls_posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/platform_detail.h"

namespace jov::platform {

namespace posix {

namespace {

// Fixed-signature forms of the calls that have none, or that not every
// system has; each keeps the call's own result and errno.
int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
// openat is variadic in C, so its own address has a type that a pointer with fixed parameters
// can't hold. The mode is passed on each call; the system ignores it unless the flags can create a
// file.
int OpenFileAt(int dirFd, const char* path, int flags, mode_t mode) { return ::openat(dirFd, path, flags, mode); }
// The third argument is an int here, so commands that take a pointer, such as F_SETLK, can't go
// through this entry. Commands that need no argument get a dummy, as in the F_GETFD check with 0.
int ControlFile(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }

int RenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
#if defined(RENAME_NOREPLACE)
  return ::renameat2(fromDir, from, toDir, to, flags);
#else
  static_cast<void>(fromDir), static_cast<void>(from), static_cast<void>(toDir), static_cast<void>(to);
  static_cast<void>(flags);
  // A kernel without the call also answers ENOSYS, so a caller can treat both cases alike.
  errno = ENOSYS;
  return -1;
#endif
}

// Outside Linux the entry still points to a function, one that fails with ENOSYS, so callers need
// no null check.
int SyncFileRange(int fd, off_t offset, off_t length, unsigned flags) {
#if defined(__linux__)
  return ::sync_file_range(fd, offset, length, flags);
#else
  static_cast<void>(fd), static_cast<void>(offset), static_cast<void>(length), static_cast<void>(flags);
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

// In table order: designated initializers refuse any other.
const SystemCalls kSystemDefaults = {
    .open = &OpenFile,
    .openat = &OpenFileAt,
    .close = &::close,
    .dup2 = &::dup2,
    .read = &::read,
    .write = &::write,
    .preadv = &::preadv,
    .writev = &::writev,
    .fsync = &::fsync,
    .sync_file_range = &SyncFileRange,
    .lseek = &::lseek,
    .ftruncate = &::ftruncate,
    .fstat = &::fstat,
    .stat = &::stat,
    .lstat = &::lstat,
    .fstatat = &::fstatat,
    .fcntl = &ControlFile,
    .flock = &::flock,
    .rename = &::rename,
    .renameat = &::renameat,
    .renameat2 = &RenameAt2,
    .link = &::link,
    .linkat = &::linkat,
    .unlink = &::unlink,
    .unlinkat = &::unlinkat,
    .mkdir = &::mkdir,
    .mkdtemp = &::mkdtemp,
    .mkostemp = &::mkostemp,
    .rmdir = &::rmdir,
    .fchmod = &::fchmod,
    .fchmodat = &::fchmodat,
    .fchown = &::fchown,
    .futimens = &::futimens,
    .getcwd = &::getcwd,
};

// The working copy that the platform code calls through. Its entries are plain pointers without a
// lock, so swap one only while no other thread makes calls.
SystemCalls gSystem = kSystemDefaults;

}  // namespace posix

namespace {

// The cast to SystemCall drops the signature, and the setter casts back to the member's own type,
// so the compiler can't catch a replacement with the wrong parameters. Null restores the default:
// SetSystemCall("fsync", nullptr) puts ::fsync back.
#define JOV_SYSTEM_CALL_ENTRY(callName, result, parameters, arguments)                                   \
  detail::SystemCallEntry{#callName, reinterpret_cast<SystemCall>(posix::kSystemDefaults.callName),          \
                          [](SystemCall call) {                                                            \
                            posix::gSystem.callName =                                                       \
                                call != nullptr ? reinterpret_cast<decltype(posix::gSystem.callName)>(call) \
                                                : posix::kSystemDefaults.callName;                          \
                          }},
// Each expansion ends in its own comma, so the list needs no separators.
const detail::SystemCallEntry kEntries[] = {JOV_POSIX_SYSTEM_CALLS(JOV_SYSTEM_CALL_ENTRY)};
#undef JOV_SYSTEM_CALL_ENTRY

}  // namespace

// The array is static, so the entry pointers that Find returns outlive this span.
std::span<const detail::SystemCallEntry> detail::SystemCallEntries() { return kEntries; }

}  // namespace jov::platform
