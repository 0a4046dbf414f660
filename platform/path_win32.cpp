// Paths on Windows: '\' and ':' end a directory part, and the system makes
// a full path.
#include <vector>

#include "platform/native_win32.h"

namespace jov::platform {

using win32::FromApi;
using win32::NativePath;

const char16_t kPathSeparator = u'\\';

bool IsPathDelimiter(char16_t ch) { return ch == u'\\' || ch == u':'; }

// The needed size can grow between the two calls when another thread changes
// the current directory, hence the loop.
WString FullPath(std::u16string_view path) {
  const auto native = NativePath(path);
  if (!native || native->empty()) return {};
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        win32::gSystem.GetFullPathNameW(native->c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return {};
    if (length < buffer.size()) return FromApi(buffer.data(), length);
    buffer.resize(length);  // length counts the terminating zero here
  }
}

}  // namespace jov::platform
