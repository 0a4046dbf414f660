// A plain decoder of one block, kept only to check the real decoders against:
// one bit at a time, one byte at a time, every check in its order. Slow on
// purpose; nothing in it is shared with codec/decompress_block.cpp.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace jov::test {

template <unsigned kWordBytes>
CodecResult ReferenceDecodeBlock(const std::uint8_t* input, std::uint32_t inputLength, std::uint8_t* output,
                                 std::uint32_t& outputLength) {
  const std::uint32_t capacity = outputLength;
  std::uint32_t ip = 0;
  std::uint32_t op = 0;
  std::uint32_t word = 0;
  unsigned bitsLeft = 0;
  std::uint32_t lastOffset = 1;
  CodecResult result = CODEC_OK;

  // Returns false when no whole word is left for a needed bit.
  const auto fetch = [&](std::uint32_t& bit) {
    if (bitsLeft == 0) {
      if (inputLength - ip < kWordBytes) return false;
      word = 0;
      for (unsigned i = 0; i < kWordBytes; ++i) word |= std::uint32_t{input[ip + i]} << (8 * i);
      ip += kWordBytes;
      bitsLeft = 8 * kWordBytes;
    }
    --bitsLeft;
    bit = (word >> bitsLeft) & 1u;
    return true;
  };

  for (;;) {
    std::uint32_t bit;
    if (!fetch(bit)) { result = CODEC_INPUT_OVERRUN; break; }
    while (bit != 0) {
      if (ip >= inputLength) { result = CODEC_INPUT_OVERRUN; goto done; }
      if (op >= capacity) { result = CODEC_OUTPUT_OVERRUN; goto done; }
      output[op++] = input[ip++];
      if (!fetch(bit)) { result = CODEC_INPUT_OVERRUN; goto done; }
    }

    std::uint32_t v = 1;
    for (;;) {
      if (!fetch(bit)) { result = CODEC_INPUT_OVERRUN; goto done; }
      v = 2 * v + bit;
      if (ip >= inputLength) { result = CODEC_INPUT_OVERRUN; goto done; }
      if (v > 0x1000002u) { result = CODEC_LOOKBEHIND_OVERRUN; goto done; }
      if (!fetch(bit)) { result = CODEC_INPUT_OVERRUN; goto done; }
      if (bit != 0) break;
      if (!fetch(bit)) { result = CODEC_INPUT_OVERRUN; goto done; }
      v = 2 * (v - 1) + bit;
    }

    std::uint32_t isShort;
    std::uint32_t offset;
    if (v == 2) {
      offset = lastOffset;
      if (!fetch(isShort)) { result = CODEC_INPUT_OVERRUN; goto done; }
    } else {
      if (ip >= inputLength) { result = CODEC_INPUT_OVERRUN; goto done; }
      const std::uint32_t x = (v - 3) * 256 + input[ip++];
      if (x == 0xFFFFFFFFu) {
        result = ip == inputLength ? CODEC_OK : CODEC_INPUT_NOT_CONSUMED;
        goto done;
      }
      isShort = 1 - (x & 1u);
      offset = (x >> 1) + 1;
      lastOffset = offset;
    }

    // Wide enough that doubling a value below the capacity, and adding 3,
    // never wraps.
    std::uint64_t m;
    if (!fetch(bit)) { result = CODEC_INPUT_OVERRUN; goto done; }
    if (isShort != 0) {
      m = 1 + bit;
    } else if (bit != 0) {
      if (!fetch(bit)) { result = CODEC_INPUT_OVERRUN; goto done; }
      m = 3 + bit;
    } else {
      m = 1;
      for (;;) {
        if (!fetch(bit)) { result = CODEC_INPUT_OVERRUN; goto done; }
        m = 2 * m + bit;
        if (ip >= inputLength) { result = CODEC_INPUT_OVERRUN; goto done; }
        if (m >= capacity) { result = CODEC_OUTPUT_OVERRUN; goto done; }
        if (!fetch(bit)) { result = CODEC_INPUT_OVERRUN; goto done; }
        if (bit != 0) break;
      }
      m += 3;
    }

    // The far distance written out, not kFarOffset: a wrong constant there
    // then shows up as a difference.
    const std::uint64_t count = m + (offset > 1280 ? 1u : 0u) + 1u;
    if (op + count > capacity) { result = CODEC_OUTPUT_OVERRUN; goto done; }
    if (offset > op) { result = CODEC_LOOKBEHIND_OVERRUN; goto done; }
    for (std::uint64_t i = 0; i < count; ++i, ++op) output[op] = output[op - offset];
  }

done:
  outputLength = op;
  return result;
}

}  // namespace jov::test
