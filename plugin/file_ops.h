// File steps shared by extraction and packing.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace jov {

// Clears the read-only attribute, then deletes; both steps may fail silently,
// so an absent file is no error and a read-only one is replaced.
void ForceDelete(const platform::WString& path);

// Copies count bytes (or, with count -1, everything up to the end) from the
// current position of from to the current position of to, through one
// fixed-size buffer. E_SUCCESS, E_EREAD when from ends early or fails, or
// E_EWRITE when a write falls short.
int CopyBytes(platform::File& from, platform::File& to, std::int64_t count);

// The length of the file at path, opened while others may read and write it;
// -1 when it cannot be opened.
std::int64_t FileLength(const platform::WString& path);

}  // namespace jov
