// Fuzz target: compress at a level and flag word size taken from the input,
// decode with the matching decoder, compare; compress again in place, as the
// block stream does, and require the very same bytes.
#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/compress_block.h"
#include "codec/decompress_block.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

jov::CodecResult Decode(std::int32_t wordBits, const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                        std::uint32_t& outLength) {
  if (wordBits == 16) return jov::DecompressBlockLe16(in, inLength, out, outLength);
  if (wordBits == 32) return jov::DecompressBlockLe32(in, inLength, out, outLength);
  return jov::DecompressBlock8(in, inLength, out, outLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t level = jov::fuzz::RoundTripLevel(data[0]);
  jov::CompressConfig config;
  config.wordBits = jov::fuzz::RoundTripWordBits(data[1]);
  const auto n = static_cast<std::uint32_t>(std::min(size - 2, jov::fuzz::kRoundTripMaxInput));
  const std::uint32_t bound = jov::OutputBound(n);

  // Exactly sized heap blocks: ASan sees any access past the input, the
  // bound or the decoded length.
  const std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[n]);
  std::memcpy(input.get(), data + 2, n);
  const std::unique_ptr<std::uint8_t[]> packed(new std::uint8_t[bound]);
  std::uint32_t packedLength = 0;
  FUZZ_CHECK(jov::CompressBlock(input.get(), n, packed.get(), &packedLength, nullptr, level, &config, nullptr) ==
             jov::CODEC_OK);
  FUZZ_CHECK(packedLength <= bound);

  const std::unique_ptr<std::uint8_t[]> decoded(new std::uint8_t[n]);
  std::uint32_t decodedLength = n;
  FUZZ_CHECK(Decode(config.wordBits, packed.get(), packedLength, decoded.get(), decodedLength) == jov::CODEC_OK);
  FUZZ_CHECK(decodedLength == n);
  FUZZ_CHECK(std::memcmp(decoded.get(), input.get(), n) == 0);

  // In place: the input at the end of one bound-sized area, the output from
  // its start. The same bytes as before, or the compressor depends on
  // something other than its input and parameters.
  const std::unique_ptr<std::uint8_t[]> area(new std::uint8_t[bound]);
  std::memcpy(area.get() + (bound - n), input.get(), n);
  std::uint32_t againLength = 0;
  FUZZ_CHECK(jov::CompressBlock(area.get() + (bound - n), n, area.get(), &againLength, nullptr, level, &config,
                                nullptr) == jov::CODEC_OK);
  FUZZ_CHECK(againLength == packedLength);
  FUZZ_CHECK(std::memcmp(area.get(), packed.get(), packedLength) == 0);

  // And decoded in place from the end of the same area.
  std::memmove(area.get() + (bound - packedLength), area.get(), packedLength);
  std::uint32_t inPlaceLength = bound;
  FUZZ_CHECK(Decode(config.wordBits, area.get() + (bound - packedLength), packedLength, area.get(), inPlaceLength) ==
             jov::CODEC_OK);
  FUZZ_CHECK(inPlaceLength == n);
  FUZZ_CHECK(std::memcmp(area.get(), input.get(), n) == 0);
  return 0;
}
