// The BitWriter: lays out one compressed block, flag bits gathered into flag
// words of 8, 16 or 32 bits interleaved with whole bytes.
//
// A flag word's bytes are reserved at the output position when its first bit
// is put, and the word is stored there once it is full and the next bit comes,
// or at the flush. Whole bytes put meanwhile follow the reserved place, so a
// reader that takes the next W/8 unread bytes as a new word whenever it runs
// out of bits meets every word at the same byte position.
//
// None of the primitives checks the capacity of the output area: the caller
// provides room for the whole block (OutputBound of the input length). They
// are defined here so that the compressor's emitters expand them in place.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/block_format.h"
#include "codec/compress_stats.h"

namespace jov {

struct BitWriter {
  std::uint8_t* outPos = nullptr;   // next output byte
  std::uint8_t* wordPos = nullptr;  // reserved place of the current flag word, or null
  std::uint32_t bitBuf = 0;         // bits of the current word, first bit highest
  std::uint32_t bitCount = 0;       // bits in bitBuf, 0..wordBits
  std::int32_t wordBits = 8;        // W: 8, 16 or 32
  std::int32_t wordBytes = 1;       // W / 8
  std::uint32_t lastOffset = 1;     // offset of the previous match
  std::uint32_t maxOffset = 0xFFFFFFFFu;  // largest offset CodedMatchCost accepts
  CompressStats* stats = nullptr;   // maxima raised by the emitters
};

// Sets byte order and word size; -1 keeps a setting. byteOrder must be -1 or 0
// (little-endian), wordBits -1, 8, 16 or 32; anything else returns -1 and
// changes nothing. On success clears the bit state and the output position.
int ConfigureBits(BitWriter& writer, std::int32_t byteOrder, std::int32_t wordBits);

namespace detail {
// Stores the full current word at its reserved place, low byte first, in one
// move for 16- and 32-bit words.
inline void StoreWord(BitWriter& w) {
  std::uint8_t* p = w.wordPos;
  const std::uint32_t v = w.bitBuf;
  if (w.wordBytes == 1) {
    p[0] = static_cast<std::uint8_t>(v);
  } else if constexpr (std::endian::native == std::endian::little) {
    if (w.wordBytes == 2) {
      const auto half = static_cast<std::uint16_t>(v);
      std::memcpy(p, &half, 2);
    } else {
      std::memcpy(p, &v, 4);
    }
  } else {
    for (std::int32_t k = 0; k < w.wordBytes; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
}

inline void ReserveWord(BitWriter& w) {
  w.wordPos = w.outPos;
  w.outPos += w.wordBytes;
}

// A run of flag bits, first bit highest, as PutBits takes it.
struct BitString {
  std::uint64_t bits;
  std::uint32_t count;
};

// The bits PutLengthCode puts for i (at most 62 of them, for i + 2 below 2^32).
inline BitString LengthCodeBits(std::uint32_t i) {
  const std::uint32_t v = i + 2;
  const auto digits = static_cast<std::uint32_t>(std::bit_width(v)) - 1;
  // Each digit moves to an odd place, its continuation bit (0) to the even one
  // below it; then the last continuation bit becomes 1.
  std::uint64_t x = v & ((std::uint64_t{1} << digits) - 1);
  if (x < 0x10000) {
    auto y = static_cast<std::uint32_t>(x);
    y = (y | (y << 8)) & 0x00FF00FFu;
    y = (y | (y << 4)) & 0x0F0F0F0Fu;
    y = (y | (y << 2)) & 0x33333333u;
    y = (y | (y << 1)) & 0x55555555u;
    x = y;
  } else {
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFu;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFu;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Fu;
    x = (x | (x << 2)) & 0x3333333333333333u;
    x = (x | (x << 1)) & 0x5555555555555555u;
  }
  return {(x << 1) | 1u, 2 * digits};
}

// The offset code takes off 2, 8, 32, ... from i while it can (g times);
// kOffsetCodeBase[g] is their sum, 2 * (4^g - 1) / 3.
inline constexpr std::array<std::uint32_t, 17> kOffsetCodeBase = [] {
  std::array<std::uint32_t, 17> base{};
  for (std::size_t g = 1; g < base.size(); ++g) base[g] = base[g - 1] + (2u << (2 * (g - 1)));
  return base;
}();

// Each pair of digits (hi, lo) of a byte, from the lowest, widened to the three
// bits (hi, 0, lo).
inline constexpr std::array<std::uint16_t, 256> kSpreadPairs = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned x = 0; x < 256; ++x) {
    unsigned spread = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned pair = (x >> (2 * k)) & 3u;
      spread |= (pair + (pair & 2u)) << (3 * k);
    }
    table[x] = static_cast<std::uint16_t>(spread);
  }
  return table;
}();

// The bits PutOffsetCode puts for i (at most 50, for i below 2863311530, the
// last kOffsetCodeBase). What is left after the g steps, below 2 * 4^g,
// follows in 2g + 1 digits: a 0 after each digit of even place but the last,
// a 1 after the last.
inline BitString OffsetCodeBits(std::uint32_t i) {
  const std::uint64_t wide = i;
  const auto g = (static_cast<std::uint32_t>(std::bit_width(3 * wide + 2)) - 2) / 2;
  const std::uint32_t rest = i - kOffsetCodeBase[g];
  std::uint32_t pairs = rest >> 1;
  std::uint64_t bits = kSpreadPairs[pairs & 0xFFu];
  for (unsigned shift = 12; (pairs >>= 8) != 0; shift += 12) {
    bits |= std::uint64_t{kSpreadPairs[pairs & 0xFFu]} << shift;
  }
  return {(bits << 2) | ((rest & 1u) << 1) | 1u, 3 * g + 2};
}
}  // namespace detail

