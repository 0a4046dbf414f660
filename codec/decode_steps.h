// The look-up tables with which the block decoder's fast loop reads prefix
// codes several bits at a time (see the essay in decompress_block.cpp): the
// offset code's head and tail steps and the length part's. Built at compile
// time from the code's definition.
#pragma once

#include <cstdint>

#include "codec/block_format.h"

namespace jov::decode {

// Offset codes: the first pair (d0 c0) and then triplets (d d c); a stop bit c
// of 1 ends the code. Each triplet turns the value v into 4 (v - 1) plus its
// two value bits, so j triplets turn v into 4^j v + (their value bits read as
// one number) - OffsetBias(j).
constexpr std::uint32_t OffsetBias(unsigned triplets) { return 4 * (((std::uint32_t{1} << (2 * triplets)) - 1) / 3); }

// The fast loop's look-up for the first 12 bits of a match: the 0 flag, the
// offset code's first pair and up to three triplets. `value` is the value read
// when the code ends within them (`more` 0), or the value so far.
struct OffsetHeadStep {
  std::uint16_t value;
  std::uint8_t bits;  // bits used, the flag included
  std::uint8_t more;  // 1: the code goes on past these bits
};
constexpr unsigned kOffsetHeadBits = 12;
constexpr unsigned kOffsetHeadTriplets = 3;

// The next three triplets: v becomes (v << shift) + add (add may be negative).
struct OffsetTailStep {
  std::int16_t add;
  std::uint8_t bits;
  std::uint8_t shift;  // bit 7 set: the code goes on past these bits
};
constexpr unsigned kOffsetTailBits = 9;
constexpr std::uint8_t kMore = 0x80;
constexpr unsigned kFastOffsetTriplets = kOffsetHeadTriplets + 3;
// Every offset value that the fast loop reads passes the value check, and
// none is the end marker's.
static_assert((std::uint64_t{1} << (2 * kFastOffsetTriplets + 2)) < kMaxOffsetCodeValue);

struct OffsetTables {
  OffsetHeadStep head[1u << kOffsetHeadBits];
  OffsetTailStep tail[1u << kOffsetTailBits];
};

constexpr OffsetTables MakeOffsetTables() {
  OffsetTables t{};
  for (std::uint32_t index = 0; index < (1u << kOffsetHeadBits); ++index) {
    const auto bit = [&](unsigned at) { return (index >> (kOffsetHeadBits - 1 - at)) & 1u; };
    std::uint32_t v = 2 + bit(1);
    unsigned used = 3;
    bool ends = bit(2) != 0;
    for (unsigned k = 0; k < kOffsetHeadTriplets && !ends; ++k, used += 3) {
      v = 4 * (v - 1) + 2 * bit(used) + bit(used + 1);
      ends = bit(used + 2) != 0;
    }
    // Entries whose flag bit is 1 are never looked up.
    t.head[index] = {static_cast<std::uint16_t>(v), static_cast<std::uint8_t>(used), static_cast<std::uint8_t>(ends ? 0 : 1)};
  }
  for (std::uint32_t index = 0; index < (1u << kOffsetTailBits); ++index) {
    const auto bit = [&](unsigned at) { return (index >> (kOffsetTailBits - 1 - at)) & 1u; };
    std::uint32_t valueBits = 0;
    unsigned triplets = 0;
    bool ends = false;
    while (triplets < 3 && !ends) {
      valueBits = 4 * valueBits + 2 * bit(3 * triplets) + bit(3 * triplets + 1);
      ends = bit(3 * triplets + 2) != 0;
      ++triplets;
    }
    t.tail[index] = {static_cast<std::int16_t>(static_cast<std::int32_t>(valueBits) - static_cast<std::int32_t>(OffsetBias(triplets))),
                     static_cast<std::uint8_t>(3 * triplets),
                     static_cast<std::uint8_t>(2 * triplets | (ends ? 0 : kMore))};
  }
  return t;
}
constexpr OffsetTables kOffsetTables = MakeOffsetTables();

// The length part: after a short flag of 1 one bit (m = 1 + bit); else a 1
// and one bit (m = 3 + bit), or a 0 and the length code's pairs (d c), the
// value read with a leading 1, plus 3. The first look-up takes the short flag
// and the next 9 bits; `value` is m when the part ends within them (`more`
// 0), else the code's value so far (four pairs read).
struct LengthHeadStep {
  std::uint8_t value;
  std::uint8_t bits;
  std::uint8_t more;
};
constexpr unsigned kLengthHeadBits = 9;
// Four more pairs: m becomes (m << shift) | value.
struct LengthTailStep {
  std::uint8_t value;
  std::uint8_t bits;
  std::uint8_t shift;  // bit 7 set: the code goes on past these bits
};
constexpr unsigned kLengthTailBits = 8;
constexpr unsigned kLengthTailSteps = 3;  // 16 pairs: lengths beyond 2^16
constexpr unsigned kFastLengthBits = kLengthHeadBits + kLengthTailSteps * kLengthTailBits;

struct LengthTables {
  LengthHeadStep head[2u << kLengthHeadBits];
  LengthTailStep tail[1u << kLengthTailBits];
};

constexpr LengthTables MakeLengthTables() {
  LengthTables t{};
  for (std::uint32_t index = 0; index < (2u << kLengthHeadBits); ++index) {
    const auto bit = [&](unsigned at) { return (index >> (kLengthHeadBits - 1 - at)) & 1u; };
    const bool isShort = (index >> kLengthHeadBits) != 0;
    if (isShort) {
      t.head[index] = {static_cast<std::uint8_t>(1 + bit(0)), 1, 0};
    } else if (bit(0) != 0) {
      t.head[index] = {static_cast<std::uint8_t>(3 + bit(1)), 2, 0};
    } else {
      std::uint32_t m = 1;
      unsigned used = 1;
      bool ends = false;
      while (used < kLengthHeadBits && !ends) {
        m = 2 * m + bit(used);
        ends = bit(used + 1) != 0;
        used += 2;
      }
      t.head[index] = {static_cast<std::uint8_t>(ends ? m + 3 : m), static_cast<std::uint8_t>(used),
                       static_cast<std::uint8_t>(ends ? 0 : 1)};
    }
  }
  for (std::uint32_t index = 0; index < (1u << kLengthTailBits); ++index) {
    const auto bit = [&](unsigned at) { return (index >> (kLengthTailBits - 1 - at)) & 1u; };
    std::uint32_t valueBits = 0;
    unsigned pairs = 0;
    bool ends = false;
    while (pairs < 4 && !ends) {
      valueBits = 2 * valueBits + bit(2 * pairs);
      ends = bit(2 * pairs + 1) != 0;
      ++pairs;
    }
    t.tail[index] = {static_cast<std::uint8_t>(valueBits), static_cast<std::uint8_t>(2 * pairs),
                     static_cast<std::uint8_t>(pairs | (ends ? 0 : kMore))};
  }
  return t;
}
constexpr LengthTables kLengthTables = MakeLengthTables();

}  // namespace jov::decode
