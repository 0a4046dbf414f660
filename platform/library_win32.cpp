// Libraries on Windows: a library opened by its full path at run time, and
// the functions it exports.
#include <optional>
#include <string>

#include "platform/native_win32.h"

namespace jov::platform {

using win32::NativePath;

// LOAD_WITH_ALTERED_SEARCH_PATH looks for the library's own imports in its
// folder rather than in the program's.
void* OpenLibrary(std::u16string_view path, std::string& error) {
  const bool full = path.size() > 2 && (path[1] == u':' || (IsPathDelimiter(path[0]) && IsPathDelimiter(path[1])));
  const std::optional<std::wstring> file = NativePath(path);
  if (!full || !file) {
    error = WideToAnsi(path) + ": not a full path";
    return nullptr;
  }
  HMODULE library = ::LoadLibraryExW(file->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) error = WideToAnsi(path) + ": " + ErrorText(static_cast<int>(::GetLastError()));
  return library;
}

LibraryFunction LibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<LibraryFunction>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace jov::platform
