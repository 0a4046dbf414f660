// Unaligned loads and copies through memcpy, which compilers turn into single
// moves: the one place where the decoder, the match window and the checksum
// read several bytes at once.
#pragma once

#include <cstdint>
#include <cstring>

namespace jov::mem {

inline std::uint16_t Read16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline std::uint32_t Read32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline std::uint64_t Read64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// A little-endian value of kBytes (1, 2 or 4) bytes, on any machine.
template <unsigned kBytes>
inline std::uint32_t ReadLe(const std::uint8_t* p) {
  static_assert(kBytes == 1 || kBytes == 2 || kBytes == 4);
  std::uint32_t v = p[0];
  if constexpr (kBytes >= 2) v |= std::uint32_t{p[1]} << 8;
  if constexpr (kBytes == 4) v |= (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  return v;
}

inline void Copy8(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint64_t chunk;
  std::memcpy(&chunk, src, 8);
  std::memcpy(dst, &chunk, 8);
}
inline void Copy4(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint32_t chunk;
  std::memcpy(&chunk, src, 4);
  std::memcpy(dst, &chunk, 4);
}
inline void Copy2(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint16_t chunk;
  std::memcpy(&chunk, src, 2);
  std::memcpy(dst, &chunk, 2);
}

}  // namespace jov::mem
