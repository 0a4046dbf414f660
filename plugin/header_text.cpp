// Writing and reading the comma text of the archive header.
#include "plugin/header_text.h"

#include "plugin/uname.h"

namespace jov {

namespace {
// Zero is not a blank here: SplitCommaText treats it as the end of the text, not as a separator.
bool IsBlank(char16_t ch) { return ch >= 1 && ch <= 32; }
char16_t AsciiUpper(char16_t ch) { return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : ch; }
}  // namespace

// The length goes in low byte first: 300 (0x012C) gives head[8] = 0x2C and head[9] = 0x01. Bytes
// that neither the magic nor the length sets stay zero from the initialiser.
std::array<std::uint8_t, kHeadBytes> BuildHead(std::uint16_t headerLength) {
  std::array<std::uint8_t, kHeadBytes> head{};
  for (std::size_t i = 0; i < sizeof kMagic; ++i) head[i] = static_cast<std::uint8_t>(kMagic[i]);
  head[8] = static_cast<std::uint8_t>(headerLength);
  head[9] = static_cast<std::uint8_t>(headerLength >> 8);
  return head;
}

// The four fixed zeros and eight digits from the loop, highest four bits first, make the twelve:
// 255 becomes $0000000000FF.
platform::WString FormatNumber(std::uint32_t value) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  platform::WString text = u"$0000";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xFu];
  return text;
}

platform::WString BuildCommaText(const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
  platform::WString text;
  for (const auto& [key, value] : pairs) {
    if (value.empty()) continue;
    const platform::WString item = key + u"=" + value;
    bool quote = false;
    // These are the characters that SplitCommaText would take as a separator or an opening quote,
    // so an item holding one must be quoted to read back whole.
    for (char16_t ch : item) quote = quote || IsBlank(ch) || ch == u',' || ch == u'"';
    if (!text.empty()) text += u',';
    if (!quote) {
      text += item;
      continue;
    }
    text += u'"';
    for (char16_t ch : item) {
      // The key is inside the quotes too: key CMT with value a "b" is written as "CMT=a ""b""".
      if (ch == u'"') text += u'"';
      text += ch;
    }
    text += u'"';
  }
  return text;
}

