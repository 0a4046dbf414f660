// The parts of Folder that are the same on every system: moving it. The
// system calls are in folder_posix.cpp and folder_win32.cpp.
#include <utility>

#include "platform/platform.h"

namespace jov::platform {

Folder::Folder(Folder&& other) noexcept
    : handle_(other.handle_), error_(other.error_), pathOnly_(other.pathOnly_), path_(std::move(other.path_)) {
  other.handle_ = kClosed;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    error_ = other.error_;
    pathOnly_ = other.pathOnly_;
    path_ = std::move(other.path_);
    other.handle_ = kClosed;
  }
  return *this;
}

}  // namespace jov::platform
