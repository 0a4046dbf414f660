// A block decoder against the plain reference decoder, shared by the decoder
// tests and the differential fuzz targets.
//
// One invariant: a decoder and the reference, given the same block, capacity
// and buffers, return the same code and output length and leave the same
// bytes in the whole output area, past the output length too. The areas are
// filled with a marker first, so a stray write shows. Each block is decoded
// into an area of its own and again in place, from the end of an area of
// OutputBound(capacity) bytes, where a corrupt block can make the output
// overtake the input it is still reading.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/decompress_block.h"
#include "tests/codec/reference_decoder.h"

namespace jov::test {

using Decoder = CodecResult (*)(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t&);

struct DecoderPair {
  int wordBits;
  Decoder decoder;
  Decoder reference;
};

inline constexpr DecoderPair kDecoderPairs[] = {
    {8, &DecompressBlock8, &ReferenceDecodeBlock<1>},
    {16, &DecompressBlockLe16, &ReferenceDecodeBlock<2>},
    {32, &DecompressBlockLe32, &ReferenceDecodeBlock<4>},
};

inline const DecoderPair& DecoderPairFor(int wordBits) {
  return kDecoderPairs[wordBits == 8 ? 0 : wordBits == 16 ? 1 : 2];
}

inline constexpr std::uint8_t kUnwrittenMarker = 0xA5;

// Empty when the decoder and the reference agree on `block` with `capacity`,
// else what differs.
inline std::string CompareWithReference(const DecoderPair& pair, const std::vector<std::uint8_t>& block,
                                        std::uint32_t capacity) {
  const auto blockBytes = static_cast<std::uint32_t>(block.size());
  std::string differences;
  const auto compare = [&](const char* mode, CodecResult r, CodecResult rr, std::uint32_t length,
                           std::uint32_t referenceLength, const std::uint8_t* area, const std::uint8_t* referenceArea,
                           std::size_t areaBytes) {
    if (r != rr || length != referenceLength || (areaBytes != 0 && std::memcmp(area, referenceArea, areaBytes) != 0)) {
      differences += std::string(mode) + ": result " + std::to_string(r) + " / " + std::to_string(rr) + ", length " +
                     std::to_string(length) + " / " + std::to_string(referenceLength) + "; ";
    }
  };
  {
    // Heap blocks of exactly their sizes, so that ASan sees any access
    // outside them.
    const std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[blockBytes]);
    if (blockBytes != 0) std::memcpy(in.get(), block.data(), blockBytes);
    const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity]);
    std::vector<std::uint8_t> referenceOut(capacity, kUnwrittenMarker);
    std::memset(out.get(), kUnwrittenMarker, capacity);
    std::uint32_t length = capacity;
    std::uint32_t referenceLength = capacity;
    const CodecResult r = pair.decoder(in.get(), blockBytes, out.get(), length);
    const CodecResult rr = pair.reference(block.data(), blockBytes, referenceOut.data(), referenceLength);
    compare("apart", r, rr, length, referenceLength, out.get(), referenceOut.data(), capacity);
  }
  const std::uint32_t areaBytes = OutputBound(capacity);
  if (blockBytes <= areaBytes) {
    const std::unique_ptr<std::uint8_t[]> area(new std::uint8_t[areaBytes]);
    std::vector<std::uint8_t> referenceArea(areaBytes, kUnwrittenMarker);
    std::memset(area.get(), kUnwrittenMarker, areaBytes);
    if (blockBytes != 0) {
      std::memcpy(area.get() + (areaBytes - blockBytes), block.data(), blockBytes);
      std::memcpy(referenceArea.data() + (areaBytes - blockBytes), block.data(), blockBytes);
    }
    std::uint32_t length = areaBytes;
    std::uint32_t referenceLength = areaBytes;
    const CodecResult r = pair.decoder(area.get() + (areaBytes - blockBytes), blockBytes, area.get(), length);
    const CodecResult rr =
        pair.reference(referenceArea.data() + (areaBytes - blockBytes), blockBytes, referenceArea.data(), referenceLength);
    compare("in place", r, rr, length, referenceLength, area.get(), referenceArea.data(), areaBytes);
  }
  return differences;
}

}  // namespace jov::test
