// The body shared by the three block decoder targets: a capacity and a block
// from the input, decoded into its own buffer and in place, as the block
// stream layer does.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/decompress_block.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace jov::fuzz {

using BlockDecoder = CodecResult (*)(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t&);

inline constexpr std::uint8_t kUnwritten = 0xA5;

inline bool IsDecoderResult(CodecResult r) {
  return r == CODEC_OK || r == CODEC_INPUT_OVERRUN || r == CODEC_OUTPUT_OVERRUN || r == CODEC_LOOKBEHIND_OVERRUN ||
         r == CODEC_INPUT_NOT_CONSUMED;
}

inline int DecodeUntrustedBlock(BlockDecoder decode, const std::uint8_t* data, std::size_t size) {
  if (size < kCapacityBytes) return 0;
  const std::uint32_t capacity = DecoderCapacity(data);
  const auto blockBytes = static_cast<std::uint32_t>(size - kCapacityBytes);

  // Every buffer is a heap block of exactly its size, so ASan sees a read
  // before or after the block and a write at the capacity.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[blockBytes]);
  std::memcpy(block.get(), data + kCapacityBytes, blockBytes);
  const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity]);
  std::memset(out.get(), kUnwritten, capacity);
  std::uint32_t outputLength = capacity;
  const CodecResult result = decode(block.get(), blockBytes, out.get(), outputLength);
  FUZZ_CHECK(IsDecoderResult(result));
  FUZZ_CHECK(outputLength <= capacity);
  // outputLength counts every byte written, on failure too.
  for (std::uint32_t i = outputLength; i < capacity; ++i) FUZZ_CHECK(out[i] == kUnwritten);

  if (result == CODEC_OK) {
    // A block that fits decodes the same into a buffer of exactly its size:
    // the decoder needs no slack behind the last byte.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[outputLength]);
    std::uint32_t exactLength = outputLength;
    FUZZ_CHECK(decode(block.get(), blockBytes, exact.get(), exactLength) == CODEC_OK);
    FUZZ_CHECK(exactLength == outputLength);
    FUZZ_CHECK(std::memcmp(exact.get(), out.get(), outputLength) == 0);
  }

  // In place, as DecompressStream decodes: the block at the end of one area
  // of the bound's size, the output from its start, overtaking the block if
  // the data says so.
  const std::uint32_t area = OutputBound(capacity);
  if (blockBytes <= area) {
    const std::unique_ptr<std::uint8_t[]> shared(new std::uint8_t[area]);
    std::memcpy(shared.get() + (area - blockBytes), block.get(), blockBytes);
    std::uint32_t inPlaceLength = area;
    FUZZ_CHECK(IsDecoderResult(decode(shared.get() + (area - blockBytes), blockBytes, shared.get(), inPlaceLength)));
    FUZZ_CHECK(inPlaceLength <= area);
  }
  return 0;
}

}  // namespace jov::fuzz
