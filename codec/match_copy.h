// How the block decoder's fast loop copies literal runs and matches: in
// pieces of 8 or 16 bytes, with the result of the byte-at-a-time copy the
// format defines, and never changing a byte past the copy's last.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/mem_access.h"

namespace jov::decode {

using mem::Copy2;
using mem::Copy4;
using mem::Copy8;

// After an offset smaller than 8 has been copied for 8 bytes, the match goes
// on from this multiple of it, at least 8 bytes back.
constexpr std::uint8_t kWidenedOffset[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Masks of the first k bytes (k = 0..16) of 16 bytes held as two 64-bit
// words loaded from memory, in the machine's byte order.
struct LeadingBytes {
  std::uint64_t first;
  std::uint64_t second;
};
constexpr std::uint64_t LeadingBytesOfWord(std::uint32_t k) {
  if (k == 0) return 0;
  if (k >= 8) return ~std::uint64_t{0};
  return std::endian::native == std::endian::little ? (std::uint64_t{1} << (8 * k)) - 1
                                                    : ~std::uint64_t{0} << (64 - 8 * k);
}
struct LeadingBytesTable {
  LeadingBytes mask[17];
};
constexpr LeadingBytesTable MakeLeadingBytes() {
  LeadingBytesTable t{};
  for (std::uint32_t k = 0; k <= 16; ++k) t.mask[k] = {LeadingBytesOfWord(k), LeadingBytesOfWord(k < 8 ? 0 : k - 8)};
  return t;
}
constexpr LeadingBytesTable kLeadingBytes = MakeLeadingBytes();

// Copies a match of count <= 16 bytes from at least 16 bytes back, with no
// branch on the count (a branch that short matches of mixed lengths would
// mispredict): the 16 bytes at dst are read, the first count replaced, and
// all 16 written back, so the bytes past the match keep their values.
// Needs 16 bytes of room at dst.
inline void CopyShortMatch(std::uint8_t* dst, std::uint32_t offset, std::uint32_t count) {
  const std::uint8_t* src = dst - offset;
  std::uint64_t from[2];
  std::uint64_t to[2];
  std::memcpy(from, src, 16);
  std::memcpy(to, dst, 16);
  const LeadingBytes mask = kLeadingBytes.mask[count];
  to[0] = (from[0] & mask.first) | (to[0] & ~mask.first);
  to[1] = (from[1] & mask.second) | (to[1] & ~mask.second);
  std::memcpy(dst, to, 16);
}

// Copies count (up to 32) bytes between ranges that do not overlap. Up to 8
// without a branch on the count: 8 bytes at dst are read, the first count
// replaced, and all 8 written back, so the bytes past the run keep their
// values. Needs 8 readable bytes at src and 8 bytes of room at dst.
inline void CopyLiterals(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t count) {
  if (count <= 8) {
    std::uint64_t from;
    std::uint64_t to;
    std::memcpy(&from, src, 8);
    std::memcpy(&to, dst, 8);
    const std::uint64_t mask = kLeadingBytes.mask[count].first;
    to = (from & mask) | (to & ~mask);
    std::memcpy(dst, &to, 8);
  } else {
    for (std::uint32_t i = 0; i + 8 < count; i += 8) Copy8(dst + i, src + i);
    Copy8(dst + count - 8, src + count - 8);
  }
}

// Copies a match of count >= 2 bytes from offset bytes back, with the result
// of a byte-at-a-time copy, writing nothing past dst + count.
inline void CopyMatch(std::uint8_t* dst, std::uint32_t offset, std::uint32_t count) {
  const std::uint8_t* src = dst - offset;
  if (offset >= 8) {
    if (count >= 8) {
      // The last piece overlaps the one before; it reads only bytes already
      // final, since they lie at least 8 bytes behind it.
      if (count > 16) {
        for (std::uint32_t i = 0; i + 8 < count; i += 8) Copy8(dst + i, src + i);
      } else {
        Copy8(dst, src);
      }
      Copy8(dst + count - 8, src + count - 8);
    } else if (count >= 4) {
      Copy4(dst, src);
      Copy4(dst + count - 4, src + count - 4);
    } else {
      Copy2(dst, src);
      Copy2(dst + count - 2, src + count - 2);
    }
    return;
  }
  const std::uint32_t head = count < 8 ? count : 8;
  for (std::uint32_t i = 0; i < head; ++i) dst[i] = src[i];
  if (count <= 8) return;
  const std::uint8_t* periodic = dst - kWidenedOffset[offset];
  std::uint32_t i = 8;
  for (; i + 8 <= count; i += 8) Copy8(dst + i, periodic + i);
  for (; i < count; ++i) dst[i] = periodic[i];
}

}  // namespace jov::decode
