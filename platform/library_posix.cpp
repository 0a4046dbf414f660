// Libraries on POSIX: a library opened by its full path at run time, and the
// functions it exports.
#include <dlfcn.h>

#include <string>

#include "platform/platform.h"

namespace jov::platform {

// A path without a '/' would send dlopen through LD_LIBRARY_PATH, the run
// path and the system folders, so only a full path is taken. RTLD_NOW makes
// a library with a missing symbol fail here, not at its first call;
// RTLD_LOCAL keeps its names from standing in for anyone else's.
void* OpenLibrary(std::u16string_view path, std::string& error) {
  const std::string file = WideToAnsi(path);
  if (file.empty() || file.front() != '/' || file.find('\0') != std::string::npos) {
    error = file + ": not a full path";
    return nullptr;
  }
  ::dlerror();  // a stale message must not be taken for this call's
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    error = reason != nullptr ? reason : file + ": cannot be loaded";
  }
  return library;
}

LibraryFunction LibrarySymbol(void* library, const char* name) {
  // POSIX guarantees that the object pointer dlsym returns converts to a
  // function pointer.
  return reinterpret_cast<LibraryFunction>(::dlsym(library, name));
}

}  // namespace jov::platform
