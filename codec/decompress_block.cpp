// The decode loop shared by the three block decoders.
//
// A block is a sequence of items, each introduced by a flag bit: 1 is a literal
// byte, 0 a match or the end marker. Flag bits come from flag words of W bits
// (8, 16 or 32) that the encoder placed where their first bit was put; the
// decoder takes the next W/8 unread input bytes as a word whenever it has no
// unread bit left, so both sides meet each word at the same byte. A match is
// an offset prefix code (value 2 repeats the last offset, larger values carry
// the high offset bits and are followed by a byte with the low bits and a
// short-length flag) and then a length part.
//
// The decoder trusts nothing. Every check is made in one fixed order, and the
// first failing check returns its code with outputLength set to the bytes
// written so far. The order matters: it decides which code a corrupt block
// gets, and callers and tests rely on those codes.
//
// Why it is fast without dropping a check:
// - The word and its count of unread bits live in registers; fetching a bit is
//   a shift and a mask, and loading a word is one branch per W bits.
// - Each input check compares two integers that are already in registers.
// - Matches whose offset is at least 8 bytes are copied 8 bytes at a time.
//   Each 8-byte chunk reads only bytes written before the chunk starts, so the
//   result is the byte-at-a-time copy the format defines; the copy never
//   writes past the match's last byte, because the input may lie right behind
//   it when decoding in place.
#include "codec/decompress_block.h"

#include <cstring>

namespace jov {

namespace {

constexpr std::uint32_t kMaxOffsetCodeValue = 0x1000002;
constexpr std::uint32_t kFarOffset = 1280;

template <unsigned kWordBytes>
CodecResult DecodeBlock(const std::uint8_t* input, std::uint32_t inputLength,
                        std::uint8_t* output, std::uint32_t& outputLength) {
  static_assert(kWordBytes == 1 || kWordBytes == 2 || kWordBytes == 4);
  const std::uint32_t capacity = outputLength;
  std::uint32_t ip = 0;
  std::uint32_t op = 0;
  std::uint32_t word = 0;
  unsigned bitsLeft = 0;
  std::uint32_t lastOffset = 1;
  CodecResult result = CODEC_OK;

// Fetches the next flag bit into `dest`, loading a new word when needed.
#define JOV_FETCH_BIT(dest)                                          \
  do {                                                               \
    if (bitsLeft == 0) {                                             \
      if (inputLength - ip < kWordBytes) {                           \
        result = CODEC_INPUT_OVERRUN;                                \
        goto done;                                                   \
      }                                                              \
      if constexpr (kWordBytes == 1) {                               \
        word = input[ip];                                            \
      } else if constexpr (kWordBytes == 2) {                        \
        word = input[ip] | (std::uint32_t{input[ip + 1]} << 8);      \
      } else {                                                       \
        word = input[ip] | (std::uint32_t{input[ip + 1]} << 8) |     \
               (std::uint32_t{input[ip + 2]} << 16) |                \
               (std::uint32_t{input[ip + 3]} << 24);                 \
      }                                                              \
      ip += kWordBytes;                                              \
      bitsLeft = kWordBytes * 8;                                     \
    }                                                                \
    --bitsLeft;                                                      \
    (dest) = (word >> bitsLeft) & 1u;                                \
  } while (0)

  for (;;) {
    std::uint32_t bit;
    JOV_FETCH_BIT(bit);
    while (bit != 0) {
      if (ip >= inputLength) {
        result = CODEC_INPUT_OVERRUN;
        goto done;
      }
      if (op >= capacity) {
        result = CODEC_OUTPUT_OVERRUN;
        goto done;
      }
      output[op++] = input[ip++];
      JOV_FETCH_BIT(bit);
    }

    std::uint32_t v = 1;
    for (;;) {
      JOV_FETCH_BIT(bit);
      v = 2 * v + bit;
      if (ip >= inputLength) {
        result = CODEC_INPUT_OVERRUN;
        goto done;
      }
      if (v > kMaxOffsetCodeValue) {
        result = CODEC_LOOKBEHIND_OVERRUN;
        goto done;
      }
      JOV_FETCH_BIT(bit);
      if (bit != 0) break;
      JOV_FETCH_BIT(bit);
      v = 2 * (v - 1) + bit;
    }

    std::uint32_t isShort;
    std::uint32_t offset;
    if (v == 2) {
      offset = lastOffset;
      JOV_FETCH_BIT(isShort);
    } else {
      if (ip >= inputLength) {
        result = CODEC_INPUT_OVERRUN;
        goto done;
      }
      const std::uint32_t x = (v - 3) * 256 + input[ip++];
      if (x == 0xFFFFFFFFu) {
        result = ip == inputLength ? CODEC_OK : CODEC_INPUT_NOT_CONSUMED;
        goto done;
      }
      isShort = 1 - (x & 1u);
      offset = (x >> 1) + 1;
      lastOffset = offset;
    }

    std::uint32_t m;
    if (isShort != 0) {
      JOV_FETCH_BIT(bit);
      m = 1 + bit;
    } else {
      JOV_FETCH_BIT(bit);
      if (bit != 0) {
        JOV_FETCH_BIT(bit);
        m = 3 + bit;
      } else {
        m = 1;
        for (;;) {
          JOV_FETCH_BIT(bit);
          m = 2 * m + bit;
          if (ip >= inputLength) {
            result = CODEC_INPUT_OVERRUN;
            goto done;
          }
          if (m >= capacity) {
            result = CODEC_OUTPUT_OVERRUN;
            goto done;
          }
          JOV_FETCH_BIT(bit);
          if (bit != 0) break;
        }
        m += 3;
      }
    }

    // 64-bit sums: a capacity near 2^32 must not let the check wrap.
    const std::uint64_t count = std::uint64_t{m} + (offset > kFarOffset ? 1u : 0u) + 1u;
    if (op + count > capacity) {
      result = CODEC_OUTPUT_OVERRUN;
      goto done;
    }
    if (offset > op) {
      result = CODEC_LOOKBEHIND_OVERRUN;
      goto done;
    }

    std::uint8_t* dst = output + op;
    const std::uint8_t* src = dst - offset;
    std::uint32_t n = static_cast<std::uint32_t>(count);
    op += n;
    if (offset >= 8) {
      while (n >= 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, src, 8);
        std::memcpy(dst, &chunk, 8);
        src += 8;
        dst += 8;
        n -= 8;
      }
    }
    while (n != 0) {
      *dst++ = *src++;
      --n;
    }
  }
#undef JOV_FETCH_BIT

done:
  outputLength = op;
  return result;
}

}  // namespace

CodecResult DecompressBlock8(const std::uint8_t* input, std::uint32_t inputLength,
                             std::uint8_t* output, std::uint32_t& outputLength) {
  return DecodeBlock<1>(input, inputLength, output, outputLength);
}

CodecResult DecompressBlockLe16(const std::uint8_t* input, std::uint32_t inputLength,
                                std::uint8_t* output, std::uint32_t& outputLength) {
  return DecodeBlock<2>(input, inputLength, output, outputLength);
}

CodecResult DecompressBlockLe32(const std::uint8_t* input, std::uint32_t inputLength,
                                std::uint8_t* output, std::uint32_t& outputLength) {
  return DecodeBlock<4>(input, inputLength, output, outputLength);
}

}  // namespace jov