inline void PutBit(BitWriter& w, std::uint32_t bit) {
  if (w.bitCount < static_cast<std::uint32_t>(w.wordBits)) {
    if (w.bitCount == 0) detail::ReserveWord(w);
    w.bitBuf = 2 * w.bitBuf + bit;
    ++w.bitCount;
  } else {
    detail::StoreWord(w);
    detail::ReserveWord(w);
    w.bitBuf = bit;
    w.bitCount = 1;
  }
}

// The count (1..63) low bits of bits, highest first, exactly as that many
// PutBit calls would put them: words are reserved and stored at the same
// moments, so whole bytes put before or after land where they would. bits must
// have nothing above those count bits.
inline void PutBits(BitWriter& w, std::uint64_t bits, std::uint32_t count) {
  const auto wordBits = static_cast<std::uint32_t>(w.wordBits);
  if (w.bitCount == 0) detail::ReserveWord(w);
  const std::uint32_t room = wordBits - w.bitCount;
  if (count <= room) {
    w.bitBuf = static_cast<std::uint32_t>((std::uint64_t{w.bitBuf} << count) | bits);
    w.bitCount += count;
    return;
  }
  // Bits of bitBuf above bitCount are never stored (StoreWord takes the low
  // wordBits), so each word is cut from bits without masking.
  count -= room;
  w.bitBuf = static_cast<std::uint32_t>((std::uint64_t{w.bitBuf} << room) | (bits >> count));
  detail::StoreWord(w);
  while (count > wordBits) {
    count -= wordBits;
    detail::ReserveWord(w);
    w.bitBuf = static_cast<std::uint32_t>(bits >> count);
    detail::StoreWord(w);
  }
  detail::ReserveWord(w);
  w.bitBuf = static_cast<std::uint32_t>(bits);
  w.bitCount = count;
}

inline void PutByte(BitWriter& w, std::uint32_t value) {
  *w.outPos++ = static_cast<std::uint8_t>(value);
}

// Completes the current word with fillBit and stores it; adds no bytes.
inline void FlushBits(BitWriter& w, std::uint32_t fillBit) {
  if (w.bitCount > 0) {
    const std::uint32_t fill = static_cast<std::uint32_t>(w.wordBits) - w.bitCount;  // below 32
    w.bitBuf = (w.bitBuf << fill) | (fillBit != 0 ? (1u << fill) - 1 : 0u);
    detail::StoreWord(w);
    w.bitCount = 0;
  }
  w.wordPos = nullptr;
}

// The digits of i + 2 after its leading 1, each followed by a continuation
// bit: 0 when another digit follows, 1 after the last.
inline void PutLengthCode(BitWriter& w, std::uint32_t i) {
  const detail::BitString code = detail::LengthCodeBits(i);
  PutBits(w, code.bits, code.count);
}

inline void PutOffsetCode(BitWriter& w, std::uint32_t i) {
  const detail::BitString code = detail::OffsetCodeBits(i);
  PutBits(w, code.bits, code.count);
}

