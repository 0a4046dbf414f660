// Writing and reading the UNAME item's value.
#include "plugin/uname.h"

#include "platform/utf8.h"

namespace jov {

namespace {

// Lower-case digits count too, though EncodeUname writes only upper case.
int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

std::string EncodeUname(std::u16string_view name) {
  const std::string utf8 = platform::WideToUtf8(name);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : utf8) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative and index kHex out of
    // bounds.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte > 32 && byte < 127 && byte != '%') {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::optional<platform::WString> DecodeUname(std::string_view value) {
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      bytes += value[i];
      continue;
    }
    // Since i is below the size, the subtraction cannot wrap; a value ending in "%4" has 2
    // characters left and is refused.
    if (value.size() - i < 3) return std::nullopt;
    const int high = HexValue(value[i + 1]);
    const int low = HexValue(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Decoded only after all escapes are undone, since one character may span several: "%C3%A9" is
  // the single U+00E9.
  platform::WString out;
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t length = platform::DecodeUtf8(bytes, i, cp);
    // "%00" is refused here as U+0000; a zero length would leave i where it is and the loop
    // endless.
    if (length == 0 || cp == 0) return std::nullopt;
    platform::AppendUtf16(out, cp);
    i += length;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace jov
