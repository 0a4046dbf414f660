// ANSI text on POSIX: the system's 8-bit code page is UTF-8, and any byte
// string survives the way to UTF-16 and back.
#include "platform/platform.h"
#include "platform/utf8.h"

namespace jov::platform {

namespace {

// Bytes that are not valid UTF-8 become these code units. They are lone low
// surrogates, which no valid UTF-8 decodes to, so the way back is unambiguous.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kEscapeFirst = 0xDC80;
constexpr char16_t kEscapeLast = 0xDCFF;

}  // namespace

WString AnsiToWide(std::string_view text) {
  WString out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeUtf8(text, pos, codePoint);
    if (length == 0) {
      // Only the lead byte is escaped: the bytes after it get their own
      // chance, so a truncated sequence never swallows a valid character.
      out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(text[pos])));
      ++pos;
      continue;
    }
    AppendUtf16(out, codePoint);
    pos += length;
  }
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char16_t unit = text[pos];
    char32_t pair = 0;
    if (SurrogatePairAt(text, pos, pair)) {
      AppendUtf8(out, pair);
      ++pos;
    } else if (unit >= kEscapeFirst && unit <= kEscapeLast) {
      out.push_back(static_cast<char>(unit - kEscapeBase));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.push_back('?');
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace jov::platform
