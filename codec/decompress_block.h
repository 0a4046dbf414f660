// Bounds-checked decoders of one compressed block, one per flag word size.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace jov {

// Decodes the block input[0, inputLength) into output. On entry outputLength
// holds the capacity of output; on every return, success or failure, it holds
// the number of bytes written, and those bytes stay in place. Returns CODEC_OK,
// CODEC_INPUT_OVERRUN, CODEC_OUTPUT_OVERRUN, CODEC_LOOKBEHIND_OVERRUN or
// CODEC_INPUT_NOT_CONSUMED. Never reads outside the input nor writes past the
// capacity. The input may lie at the end of the output area (in-place
// decoding); it is read once, in order. Allocates nothing.
CodecResult DecompressBlock8(const std::uint8_t* input, std::uint32_t inputLength,
                             std::uint8_t* output, std::uint32_t& outputLength);
// The same for blocks written with 16-bit little-endian flag words.
CodecResult DecompressBlockLe16(const std::uint8_t* input, std::uint32_t inputLength,
                                std::uint8_t* output, std::uint32_t& outputLength);
// The same for blocks written with 32-bit little-endian flag words.
CodecResult DecompressBlockLe32(const std::uint8_t* input, std::uint32_t inputLength,
                                std::uint8_t* output, std::uint32_t& outputLength);

}  // namespace jov
