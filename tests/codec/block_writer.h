// A block written through the bit writer's primitives: the expected bytes of
// the compressor's tests and the hand-built blocks of the decoders' tests and
// fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "codec/bit_writer.h"

namespace jov::test {

// What `write` puts through a fresh writer with flag words of wordBits, into
// an area of `capacity` bytes (the caller makes sure the block fits).
inline std::vector<std::uint8_t> WriteBlock(const std::function<void(BitWriter&)>& write, std::int32_t wordBits = 8,
                                            std::size_t capacity = 8192) {
  std::vector<std::uint8_t> area(capacity);
  CompressStats stats{};
  BitWriter w;
  ConfigureBits(w, 0, wordBits);
  w.outPos = area.data();
  w.stats = &stats;
  write(w);
  area.resize(static_cast<std::size_t>(w.outPos - area.data()));
  return area;
}

}  // namespace jov::test
