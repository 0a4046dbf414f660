// The POSIX system calls this layer makes for files and folders, in one table
// of function pointers. Every such call goes through the table, so a test can
// put a stand-in in any entry (platform.h: SetSystemCall) and make that call
// fail at any point of any operation; the product never changes it.
//
// Each entry has a fixed signature, so the variadic calls (open, fcntl) and
// those whose presence depends on the system (renameat2, sync_file_range) are
// reached through small adapters with the system's own contract: the result
// and errno exactly as the call gives them. Internal to platform/ and its tests.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

namespace jov::platform::posix {

// Every file that sees the table sees 64-bit offsets and times, as the
// layer's own files do: a stand-in compiled without them would read its
// arguments with another layout.
static_assert(sizeof(off_t) == 8, "compile with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "compile with _TIME_BITS=64");

// X(name, result, parameters, arguments) for every entry, in table order.
// Tests use the list to write one stand-in per entry.
#define JOV_POSIX_SYSTEM_CALLS(X)                                                                       \
  X(open, int, (const char* path, int flags, mode_t mode), (path, flags, mode))                        \
  X(openat, int, (int dirFd, const char* path, int flags, mode_t mode), (dirFd, path, flags, mode))    \
  X(close, int, (int fd), (fd))                                                                         \
  X(dup2, int, (int fd, int newFd), (fd, newFd))                                                        \
  X(read, ssize_t, (int fd, void* buffer, size_t count), (fd, buffer, count))                           \
  X(write, ssize_t, (int fd, const void* buffer, size_t count), (fd, buffer, count))                    \
  X(preadv, ssize_t, (int fd, const struct iovec* vector, int count, off_t offset),                     \
    (fd, vector, count, offset))                                                                        \
  X(writev, ssize_t, (int fd, const struct iovec* vector, int count), (fd, vector, count))              \
  X(fsync, int, (int fd), (fd))                                                                         \
  X(sync_file_range, int, (int fd, off_t offset, off_t length, unsigned flags),                         \
    (fd, offset, length, flags))                                                                        \
  X(lseek, off_t, (int fd, off_t offset, int whence), (fd, offset, whence))                             \
  X(ftruncate, int, (int fd, off_t length), (fd, length))                                               \
  X(fstat, int, (int fd, struct stat* info), (fd, info))                                                \
  X(stat, int, (const char* path, struct stat* info), (path, info))                                     \
  X(lstat, int, (const char* path, struct stat* info), (path, info))                                    \
  X(fstatat, int, (int dirFd, const char* path, struct stat* info, int flags), (dirFd, path, info, flags)) \
  X(fcntl, int, (int fd, int command, int argument), (fd, command, argument))                           \
  X(flock, int, (int fd, int operation), (fd, operation))                                               \
  X(rename, int, (const char* from, const char* to), (from, to))                                        \
  X(renameat, int, (int fromDir, const char* from, int toDir, const char* to), (fromDir, from, toDir, to))   \
  X(renameat2, int, (int fromDir, const char* from, int toDir, const char* to, unsigned flags),          \
    (fromDir, from, toDir, to, flags))                                                                  \
  X(link, int, (const char* from, const char* to), (from, to))                                          \
  X(linkat, int, (int fromDir, const char* from, int toDir, const char* to, int flags),                  \
    (fromDir, from, toDir, to, flags))                                                                  \
  X(unlink, int, (const char* path), (path))                                                            \
  X(unlinkat, int, (int dirFd, const char* path, int flags), (dirFd, path, flags))                      \
  X(mkdir, int, (const char* path, mode_t mode), (path, mode))                                          \
  X(mkdtemp, char*, (char* pattern), (pattern))                                                         \
  X(mkostemp, int, (char* pattern, int flags), (pattern, flags))                                        \
  X(rmdir, int, (const char* path), (path))                                                             \
  X(fchmod, int, (int fd, mode_t mode), (fd, mode))                                                     \
  X(fchmodat, int, (int dirFd, const char* path, mode_t mode, int flags), (dirFd, path, mode, flags))   \
  X(fchown, int, (int fd, uid_t owner, gid_t group), (fd, owner, group))                                \
  X(futimens, int, (int fd, const struct timespec* times), (fd, times))                                 \
  X(getcwd, char*, (char* buffer, size_t size), (buffer, size))

// The table: one pointer an entry, named as the call, each the system's own
// until a test puts a stand-in there.
struct SystemCalls {
#define JOV_SYSTEM_CALL_FIELD(name, result, parameters, arguments) result(*name) parameters;
  JOV_POSIX_SYSTEM_CALLS(JOV_SYSTEM_CALL_FIELD)
#undef JOV_SYSTEM_CALL_FIELD
};

// The entries in use. Read on every call; written only by SetSystemCall,
// while no operation runs.
extern SystemCalls gSystem;
// The system's own functions, as the table starts.
extern const SystemCalls kSystemDefaults;

}  // namespace jov::platform::posix