// Count literals from bytes, each a 1 bit and the byte. The bytes are read
// now, so they must still be intact (the stream encoder overlaps its output
// area with its input, the output behind).
inline void EmitLiteralRun(BitWriter& w, const std::uint8_t* bytes, std::uint32_t count) {
  if (count == 0) return;
  if (count > w.stats->longestRun) w.stats->longestRun = count;
  const auto wordBits = static_cast<std::uint32_t>(w.wordBits);
  const std::uint8_t* const end = bytes + count;
  for (;;) {
    // A piece is as many literals as the current word has room for: no word
    // is reserved among them, so their bytes lie side by side.
    if (w.bitCount == wordBits) {
      detail::StoreWord(w);
      w.bitCount = 0;
    }
    if (w.bitCount == 0) detail::ReserveWord(w);
    const auto left = static_cast<std::uint32_t>(end - bytes);
    const std::uint32_t piece = std::min(wordBits - w.bitCount, left);
    w.bitBuf = static_cast<std::uint32_t>((std::uint64_t{w.bitBuf} << piece) | ((std::uint64_t{1} << piece) - 1));
    w.bitCount += piece;
    std::uint8_t* out = w.outPos;
    for (std::uint32_t k = 0; k < piece; ++k) out[k] = bytes[k];
    w.outPos = out + piece;
    bytes += piece;
    if (piece == left) return;
  }
}

// One match of length L at distance D >= 1 for which CanCodeMatch(L, D) holds.
inline void EmitMatch(BitWriter& w, std::uint32_t length, std::uint32_t offset) {
  if (length > w.stats->longestMatch) w.stats->longestMatch = length;
  if (offset > w.stats->largestOffset) w.stats->largestOffset = offset;
  const std::uint32_t far = FarLengthBias(offset);
  const std::uint32_t r = length - 1 - far;
  const std::uint32_t isShort = r <= 2 ? 1u : 0u;
  // The length part: r - 1 for r of 1 or 2, 1 and r - 3 for 3 or 4, else a 0
  // and the length code of r - 5 (its leading 0 is implicit in the bits).
  detail::BitString tail;
  if (isShort) {
    tail = {r - 1, 1};
  } else if (r <= 4) {
    tail = {2u | (r - 3), 2};
  } else {
    tail = detail::LengthCodeBits(r - 5);
    ++tail.count;
  }
  if (offset == w.lastOffset) {
    // The match flag 0, the offset code of 1 (01) and the short bit lead.
    const std::uint64_t head = 0b0010u | isShort;
    if (tail.count <= 59) {
      PutBits(w, (head << tail.count) | tail.bits, tail.count + 4);
    } else {
      PutBits(w, head, 4);
      PutBits(w, tail.bits, tail.count);
    }
  } else {
    // The match flag 0 is the leading 0 above the offset code's bits.
    const detail::BitString code = detail::OffsetCodeBits(((offset - 1) >> 7) + 1);
    PutBits(w, code.bits, code.count + 1);
    PutByte(w, ((offset - 1) * 2 + (1 - isShort)) & 0xFFu);
    PutBits(w, tail.bits, tail.count);
  }
  w.lastOffset = offset;
}

// End of block: the end marker after the last literal run, then the flush.
inline void EmitEndMarker(BitWriter& w) {
  const detail::BitString code = detail::OffsetCodeBits(kEndMarkerCode);
  PutBits(w, code.bits, code.count + 1);  // the match flag 0 leads
  PutByte(w, 0xFF);
  FlushBits(w, 0);
}

// Estimated size in bits of a match, as the lazy matcher compares them, or -1
// when the match cannot be coded. Not always the exact number of bits that
// EmitMatch writes.
inline std::int32_t CodedMatchCost(const BitWriter& w, std::uint32_t length, std::uint32_t offset) {
  if (!CanCodeMatch(length, offset) || offset > w.maxOffset) return -1;
  const std::uint32_t m = length - 2 - FarLengthBias(offset);
  // 3 bits for the last offset; else 10 and 3 per two digits of (D - 1) / 128.
  std::uint32_t b = 5;
  if (offset != w.lastOffset) {
    b = 12 + 3 * ((static_cast<std::uint32_t>(std::bit_width((offset - 1) >> 7)) + 1) / 2);
  }
  if (m < 2) return static_cast<std::int32_t>(b);
  if (m < 4) return static_cast<std::int32_t>(b + 1);
  return static_cast<std::int32_t>(b + 2 * static_cast<std::uint32_t>(std::bit_width((m - 4) | 1u)));
}

}  // namespace jov
