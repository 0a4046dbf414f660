// Facts of the compressed block format that the writer, the compressor and
// the decoders share; each is written here once.
#pragma once

#include <cstdint>

namespace jov {

// A match from farther back than this costs one byte more to code, so its
// length carries one more (a far match is at least 3 bytes long).
inline constexpr std::uint32_t kFarOffset = 1280;

// The longest match the compressor codes; a decoder takes any length that
// fits its output.
inline constexpr std::uint32_t kMaxMatchLength = 2048;

// The offset code value that, with the final byte 0xFF, ends a block.
inline constexpr std::uint32_t kEndMarkerCode = 0x1000000;

// The largest offset code value a decoder reads (the end marker's plus 2);
// anything larger is refused as reaching too far back.
inline constexpr std::uint32_t kMaxOffsetCodeValue = kEndMarkerCode + 2;

}  // namespace jov
