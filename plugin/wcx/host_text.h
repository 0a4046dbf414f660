// Text crossing the interface: 8-bit strings in the system code page and
// UTF-16 strings, both turned into the library's wide paths once, at the
// export, and back into the host's fixed-size fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"

namespace jov {

inline platform::WString FromHost(const char* text) { return platform::AnsiToWide(text); }

inline platform::WString FromHost(const WCHAR* text) {
  platform::WString out;
  for (; *text != 0; ++text) out += static_cast<char16_t>(*text);
  return out;
}

// A directory the host named, ending with the separator, ready for a name.
inline platform::WString AsDirectory(platform::WString directory) {
  if (directory.empty() || directory.back() != platform::kPathSeparator) directory += platform::kPathSeparator;
  return directory;
}

// Copies text into a host field of capacity units, cut to capacity - 1 units
// and ended by a zero.
inline void ToHost(std::string_view text, char* field, std::size_t capacity) {
  const std::size_t count = std::min(text.size(), capacity - 1);
  std::memcpy(field, text.data(), count);
  field[count] = '\0';
}

inline void ToHost(std::u16string_view text, WCHAR* field, std::size_t capacity) {
  const std::size_t count = std::min(text.size(), capacity - 1);
  for (std::size_t i = 0; i < count; ++i) field[i] = static_cast<WCHAR>(text[i]);
  field[count] = 0;
}

}  // namespace jov
