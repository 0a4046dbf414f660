// What the POSIX files of the platform layer share: the byte path handed to
// the system, stat and flock wrappers, and the one lock on the C library's
// time-zone state. Internal to platform/.
//
// 64-bit file offsets and times on 32-bit builds too (files past 2 GiB,
// modification times past 2038): the build defines _FILE_OFFSET_BITS and
// _TIME_BITS for every file of this layer, so no system header can be seen
// without them, and the static_asserts below keep that honest.
#pragma once

#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/system_calls_posix.h"

namespace jov::platform::posix {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");
static_assert(sizeof(time_t) == 8, "times must be 64-bit");

// One read or write call never asks for more than this: counts above SSIZE_MAX
// are undefined on 32-bit systems, and Linux caps a transfer below 2 GiB anyway.
inline constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

inline int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// The byte path handed to the system, or nothing when it holds a NUL that would
// silently cut the name short.
inline std::optional<std::string> NativePath(std::u16string_view path) {
  std::string native = WideToAnsi(path);
  if (native.find('\0') != std::string::npos) return std::nullopt;
  return native;
}

// stat of what path names, following links.
inline std::optional<struct stat> Stat(std::u16string_view path) {
  const auto native = NativePath(path);
  struct stat info {};
  if (!native || posix::gSystem.stat(native->c_str(), &info) != 0) return std::nullopt;
  return info;
}

// fstat of an open descriptor; on failure error receives the reason.
inline std::optional<struct stat> StatusOf(int fd, int& error) {
  struct stat info {};
  if (posix::gSystem.fstat(fd, &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  return info;
}

// Who the file that info describes is, and its stamp (File::Identity, Stamp).
inline FileIdentity IdentityFrom(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}
inline FileStamp StampFrom(const struct stat& info) {
  auto nanoseconds = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return FileStamp{static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// A non-blocking flock, retried when a signal interrupts it.
inline bool Lock(int fd, int operation) {
  int rc;
  do {
    rc = posix::gSystem.flock(fd, operation | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// A rename or removal over a name holds its exclusive lock only for that
// moment, and a reader its shared one only while it reads a head, so a
// conflict is tried again before the file counts as held: a program that
// keeps the file open keeps it far longer and still wins. The moment is short
// as the holder reckons it, but a busy machine can keep the holder off the
// processor in its midst for longer than that: with every core loaded, holds
// of over 100 ms were seen. So the conflict is tried again quickly at first
// (2 ms apart, for 100 ms), then every 25 ms, for kLockPatienceMs in all.
inline constexpr int kLockPatienceMs = 2000;
// Waits before the attempt after attempt (counted from 1) and returns true,
// or returns false at once when the patience is spent.
inline bool PauseBeforeNextLockAttempt(int attempt) {
  constexpr int kQuickAttempts = 50;
  constexpr int kQuickPauseMs = 2;
  constexpr int kSlowPauseMs = 25;
  constexpr int kAttempts = kQuickAttempts + (kLockPatienceMs - kQuickAttempts * kQuickPauseMs) / kSlowPauseMs;
  if (attempt >= kAttempts) return false;
  const long pauseMs = attempt < kQuickAttempts ? kQuickPauseMs : kSlowPauseMs;
  const struct timespec pause = {0, pauseMs * 1000000L};
  ::nanosleep(&pause, nullptr);
  return true;
}

// The steps of RenameOver, RenameNoReplace and SyncFolderOf on names
// relative to open folders (AT_FDCWD for the current one), shared with
// Folder; each leaves errno as the failing call set it.
bool RenameOverAt(int fromDir, const char* from, int toDir, const char* to);
RenameResult RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to);
bool SyncFolderDescriptor(int fd);
// RemoveFile's steps for a name relative to an open folder.
bool RemoveAt(int dirFd, const char* name);

// The C library keeps one time-zone state for mktime and localtime_r and
// locks it inside, where ThreadSanitizer cannot see; every call that reads
// the zone takes this lock too, so concurrent exports are visibly ordered.
inline std::mutex& TimeZoneLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace jov::platform::posix
