// The temporary folder on POSIX: a private directory of the user's own under
// TMPDIR or /tmp, checked before it is trusted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/native_posix.h"

namespace jov::platform {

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
  if (posix::gSystem.lstat(path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) || named.st_uid != uid) return false;
  if ((named.st_mode & 07777) == 0700) return true;
  const int fd = posix::gSystem.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat opened {};
  const bool repaired = posix::gSystem.fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
                        opened.st_ino == named.st_ino && opened.st_uid == uid && posix::gSystem.fchmod(fd, 0700) == 0 &&
                        posix::gSystem.fstat(fd, &opened) == 0 && (opened.st_mode & 07777) == 0700;
  posix::gSystem.close(fd);
  struct stat again {};
  return repaired && posix::gSystem.lstat(path.c_str(), &again) == 0 && again.st_dev == named.st_dev &&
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
  posix::gSystem.mkdir(privatePath.c_str(), 0700);  // the umask may take bits; the check below restores them
  if (IsOwnPrivateDirectory(privatePath, uid)) return AnsiToWide(privatePath) + u'/';

  std::string pattern = base + "/jovpacktc-XXXXXX";
  if (posix::gSystem.mkdtemp(pattern.data()) == nullptr) return {};
  if (fresh != nullptr) *fresh = true;
  return AnsiToWide(pattern) + u'/';
}

bool RemoveEmptyDirectory(std::u16string_view path) {
  const auto native = posix::NativePath(path);
  return native && posix::gSystem.rmdir(native->c_str()) == 0;
}

WString CreateScratchFolder(int& error) {
  error = 0;
  const WString folder = TempDirectory();
  if (folder.empty()) {
    error = ENOENT;
    return {};
  }
  std::string pattern = WideToAnsi(folder) + "jov-scratch-XXXXXX";
  if (posix::gSystem.mkdtemp(pattern.data()) == nullptr) {
    error = errno;
    return {};
  }
  return AnsiToWide(pattern) + u'/';
}

}  // namespace jov::platform
