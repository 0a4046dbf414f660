// UNAME: a stored name in UTF-8, for a name the system code page cannot hold
// in NAME, escaped so that the item reads the same in every code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace jov {

// The UNAME item's value: the name as UTF-8, with every byte outside
// printable ASCII (33..126) and every '%' written as "%XX" (upper-case hex),
// so the item needs no quoting and reads the same in every code page. A
// lone surrogate, which UTF-8 cannot hold, is written as U+FFFD.
std::string EncodeUname(std::u16string_view name);
// The name back from a UNAME value; nullopt unless every '%' starts two hex
// digits and the bytes are well-formed UTF-8 of at least one character.
std::optional<platform::WString> DecodeUname(std::string_view value);

}  // namespace jov
