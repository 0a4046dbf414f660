// A frame's length word: the compressed length of its block, little-endian,
// in front of the block. Every reader and writer of frames goes through this
// load and store.
#pragma once

#include <cstdint>

#include "codec/mem_access.h"

namespace jov {

// Bytes of a frame's length word.
inline constexpr std::uint32_t kFrameLengthBytes = 4;

inline std::uint32_t LoadFrameLength(const std::uint8_t* word) { return mem::ReadLe<kFrameLengthBytes>(word); }

inline void StoreFrameLength(std::uint8_t* word, std::uint32_t length) {
  for (std::uint32_t i = 0; i < kFrameLengthBytes; ++i) word[i] = static_cast<std::uint8_t>(length >> (8 * i));
}

}  // namespace jov
