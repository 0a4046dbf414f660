// The one round-trip helper: compress, check the bound, decode, compare. The
// input, the output and the decoded data live in heap blocks of exactly
// their sizes (an empty one too), so an overrun by a single byte is caught
// by AddressSanitizer.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "codec/compress_block.h"
#include "codec/decompress_block.h"
#include "tests/test_util.h"

namespace jov::test {

inline void ExpectDecodes(const Bytes& block, const Bytes& expected, int wordBits) {
  const auto decoder = wordBits == 8 ? &DecompressBlock8 : wordBits == 16 ? &DecompressBlockLe16 : &DecompressBlockLe32;
  const std::uint32_t capacity = static_cast<std::uint32_t>(expected.size());
  const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity]);
  std::uint32_t length = capacity;
  ASSERT_EQ(decoder(block.data(), static_cast<std::uint32_t>(block.size()), out.get(), length), CODEC_OK);
  ASSERT_EQ(length, capacity);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.get())) << "decoded bytes differ";
}

inline Bytes RoundTrip(const Bytes& input, int level, const CompressConfig* config = nullptr) {
  const auto n = static_cast<std::uint32_t>(input.size());
  const std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[n]);
  std::copy(input.begin(), input.end(), in.get());
  const std::uint32_t bound = OutputBound(n);
  const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bound]);
  std::uint32_t length = 0;
  const CodecResult r = CompressBlock(in.get(), n, out.get(), &length, nullptr, level, config, nullptr);
  EXPECT_EQ(r, CODEC_OK) << "level " << level;
  if (r != CODEC_OK) return {};
  EXPECT_LE(length, bound);
  Bytes block(out.get(), out.get() + length);
  ExpectDecodes(block, input, config != nullptr && config->wordBits != -1 ? config->wordBits : 8);
  return block;
}

}  // namespace jov::test
