// Fuzz target: a block decoder on blocks from outside, a capacity and a block
// from the input, decoded into its own buffer and in place, as the block
// stream layer does. Built once per flag word size, with JOV_FUZZ_WORD_BITS
// set by tests/fuzz/CMakeLists.txt: decompress_block8 runs DecompressBlock8,
// decompress_block_le16 DecompressBlockLe16, decompress_block_le32
// DecompressBlockLe32.
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/decompress_block.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

#if JOV_FUZZ_WORD_BITS != 8 && JOV_FUZZ_WORD_BITS != 16 && JOV_FUZZ_WORD_BITS != 32
#error "JOV_FUZZ_WORD_BITS must be 8, 16 or 32"
#endif

namespace jov::fuzz {
namespace {

using BlockDecoder = CodecResult (*)(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t&);

constexpr BlockDecoder kDecoder = JOV_FUZZ_WORD_BITS == 8    ? &DecompressBlock8
                                   : JOV_FUZZ_WORD_BITS == 16 ? &DecompressBlockLe16
                                                              : &DecompressBlockLe32;

constexpr std::uint8_t kUnwritten = 0xA5;

bool IsDecoderResult(CodecResult r) {
  return r == CODEC_OK || r == CODEC_INPUT_OVERRUN || r == CODEC_OUTPUT_OVERRUN || r == CODEC_LOOKBEHIND_OVERRUN ||
         r == CODEC_INPUT_NOT_CONSUMED;
}

int DecodeUntrustedBlock(BlockDecoder decode, const std::uint8_t* data, std::size_t size) {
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

}  // namespace
}  // namespace jov::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return jov::fuzz::DecodeUntrustedBlock(jov::fuzz::kDecoder, data, size);
}
