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

#include <cstdint>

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
inline void StoreWord(BitWriter& w) {
  std::uint8_t* p = w.wordPos;
  const std::uint32_t v = w.bitBuf;
  p[0] = static_cast<std::uint8_t>(v);
  if (w.wordBytes >= 2) {
    p[1] = static_cast<std::uint8_t>(v >> 8);
    if (w.wordBytes == 4) {
      p[2] = static_cast<std::uint8_t>(v >> 16);
      p[3] = static_cast<std::uint8_t>(v >> 24);
    }
  }
}
}  // namespace detail

inline void PutBit(BitWriter& w, std::uint32_t bit) {
  if (w.bitCount < static_cast<std::uint32_t>(w.wordBits)) {
    if (w.bitCount == 0) {
      w.wordPos = w.outPos;
      w.outPos += w.wordBytes;
    }
    w.bitBuf = 2 * w.bitBuf + bit;
    ++w.bitCount;
  } else {
    detail::StoreWord(w);
    w.wordPos = w.outPos;
    w.outPos += w.wordBytes;
    w.bitBuf = bit;
    w.bitCount = 1;
  }
}

inline void PutByte(BitWriter& w, std::uint32_t value) {
  *w.outPos++ = static_cast<std::uint8_t>(value);
}

// Completes the current word with fillBit and stores it; adds no bytes.
inline void FlushBits(BitWriter& w, std::uint32_t fillBit) {
  if (w.bitCount > 0) {
    const auto wordBits = static_cast<std::uint32_t>(w.wordBits);
    while (w.bitCount < wordBits) {
      w.bitBuf = 2 * w.bitBuf + fillBit;
      ++w.bitCount;
    }
    detail::StoreWord(w);
    w.bitCount = 0;
  }
  w.wordPos = nullptr;
}

// The digits of i + 2 after its leading 1, each followed by a continuation
// bit: 0 when another digit follows, 1 after the last.
inline void PutLengthCode(BitWriter& w, std::uint32_t i) {
  const std::uint32_t v = i + 2;
  int top = 31;
  while ((v >> top) == 0) --top;
  for (int bit = top - 1; bit >= 0; --bit) {
    PutBit(w, (v >> bit) & 1u);
    PutBit(w, bit == 0 ? 1u : 0u);
  }
}

inline void PutOffsetCode(BitWriter& w, std::uint32_t i) {
  if (i >= 2) {
    std::uint32_t t = 2;
    do {
      i -= t;
      t *= 4;
    } while (i >= t);
    do {
      t /= 2;
      PutBit(w, (i & t) != 0 ? 1u : 0u);
      PutBit(w, 0);
      t /= 2;
      PutBit(w, (i & t) != 0 ? 1u : 0u);
    } while (t > 2);
  }
  PutBit(w, i & 1u);
  PutBit(w, 1);
}

// Count literals from bytes, each a 1 bit and the byte. The bytes are read
// now, so they must still be intact (the stream encoder overlaps its output
// area with its input).
inline void EmitLiteralRun(BitWriter& w, const std::uint8_t* bytes, std::uint32_t count) {
  if (count == 0) return;
  if (count > w.stats->longestRun) w.stats->longestRun = count;
  for (std::uint32_t k = 0; k < count; ++k) {
    PutBit(w, 1);
    PutByte(w, bytes[k]);
  }
}

// One match of length L at distance D >= 1 for which CanCodeMatch(L, D) holds.
inline void EmitMatch(BitWriter& w, std::uint32_t length, std::uint32_t offset) {
  if (length > w.stats->longestMatch) w.stats->longestMatch = length;
  if (offset > w.stats->largestOffset) w.stats->largestOffset = offset;
  PutBit(w, 0);
  const std::uint32_t far = FarLengthBias(offset);
  const std::uint32_t r = length - 1 - far;
  const std::uint32_t isShort = r <= 2 ? 1u : 0u;
  if (offset == w.lastOffset) {
    PutBit(w, 0);
    PutBit(w, 1);
    PutBit(w, isShort);
  } else {
    PutOffsetCode(w, ((offset - 1) >> 7) + 1);
    PutByte(w, ((offset - 1) * 2 + (1 - isShort)) & 0xFFu);
  }
  if (isShort) {
    PutBit(w, r - 1);
  } else if (r <= 4) {
    PutBit(w, 1);
    PutBit(w, r - 3);
  } else {
    PutBit(w, 0);
    PutLengthCode(w, r - 5);
  }
  w.lastOffset = offset;
}

// End of block: the end marker after the last literal run, then the flush.
inline void EmitEndMarker(BitWriter& w) {
  PutBit(w, 0);
  PutOffsetCode(w, kEndMarkerCode);
  PutByte(w, 0xFF);
  FlushBits(w, 0);
}

// Estimated size in bits of a match, as the lazy matcher compares them, or -1
// when the match cannot be coded. Not always the exact number of bits that
// EmitMatch writes.
inline std::int32_t CodedMatchCost(const BitWriter& w, std::uint32_t length, std::uint32_t offset) {
  if (!CanCodeMatch(length, offset) || offset > w.maxOffset) return -1;
  const std::uint32_t far = FarLengthBias(offset);
  std::uint32_t m = length - 2 - far;
  std::uint32_t b;
  if (offset == w.lastOffset) {
    b = 3;
  } else {
    b = 10;
    std::uint32_t t = (offset - 1) >> 7;
    while (t != 0) {
      t >>= 2;
      b += 3;
    }
  }
  b += 2;
  if (m < 2) return static_cast<std::int32_t>(b);
  if (m < 4) return static_cast<std::int32_t>(b + 1);
  m -= 4;
  do {
    b += 2;
    m >>= 1;
  } while (m != 0);
  return static_cast<std::int32_t>(b);
}

}  // namespace jov