std::vector<platform::WString> SplitCommaText(std::u16string_view text) {
  // A zero character ends the text; past it nothing is read, and no scan can
  // stall on it.
  if (const std::size_t zero = text.find(u'\0'); zero != std::u16string_view::npos) text = text.substr(0, zero);
  std::vector<platform::WString> items;
  std::size_t i = 0;
  const std::size_t end = text.size();
  auto skipBlanks = [&] {
    while (i < end && IsBlank(text[i])) ++i;
  };
  skipBlanks();
  // Every pass moves i forward, past an item's characters, a quote or a comma. At a comma the item
  // is empty, so a,,b gives a, an empty item and b.
  while (i < end) {
    platform::WString item;
    // A quote opens a quoted item only at its start; inside an unquoted item it is an ordinary
    // character.
    if (text[i] == u'"') {
      ++i;
      while (i < end) {
        if (text[i] == u'"') {
          // The pair must be tested before the closing quote, or the first of two quotes would end
          // the item. A quoted item that is never closed runs to the end of the text and is kept.
          if (i + 1 < end && text[i + 1] == u'"') {
            item += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      const std::size_t start = i;
      while (i < end && text[i] > 32 && text[i] != u',') ++i;
      item.assign(text.substr(start, i - start));
    }
    items.push_back(std::move(item));
    skipBlanks();
    // The comma is optional, because blanks alone separate items too: "a b" and "a , b" both give
    // two items.
    if (i < end && text[i] == u',') {
      ++i;
      skipBlanks();
      if (i == end) items.emplace_back();  // a trailing comma leaves one empty item
    }
  }
  return items;
}

std::optional<platform::WString> FindValue(const std::vector<platform::WString>& items, std::u16string_view key) {
  for (const platform::WString& item : items) {
    const std::size_t eq = item.find(u'=');
    // Comparing lengths first keeps the loop below inside both strings and stops a key from
    // matching as a mere prefix, such as URL against URLX.
    if (eq == platform::WString::npos || eq != key.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < eq && same; ++k) same = AsciiUpper(item[k]) == AsciiUpper(key[k]);
    // Only the first = splits, so CMT=a=b yields a=b. An item with nothing after its = yields an
    // empty string, not nullopt.
    if (same) return item.substr(eq + 1);
  }
  return std::nullopt;
}

std::int64_t ParseNumber(std::u16string_view text) { return TryParseNumber(text).value_or(0); }

std::optional<std::int64_t> TryParseNumber(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  std::u16string_view rest = text.substr(i);
  bool hex = false;
  if (!rest.empty() && (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X')) {
    hex = true;
    rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
    hex = true;
    rest.remove_prefix(2);
  }
  if (hex) {
    // A prefix without digits is not a number, so "$" alone must not pass as zero.
    if (rest.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char16_t ch : rest) {
      unsigned digit;
      if (ch >= u'0' && ch <= u'9') digit = ch - u'0';
      else if (ch >= u'a' && ch <= u'f') digit = ch - u'a' + 10;
      else if (ch >= u'A' && ch <= u'F') digit = ch - u'A' + 10;
      else return std::nullopt;
      // Tested before the multiplication: if any of the top four bits is set, value * 16 would
      // push it out. Leading zeros cost nothing, so sixteen significant digits still fit.
      if (value >> 60 != 0) return std::nullopt;
      value = value * 16 + digit;
    }
    // Sixteen F digits therefore come back as -1.
    return static_cast<std::int64_t>(value);
  }
  bool negative = false;
  // Signs belong to decimal numbers only: "-$5" fails at the $ in the loop below, and "$-5" fails
  // at the minus in the hexadecimal loop.
  if (!rest.empty() && (rest[0] == u'+' || rest[0] == u'-')) {
    negative = rest[0] == u'-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char16_t ch : rest) {
    if (ch < u'0' || ch > u'9') return std::nullopt;
    // The limit leaves room for the largest digit, 9, so the next line cannot wrap around.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + (ch - u'0');
  }
  // Applies to the magnitude, before the sign, so the negation below cannot overflow; the smallest
  // accepted number is -INT64_MAX.
  if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

// Missing items and damaged numbers do not stop the parse: texts become empty and numbers 0. Only
// checkable records whether CRC and SIZE were really there and readable.
void ParseHeaderText(ArchiveEntry& entry) {
  platform::WString text = platform::AnsiToWide(entry.recdata);
  if (const std::size_t zero = text.find(u'\0'); zero != platform::WString::npos) text.resize(zero);
  const std::vector<platform::WString> items = SplitCommaText(text);
  auto textOf = [&](std::u16string_view key) {
    return platform::WideToAnsi(FindValue(items, key).value_or(platform::WString()));
  };
  auto numberOf = [&](std::u16string_view key) {
    return ParseNumber(FindValue(items, key).value_or(platform::WString()));
  };
  entry.inarcfn = textOf(u"NAME");
  const std::optional<platform::WString> crcText = FindValue(items, u"CRC");
  const std::optional<platform::WString> sizeText = FindValue(items, u"SIZE");
  // Tests that a number was read, not its value, so a stored CRC or SIZE of 0 counts as present.
  // DecodeEntry refuses an entry where this is false.
  entry.checkable = crcText && sizeText && TryParseNumber(*crcText) && TryParseNumber(*sizeText);
  entry.crc32 = static_cast<std::uint32_t>(numberOf(u"CRC"));
  entry.date = static_cast<std::int32_t>(static_cast<std::uint32_t>(numberOf(u"DATE")));
  // Keeps the low 32 bits: a SIZE of 5000000000 is stored as 705032704, and $0000FFFFFFFF as -1.
  // DecodeEntry compares sizes as unsigned 32-bit values to match.
  entry.size = static_cast<std::int32_t>(static_cast<std::uint32_t>(numberOf(u"SIZE")));
  entry.csize = static_cast<std::int32_t>(static_cast<std::uint32_t>(numberOf(u"CSIZE")));
  entry.cmt = textOf(u"CMT");
  entry.url = textOf(u"URL");
  entry.origname = textOf(u"ORIG");
  const std::optional<platform::WString> uname = DecodeUname(textOf(u"UNAME"));
  // An empty uname marks a missing or undecodable UNAME and makes EntryName fall back to NAME.
  entry.uname = uname.value_or(platform::WString());
}

platform::WString EntryName(const ArchiveEntry& entry) {
  return entry.uname.empty() ? platform::AnsiToWide(entry.inarcfn) : entry.uname;
}

// Only recdata changes. An override goes into the text but leaves inarcfn, uname and origname as
// they were, so the fields and the text differ until ParseHeaderText runs again.
void BuildHeaderText(ArchiveEntry& entry, const platform::WString& nameOverride) {
  const bool overridden = !nameOverride.empty();
  const platform::WString name = overridden ? nameOverride : entry.uname;
  const std::string ansiName = overridden ? platform::WideToAnsi(nameOverride) : entry.inarcfn;
  // Readers that know only NAME get it as always; UNAME is added only for a
  // name the system code page cannot hold, so other archives keep their bytes.
  const bool needsUname = !name.empty() && platform::AnsiToWide(ansiName) != name;
  // The order here is the order of the items in the text. Empty texts drop out in BuildCommaText,
  // but FormatNumber never returns an empty one, so the four numbers are written even when zero
  // and ParseHeaderText finds CRC and SIZE again.
  const std::vector<std::pair<std::u16string, std::u16string>> pairs = {
      {u"CMT", platform::AnsiToWide(entry.cmt)},
      {u"URL", platform::AnsiToWide(entry.url)},
      {u"ORIG", platform::AnsiToWide(overridden ? platform::WideToAnsi(nameOverride) : entry.origname)},
      {u"NAME", platform::AnsiToWide(ansiName)},
      {u"UNAME", needsUname ? platform::Widen(EncodeUname(name)) : platform::WString()},
      {u"CRC", FormatNumber(entry.crc32)},
      {u"DATE", FormatNumber(static_cast<std::uint32_t>(entry.date))},
      {u"SIZE", FormatNumber(static_cast<std::uint32_t>(entry.size))},
      {u"CSIZE", FormatNumber(static_cast<std::uint32_t>(entry.csize))},
  };
  entry.recdata = platform::WideToAnsi(BuildCommaText(pairs));
}

}  // namespace jov
