// CRC-32 (reflected, polynomial 0xEDB88320) of memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace jov {

namespace detail {
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int step = 0; step < 8; ++step) r = (r & 1u) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    table[i] = r;
  }
  return table;
}
}  // namespace detail

// Byte-wise lookup table, computed by the compiler: constant data.
inline constexpr std::array<std::uint32_t, 256> Crc32Table = detail::MakeCrc32Table();

// Feeds count bytes (any number, 0 included) into the register and returns
// it; the register starts at 0xFFFFFFFF and the final CRC is its complement.
// Gives exactly the register of the byte-wise table loop, at memory speed.
// Thread-safe: keeps no state but a processor-feature flag set on first use.
std::uint32_t Crc32Extend(std::uint32_t reg, const std::uint8_t* data, std::size_t count);

namespace detail {
// The table path alone, whatever the processor offers; for tests and
// benchmarks that compare the two paths.
std::uint32_t Crc32ExtendPortable(std::uint32_t reg, const std::uint8_t* data, std::size_t count);
}  // namespace detail

// Crc32Extend for pieces of at most 65535 bytes; the same register.
std::uint32_t Crc32Update(std::uint32_t reg, const std::uint8_t* data, std::uint16_t count);

// The CRC-32 of two pieces joined, from the CRC-32 of each (final values, not
// registers) and the second's length: exactly what one pass over both would
// give, for any lengths, 0 included. Lets pieces be checked apart, on other
// threads, and joined in order afterwards, in time that grows with the number
// of bits of secondBytes, not with the bytes.
std::uint32_t Crc32Combine(std::uint32_t firstCrc, std::uint32_t secondCrc, std::uint64_t secondBytes);

}  // namespace jov
