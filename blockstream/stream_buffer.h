// The block stream's buffers, taken through the codec's allocation hooks so
// that one hook governs all the memory a stream call works in.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/codec.h"

namespace jov::detail {

struct CodecRelease {
  void operator()(std::uint8_t* block) const { CodecFree(block); }
};
using StreamBuffer = std::unique_ptr<std::uint8_t[], CodecRelease>;

// Null when the allocate hook refuses; an exception it throws passes through.
inline StreamBuffer AllocateStreamBuffer(std::uint32_t bytes) {
  return StreamBuffer(static_cast<std::uint8_t*>(CodecAllocBytes(bytes)));
}

}  // namespace jov::detail
