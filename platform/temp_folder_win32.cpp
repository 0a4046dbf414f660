// The temporary folder on Windows: the user's, as GetTempPathW names it.
#include <vector>

#include "platform/native_win32.h"

namespace jov::platform {

using win32::FromApi;
using win32::NativePath;

// Asked with a buffer too small (the first call, with none), GetTempPathW
// returns the length it needs with the terminating zero and leaves the buffer
// undefined; the answer may grow between calls when another thread sets TMP,
// hence the loop. A path that does not fit is never used cut short.
WString TempDirectory(bool* fresh) {
  if (fresh != nullptr) *fresh = false;
  std::vector<wchar_t> buffer;
  DWORD length = win32::gSystem.GetTempPathW(0, nullptr);
  while (length > buffer.size()) {
    buffer.resize(length);
    length = win32::gSystem.GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (length == 0) return {};
  WString dir = FromApi(buffer.data(), length);
  if (dir.back() != kPathSeparator) dir += kPathSeparator;
  return dir;
}

bool RemoveEmptyDirectory(std::u16string_view path) {
  const auto native = NativePath(path);
  return native && win32::gSystem.RemoveDirectoryW(native->c_str()) != 0;
}

WString CreateScratchFolder(int& error) {
  error = ERROR_NOT_SUPPORTED;
  return {};
}

}  // namespace jov::platform
