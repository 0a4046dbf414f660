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

// True when a UTF-16 name holds a surrogate without its partner. Such a name
// names no file: converted, it would become '?', which could name another
// one, so the exports refuse it. 8-bit names have no such units.
inline bool HasLoneSurrogate(const char*) { return false; }
inline bool HasLoneSurrogate(const WCHAR* text) {
  for (; text != nullptr && *text != 0; ++text) {
    const auto unit = static_cast<char16_t>(*text);
    if (unit >= 0xD800 && unit <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      ++text;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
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

inline std::size_t AnsiLength(std::u16string_view name) { return platform::WideToAnsi(name).size(); }

// A name into a host field of capacity units, cut to what fits before the
// ending zero at a character boundary: never half of a multi-byte character
// of the code page, never a high surrogate without its partner. An 8-bit
// name is shortened first, as the file systems' limit shortens names, so
// that a name whose characters take more than one byte each keeps its
// extension in the 260 bytes of ReadHeader's record.
inline void ToHostName(std::u16string_view wholeName, char* field, std::size_t capacity) {
  const platform::WString name = platform::ShortenedName(wholeName, capacity - 1, &AnsiLength);
  std::string text;
  for (std::size_t i = 0; i < name.size();) {
    const bool pair = i + 1 < name.size() && name[i] >= 0xD800 && name[i] <= 0xDBFF && name[i + 1] >= 0xDC00 &&
                      name[i + 1] <= 0xDFFF;
    const std::size_t units = pair ? 2 : 1;
    const std::string character = platform::WideToAnsi(name.substr(i, units));
    if (text.size() + character.size() > capacity - 1) break;
    text += character;
    i += units;
  }
  ToHost(text, field, capacity);
}
inline void ToHostName(std::u16string_view name, WCHAR* field, std::size_t capacity) {
  std::size_t count = std::min(name.size(), capacity - 1);
  if (count > 0 && count < name.size() && name[count - 1] >= 0xD800 && name[count - 1] <= 0xDBFF) --count;
  ToHost(name.substr(0, count), field, capacity);
}

}  // namespace jov
