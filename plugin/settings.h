// The plug-in's built-in settings: the default comment and web address of the
// header text and the maker line of the options message. Fixed in the code.
#pragma once

#include <string_view>

namespace jov {

// 255 bytes of code page 1251 text (plain ASCII, so it reads the same on every
// code page): begins and ends with CR LF, nine CR LF in all, no double quote.
inline constexpr std::string_view kDefaultComment =
    "\r\nJOV archive, one file inside."
    "\r\nPacked by the jovpacktc plug-in,"
    "\r\nLZ77 coder, level 10, 64 KiB blocks."
    "\r\nThe CRC-32 of the data is checked"
    "\r\non each test and extraction."
    "\r\nOpen it with the jovpacktc plug-in"
    "\r\nor the JOV console program."
    "\r\nKeep spare copies.\r\n";
static_assert(kDefaultComment.size() == 255);

// ASCII, no spaces or commas.
inline constexpr std::string_view kDefaultUrl = "https://jov-archiver.example.org/";

// Third line of the options message.
inline constexpr std::string_view kMakerLine = "(c) 2026 The JOV archiver team";

}  // namespace jov
