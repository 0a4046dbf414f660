// Path parts and the names entries are given, by text alone: the same on
// every system but for the delimiters, which path_posix.cpp and
// path_win32.cpp name along with the full path of a relative one.
#include <algorithm>

#include "platform/platform.h"

namespace jov::platform {

namespace {

// Index of the first character after the last one that satisfies isCut, or 0.
template <typename Predicate>
std::size_t NameStart(std::u16string_view path, Predicate isCut) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isCut(path[i - 1])) return i;
  }
  return 0;
}

}  // namespace

WString FileNamePart(std::u16string_view path) {
  return WString(path.substr(NameStart(path, IsPathDelimiter)));
}

WString DirectoryPart(std::u16string_view path) {
  return WString(path.substr(0, NameStart(path, IsPathDelimiter)));
}

// Both slashes on every platform: Windows also takes '/' as a separator in the
// calls that open files, so a name kept with a '/' there could climb out of
// the target directory ("../x").
WString StoredNamePart(std::u16string_view name) {
  return WString(name.substr(
      NameStart(name, [](char16_t ch) { return ch == u'\\' || ch == u'/' || IsPathDelimiter(ch); })));
}

#if defined(_WIN32)
const bool kWindowsNameRules = true;
#else
const bool kWindowsNameRules = false;
#endif

namespace {

bool IsAsciiLetter(char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); }
char16_t AsciiUpper(char16_t ch) { return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : ch; }

// The name reduced to what any platform can create inside a folder; empty,
// "." and ".." are left for the caller.
WString PortableName(std::u16string_view stored) {
  const std::size_t start =
      NameStart(stored, [](char16_t ch) { return ch == u'\\' || ch == u'/'; });
  std::u16string_view name = stored.substr(start);
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == u':') name.remove_prefix(2);
  WString out(name);
  for (char16_t& ch : out) {
    if (ch < 0x20 || ch == 0x7F || std::u16string_view(u"<>:\"|?*").find(ch) != std::u16string_view::npos) ch = u'_';
  }
  return out;
}

bool IsDeviceName(std::u16string_view name) {
  WString base(name.substr(0, std::min(name.find(u'.'), name.size())));
  for (char16_t& ch : base) ch = AsciiUpper(ch);
  if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL") return true;
  return base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) && base[3] >= u'1' &&
         base[3] <= u'9';
}

bool IsEmptyOrDots(std::u16string_view name) { return name.empty() || name == u"." || name == u".."; }

}  // namespace

// The fallback is reduced like the stored name, so a hostile archive name
// cannot slip through it either.
WString EntryFileName(std::u16string_view stored, std::u16string_view fallback, bool windowsRules) {
  WString name = PortableName(stored);
  if (IsEmptyOrDots(name)) name = PortableName(fallback);
  if (IsEmptyOrDots(name)) name.assign(1, u'_');
  if (windowsRules) {
    if (IsDeviceName(name)) name = WString(u"_") + name;
    if (name.back() == u'.' || name.back() == u' ') name.back() = u'_';
  }
  return name;
}

WString WithoutExtension(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  return WString(dot == std::u16string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

}  // namespace jov::platform
