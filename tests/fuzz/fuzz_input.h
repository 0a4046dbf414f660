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

namespace jov::fuzz {

// Differential decoder targets: the input describes a valid block, which the
// target writes with the bit writer, may damage, and decodes with the decoder
// and the plain reference decoder alike.
//   2 bytes: the capacity, little-endian; the low 2 bits say how the rest, k,
//            is read: 0 the decoded size, 1 the size less k (at least 0),
//            2 the size plus k, 3 k * 16 whatever the size.
//   1 byte:  the number of damaged bytes (low 2 bits), then for each 3 bytes:
//            its position (2 bytes, little-endian, modulo the block's length)
//            and the mask it is XORed with.
//   items:   up to the end of the input, an opcode byte and its operands
//            (little-endian; bytes missing at the end read as 0):
//            bit 0 clear: a literal run of (op >> 1) + 1 made-up bytes;
//            bit 0 set: a match; bit 1 set: at the last offset; bits 2-3 the
//            length: 2 + (op >> 6), 2 + 1 byte, 2 + 2 bytes modulo 2^12, or
//            2 + 3 bytes modulo 2^18 (most matches stay short, so that most
//            runs stay fast); bits 4-5 a new offset: 1 + 1, 2 or 3 bytes
//            modulo the output so far, or the whole output so far (3).
//            A match before any output is left out; a length that would take
//            the output past kDifferentialMaxOutput is cut to fit.
inline constexpr std::size_t kDifferentialHeadBytes = 3;
inline constexpr std::uint32_t kDifferentialMaxOutput = 1u << 19;
inline constexpr std::uint32_t kDifferentialMidLengthBits = 12;
inline constexpr std::uint32_t kDifferentialMaxLengthBits = 18;

inline std::uint32_t DifferentialCapacity(std::uint32_t selector, std::uint32_t decodedSize) {
  const std::uint32_t k = selector >> 2;
  switch (selector & 3u) {
    case 0: return decodedSize;
    case 1: return decodedSize > k ? decodedSize - k : 0;
    case 2: return decodedSize + k;
    default: return k * 16;
  }
}

}  // namespace jov::fuzz
