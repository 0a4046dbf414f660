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

// Characters a name is never shown or created with: controls (C0, DEL and
// C1, which a terminal takes for the start of an escape sequence), what
// Windows forbids in a name, and the marks that reorder or hide text
// (invoice<U+202E>fdp.exe shows as invoiceexe.pdf). The code units for
// bytes that were not UTF-8 (U+DC80-U+DCFF on POSIX) are none of these.
bool IsReplaced(char16_t ch) {
  return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || std::u16string_view(u"<>:\"|?*").find(ch) != std::u16string_view::npos ||
         (ch >= 0x200B && ch <= 0x200F) || (ch >= 0x202A && ch <= 0x202E) || ch == 0x2060 ||
         (ch >= 0x2066 && ch <= 0x2069) || ch == 0xFEFF;
}

// The name reduced to what any platform can create inside a folder; empty,
// "." and ".." are left for the caller.
WString PortableName(std::u16string_view stored) {
  const std::size_t start =
      NameStart(stored, [](char16_t ch) { return ch == u'\\' || ch == u'/'; });
  std::u16string_view name = stored.substr(start);
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == u':') name.remove_prefix(2);
  WString out(name);
  for (char16_t& ch : out) {
    if (IsReplaced(ch)) ch = u'_';
  }
  return out;
}

// Windows opens a device for these names whatever follows the first dot, and
// ignores spaces before that dot ("nul  .txt" is NUL). COM and LPT take the
// digits 0-9 and the superscripts 1-3.
bool IsDeviceName(std::u16string_view name) {
  std::u16string_view rest = name.substr(0, std::min(name.find(u'.'), name.size()));
  while (!rest.empty() && rest.back() == u' ') rest.remove_suffix(1);
  WString base(rest);
  for (char16_t& ch : base) ch = AsciiUpper(ch);
  if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL" || base == u"CONIN$" || base == u"CONOUT$") {
    return true;
  }
  return base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) &&
         ((base[3] >= u'0' && base[3] <= u'9') || base[3] == 0x00B9 || base[3] == 0x00B2 || base[3] == 0x00B3);
}

bool IsEmptyOrDots(std::u16string_view name) { return name.empty() || name == u"." || name == u".."; }

bool IsSurrogatePairAt(std::u16string_view text, std::size_t pos) {
  return pos + 1 < text.size() && text[pos] >= 0xD800 && text[pos] <= 0xDBFF && text[pos + 1] >= 0xDC00 &&
         text[pos + 1] <= 0xDFFF;
}

// The length of the longest start of text, cut between characters, that
// measures at most room.
std::size_t FittingPrefix(std::u16string_view text, std::size_t room, NameMeasure measure) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t units = IsSurrogatePairAt(text, pos) ? 2 : 1;
    const std::size_t size = measure(text.substr(pos, units));
    if (used + size > room) break;
    used += size;
    pos += units;
  }
  return pos;
}

// Real extensions are short; a longer "extension" is just part of the name.
constexpr std::size_t kLongestKeptExtension = 32;

}  // namespace

std::size_t PosixNameBytes(std::u16string_view name) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i];
    if (IsSurrogatePairAt(name, i)) {
      bytes += 4;
      ++i;
    } else if (unit < 0x80 || (unit >= 0xD800 && unit <= 0xDFFF)) {
      bytes += 1;  // ASCII, a byte that was not UTF-8, or the '?' of a lone surrogate
    } else {
      bytes += unit < 0x800 ? 2 : 3;
    }
  }
  return bytes;
}

std::size_t Utf16NameUnits(std::u16string_view name) { return name.size(); }

WString ShortenedName(std::u16string_view name, std::size_t limit, NameMeasure measure) {
  if (measure(name) <= limit) return WString(name);
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos && dot > 0) {
    const std::u16string_view extension = name.substr(dot);
    const std::size_t extensionSize = measure(extension);
    if (extensionSize <= kLongestKeptExtension && extensionSize < limit) {
      const std::u16string_view stem = name.substr(0, dot);
      const std::size_t kept = FittingPrefix(stem, limit - extensionSize, measure);
      if (kept > 0) return WString(stem.substr(0, kept)) + WString(extension);
    }
  }
  return WString(name.substr(0, FittingPrefix(name, limit, measure)));
}

// The fallback is reduced like the stored name, so a hostile archive name
// cannot slip through it either. The name is cut before the Windows rules
// look at it, since a cut can end it in a dot or a space; a device name's '_'
// can then make it one unit too long, and the second cut leaves that '_' in
// front (it only takes from the end).
WString EntryFileName(std::u16string_view stored, std::u16string_view fallback, bool windowsRules,
                      std::size_t suffixRoom) {
  WString name = PortableName(stored);
  if (IsEmptyOrDots(name)) name = PortableName(fallback);
  if (IsEmptyOrDots(name)) name.assign(1, u'_');
  const NameMeasure measure = windowsRules ? &Utf16NameUnits : &PosixNameBytes;
  const std::size_t limit = kMaxNameLength - std::min(suffixRoom, kMaxNameLength - 1);
  name = ShortenedName(name, limit, measure);
  if (IsEmptyOrDots(name)) name.assign(1, u'_');  // only with a room of less than one character
  if (windowsRules) {
    if (IsDeviceName(name)) name = ShortenedName(WString(u"_") + name, limit, measure);
    if (name.back() == u'.' || name.back() == u' ') name.back() = u'_';
  }
  return name;
}

WString WithoutExtension(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  return WString(dot == std::u16string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

}  // namespace jov::platform
