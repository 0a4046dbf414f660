// The archive's head and header text: comma text of KEY=VALUE items, numbers
// as "$" and twelve hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "plugin/archive_format.h"
#include "plugin/archive_entry.h"

namespace jov {

// The head: magic, a zero byte, the header text length (16-bit little-endian).
std::array<std::uint8_t, kHeadBytes> BuildHead(std::uint16_t headerLength);

// "$" and exactly 12 upper-case hexadecimal digits of the 32-bit pattern, so
// every number item has the same length whatever its value.
platform::WString FormatNumber(std::uint32_t value);

// Joins KEY=VALUE items with commas. Pairs with an empty value are left out;
// an item holding a character 1..32, a comma or a double quote is written in
// double quotes, the whole item, with inner quotes doubled.
platform::WString BuildCommaText(const std::vector<std::pair<std::u16string, std::u16string>>& pairs);

// Splits comma text into items: outside quotes commas and runs of characters
// 1..32 separate items; a quoted item runs to the next undoubled quote. A
// zero character ends the text.
std::vector<platform::WString> SplitCommaText(std::u16string_view text);

// The value of the first item whose key (the part before its first '=')
// equals key without regard to ASCII case; nullopt when there is none.
std::optional<platform::WString> FindValue(const std::vector<platform::WString>& items, std::u16string_view key);

// Reads a number: optional leading spaces, then "$", "x", "X", "0x" or "0X"
// and hexadecimal digits, or decimal digits with an optional sign. Anything
// else, an empty text included, gives 0. Hexadecimal values are taken as
// their bit pattern; values that do not fit 64 bits give 0.
std::int64_t ParseNumber(std::u16string_view text);
// The same reading, with nullopt where ParseNumber falls back to 0 for a text
// that is not a number, so a reader can tell a damaged value from a zero.
std::optional<std::int64_t> TryParseNumber(std::u16string_view text);

// Fills the entry's fields from its recdata.
void ParseHeaderText(ArchiveEntry& entry);
// Sets recdata from the entry's fields; a non-empty override replaces ORIG and NAME
// (and UNAME).
void BuildHeaderText(ArchiveEntry& entry, const platform::WString& nameOverride);
// The entry's name as this reader lists and extracts it: UNAME when the
// archive has a clean one, else NAME.
platform::WString EntryName(const ArchiveEntry& entry);

}  // namespace jov
