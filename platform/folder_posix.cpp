// Folder on POSIX: the folder's own descriptor, and every name in it reached
// through that descriptor, so a path that changes meanwhile (the folder moved
// away, a link put in its place) changes nothing about where a file goes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/native_posix.h"

namespace jov::platform {

using posix::Descriptor;
using posix::NativePath;

// Read access is asked for so that Sync can fsync the descriptor. A folder
// the caller may write into but not read (mode -wx) refuses it (EACCES);
// O_PATH needs no access at all and still serves every *at call, though
// fsync then refuses it, which Sync counts as nothing to do, as SyncFolderOf
// does for such a folder.
Folder Folder::Open(std::u16string_view path) {
  Folder folder;
  const auto native = path.empty() ? std::optional<std::string>(".") : NativePath(path);
  if (!native) {
    folder.error_ = EINVAL;
    return folder;
  }
  int fd;
  do {
    fd = posix::gSystem.open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0);
  } while (fd < 0 && errno == EINTR);
#if defined(O_PATH)
  if (fd < 0 && errno == EACCES) {
    do {
      fd = posix::gSystem.open(native->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    folder.pathOnly_ = fd >= 0;
  }
#endif
  if (fd < 0) {
    folder.error_ = errno;
    return folder;
  }
  folder.handle_ = fd;
  folder.path_ = WString(path);
  if (!folder.path_.empty() && folder.path_.back() != kPathSeparator) folder.path_ += kPathSeparator;
  return folder;
}

File Folder::CreateUnique(std::u16string_view prefix, std::u16string_view suffix, WString& name) {
  if (!IsOpen()) {
    name.clear();
    File closed;
    closed.error_ = EBADF;
    return closed;
  }
  return File::CreateUniqueIn(handle_, u"", prefix, suffix, name);
}

bool Folder::RenameOver(std::u16string_view from, std::u16string_view to) {
  const auto nativeFrom = NativePath(from);
  const auto nativeTo = NativePath(to);
  if (!IsOpen() || !nativeFrom || !nativeTo) {
    errno = IsOpen() ? EINVAL : EBADF;
    return false;
  }
  const int fd = Descriptor(handle_);
  return posix::RenameOverAt(fd, nativeFrom->c_str(), fd, nativeTo->c_str());
}

RenameResult Folder::RenameNoReplace(std::u16string_view from, std::u16string_view to) {
  const auto nativeFrom = NativePath(from);
  const auto nativeTo = NativePath(to);
  if (!IsOpen() || !nativeFrom || !nativeTo) {
    errno = IsOpen() ? EINVAL : EBADF;
    return RenameResult::kFailed;
  }
  const int fd = Descriptor(handle_);
  return posix::RenameNoReplaceAt(fd, nativeFrom->c_str(), fd, nativeTo->c_str());
}

// As RemoveFile, within the folder.
bool Folder::Remove(std::u16string_view name) {
  const auto native = NativePath(name);
  if (!IsOpen() || !native) {
    errno = IsOpen() ? EINVAL : EBADF;
    return false;
  }
  return posix::RemoveAt(Descriptor(handle_), native->c_str());
}

bool Folder::Sync() {
  if (!IsOpen()) {
    errno = EBADF;
    return false;
  }
  return pathOnly_ || posix::SyncFolderDescriptor(Descriptor(handle_));
}

void Folder::Close() {
  if (!IsOpen()) return;
  posix::gSystem.close(Descriptor(handle_));
  handle_ = kClosed;
}

}  // namespace jov::platform
