// Facts of the compressed block format that the writer, the compressor and
// the decoders share; each is written here once.
#pragma once

#include <cstdint>

namespace jov {

// A match from farther back than this costs one byte more to code, so its
// length carries one more (a far match is at least 3 bytes long).
inline constexpr std::uint32_t kFarOffset = 1280;

// 1 for a match beyond kFarOffset, whose length is coded counting from 3
// instead of 2; 0 otherwise.
constexpr std::uint32_t FarLengthBias(std::uint32_t offset) { return offset > kFarOffset ? 1u : 0u; }

// Whether the block format has a code for a match of length at offset (not
// whether offset lies within a window): 2 bytes up to kFarOffset back, 3 or
// more from anywhere.
constexpr bool CanCodeMatch(std::uint32_t length, std::uint32_t offset) {
  return length >= 3 || (length == 2 && offset <= kFarOffset);
}

// The longest match the compressor codes; a decoder takes any length that
// fits its output.
inline constexpr std::uint32_t kMaxMatchLength = 2048;

// The offset code value that, with the final byte 0xFF, ends a block.
inline constexpr std::uint32_t kEndMarkerCode = 0x1000000;

// The largest offset code value a decoder reads (the end marker's plus 2);
// anything larger is refused as reaching too far back.
inline constexpr std::uint32_t kMaxOffsetCodeValue = kEndMarkerCode + 2;

}  // namespace jov
