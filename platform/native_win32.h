// What the Win32 files of the platform layer share: windows.h, the wide
// strings the API takes, and handle conversions. Internal to platform/.
//
// windows.h is included through this header and the table's it includes
// (system_calls_win32.h), and nowhere outside platform/, so its macros
// (DeleteFile, CreateFile, min, max, ...) cannot reach the rest of the code
// base.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/system_calls_win32.h"

namespace jov::platform::win32 {

// Both are UTF-16 code units on Windows, so text moves between them unit by
// unit without any conversion.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be 16-bit on Windows");
static_assert(sizeof(std::intptr_t) >= sizeof(HANDLE), "a handle must fit the File's slot");

// The zero-terminated wide string the API wants. Copying unit by unit keeps
// clear of reading char16_t objects through wchar_t pointers.
inline std::wstring ToApi(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

inline WString FromApi(const wchar_t* text, std::size_t length) { return WString(text, text + length); }

// The path handed to the system, or nothing when it holds a NUL that would
// silently cut the name short.
inline std::optional<std::wstring> NativePath(std::u16string_view path) {
  if (path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  return ToApi(path);
}

// The conversion calls take int lengths; no path or name comes near the limit.
inline int ApiLength(std::size_t length) {
  if (length > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to convert");
  return static_cast<int>(length);
}

inline HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

inline FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace jov::platform::win32
