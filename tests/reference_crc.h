// The CRC-32 by its definition, one reflected shift per bit: the reference
// that every test compares the product's checksum and stored CRC items with.
// Slow on purpose; nothing in it is shared with checksum/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jov::test {

// Feeds count bytes into the register (start 0xFFFFFFFF; the CRC is its
// complement).
inline std::uint32_t BitwiseCrcExtend(std::uint32_t reg, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    reg ^= data[i];
    for (int k = 0; k < 8; ++k) reg = (reg & 1u) != 0 ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return reg;
}

inline std::uint32_t BitwiseCrc(const std::vector<std::uint8_t>& data) {
  return ~BitwiseCrcExtend(0xFFFFFFFFu, data.data(), data.size());
}

}  // namespace jov::test
