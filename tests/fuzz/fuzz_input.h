// How each fuzz target reads its parameters from the first bytes of an input.
// The targets and the seed generator share these, so that a seed written for
// a capacity or a level is read back as that capacity or level.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jov::fuzz {

// Decoder targets: two bytes, little-endian. Below 0x8000 the value is the
// capacity itself, so every small capacity (0 included) is one mutation away;
// above, steps of 4 reach just under 128 KiB, past the 64 KiB blocks the
// packer writes.
inline constexpr std::size_t kCapacityBytes = 2;
inline std::uint32_t DecoderCapacity(const std::uint8_t* prefix) {
  const std::uint32_t v = prefix[0] | (std::uint32_t{prefix[1]} << 8);
  return v < 0x8000 ? v : (v - 0x8000) * 4;
}

// Block stream target: one byte. Tiny sizes (0..63) make many frames from few
// input bytes; powers of two up to 1 MiB cover the packer's 64 KiB; 255 is a
// size whose bound wraps 32 bits and must be refused before any allocation.
inline std::uint32_t StreamBlockSize(std::uint8_t b) {
  if (b < 64) return b;
  if (b == 255) return 0xFFFFFFFFu;
  return 1u << (b % 21);
}

// Round trip target: level 1..10 from the first byte, flag word size from the
// second, so every pair is reachable by changing one byte.
inline std::int32_t RoundTripLevel(std::uint8_t b) { return 1 + b % 10; }
inline std::int32_t RoundTripWordBits(std::uint8_t b) {
  static constexpr std::int32_t kBits[3] = {8, 16, 32};
  return kBits[b % 3];
}
// Larger inputs only slow the search: every path of the compressor is
// reachable well within one window.
inline constexpr std::size_t kRoundTripMaxInput = 65536;

}  // namespace jov::fuzz
