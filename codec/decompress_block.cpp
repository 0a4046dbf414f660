// The decode loop shared by the three block decoders.
//
// A block is a sequence of items, each introduced by a flag bit: 1 is a literal
// byte, 0 a match or the end marker. Flag bits come from flag words of W bits
// (8, 16 or 32) that the encoder placed where their first bit was put; the
// decoder takes the next W/8 unread input bytes as a word whenever it has no
// unread bit left, so both sides meet each word at the same byte. A match is
// an offset prefix code (value 2 repeats the last offset, larger values carry
// the high offset bits and are followed by a byte with the low bits and a
// short-length flag) and then a length part.
//
// The decoder trusts nothing. Every check is made in one fixed order, and the
// first failing check returns its code with outputLength set to the bytes
// written so far. The order matters: it decides which code a corrupt block
// gets, and callers and tests rely on those codes.
//
// Two loops share one state and each decodes one item at a time: the unread
// bits of the current flag word, held at the top of a 64-bit register with
// zeros below them, their count, the input and output positions, and the last
// offset. Between items either may take over, so the fast loop runs wherever
// it is safe and the careful loop only near the ends of the buffers or for
// the rare item that the fast loop declines.
//
// The careful loop fetches one bit at a time and makes every check in its
// order, byte by byte, exactly as the format is defined.
//
// The fast loop starts an item only when kFastInputMargin input bytes are
// left, more than an item can read before its match copy, so none of the
// input checks can fail and they are not made. Its writes come in two kinds.
// The match copy comes last in an item, after all its reads, and makes the
// careful loop's room and offset checks. The literals are copied before the
// item's last read, so before copying them the fast loop requires
// kFastOutputMargin bytes of room (more than one word of literals, so their
// room checks cannot fail) and, when the input lies inside the output area
// (decoding in place), kFastInputMargin bytes between the write position and
// the next unread input byte, so that no literal lands on input still to be
// read. Every other read and write happens in the careful loop's order; so
// even when a corrupt block makes the output overtake its own input, both
// loops read the same bytes and give the same result.
//
// What the fast loop does instead of the careful loop's per-bit work:
// - Literal runs: the number of leading 1 bits of the current word is the
//   number of literals that follow, and they are copied at once.
// - Prefix codes: no whole byte lies inside a prefix code, so the code's bits
//   are the unread bits of the current word followed by the next input bytes
//   taken as words. The fast loop views 64 of those bits at once and decodes
//   them through small tables, several bits per look-up: the first 12 bits of
//   a match (its flag, the offset code's first pair and three triplets),
//   then three more triplets; the length part's first 9 bits, then four pairs
//   at a time. Offset codes longer than six triplets (only offsets beyond a
//   million bytes need them, and the end marker) go back to the careful
//   loop before anything is consumed; a length code longer than 16 pairs is
//   handed, with the offset part taken, to the careful loop's length part.
//   Taking bits from a window also keeps the rest of the last word they reach
//   into, so a look may take no more bits than leave room for that rest in
//   the window's 64; with 32-bit words the length part after a repeated
//   offset therefore gets a window of its own instead of sharing the offset
//   code's.
// - The value checks inside the prefix codes cannot fail on what the fast
//   loop decodes: six triplets give an offset value far below 0x1000002, and
//   a length value that reaches the capacity makes the match longer than the
//   room left, a check that follows with the same code and the same output
//   length, while nothing between the two can fail.
// - Matches are copied in pieces of 8 bytes when the offset is at least 8;
//   each piece reads only bytes written before it starts, so the result is
//   the byte-at-a-time copy the format defines. A smaller offset is copied
//   byte by byte for the first 8 bytes and then, since the bytes repeat with
//   that period, from a multiple of the offset that is at least 8.
// - Short copies have mixed lengths, and a branch on the length would often
//   be mispredicted. A run of up to 8 literals, and a match of up to 16 bytes
//   from at least 16 back, are copied with none: the 8 or 16 bytes at the
//   destination are read, the first ones replaced, and all written back.
// - No copy changes a byte past the copy's last: the bytes after it are
//   either the input (when decoding in place) or bytes that a failed decode
//   must leave untouched. The read-and-write-back copies leave them as they
//   were, and run only where the margins or a check give them the room.
#include "codec/decompress_block.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

namespace jov {

namespace {

constexpr std::uint32_t kMaxOffsetCodeValue = 0x1000002;
constexpr std::uint32_t kFarOffset = 1280;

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

// A window holds the next 64 flag bits. Taking `count` of them also keeps the
// rest of the last word they reach into, up to W - 1 more bits, and those
// must be in the window too: so one look at a window may take at most
// 64 - (W - 1) bits. The offset code (new offset) and the length part after
// an offset byte each take one window; after a repeated offset (3 bits of
// offset code and the short flag, no byte between) the length part shares
// the offset's window only where both fit, which 32-bit words do not allow.
constexpr unsigned kWindowBits = 64;
constexpr unsigned kRepeatedOffsetBits = 4;
template <unsigned kWordBits>
constexpr unsigned kWindowTake = kWindowBits - (kWordBits - 1);
static_assert(kOffsetHeadBits + kOffsetTailBits <= kWindowTake<32>);
static_assert(kFastLengthBits <= kWindowTake<32>);
template <unsigned kWordBits>
constexpr bool kLengthSharesOffsetWindow = kRepeatedOffsetBits + kFastLengthBits <= kWindowTake<kWordBits>;
static_assert(kLengthSharesOffsetWindow<8> && kLengthSharesOffsetWindow<16> && !kLengthSharesOffsetWindow<32>);

// Worst case of one fast item before its match copy, for the widest word:
// a new word, a full word of literals, the offset code's words (at most the
// 8 bytes of one window), the offset byte, and the 8 bytes of the window for
// the length part.
constexpr std::uint32_t kFastInputMargin = 64;
static_assert(kFastInputMargin >= 4 + 32 + 8 + 1 + 8);
// The literals of one fast item come from a single flag word, and a run of up
// to 8 is written as 8 bytes.
constexpr std::uint32_t kFastOutputMargin = 32;

// After an offset smaller than 8 has been copied for 8 bytes, the match goes
// on from this multiple of it, at least 8 bytes back.
constexpr std::uint8_t kWidenedOffset[8] = {0, 8, 8, 9, 8, 10, 12, 14};

template <unsigned kWordBytes>
std::uint32_t LoadWord(const std::uint8_t* p) {
  std::uint32_t word = p[0];
  if constexpr (kWordBytes >= 2) word |= std::uint32_t{p[1]} << 8;
  if constexpr (kWordBytes == 4) word |= (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  return word;
}

// The 64 flag bits that follow, first bit highest, if flag words start at p
// and no whole byte comes between them.
template <unsigned kWordBytes>
std::uint64_t LoadFlagStream(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    // One load, then the words put in stream order: compilers do not merge
    // eight byte loads into one.
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (kWordBytes == 1) {
      return __builtin_bswap64(x);
    } else {
      x = (x << 32) | (x >> 32);
      if constexpr (kWordBytes == 2) x = ((x >> 16) & 0x0000FFFF0000FFFFu) | ((x & 0x0000FFFF0000FFFFu) << 16);
      return x;
    }
  } else {
    std::uint64_t stream = 0;
    for (unsigned i = 0; i < 8; i += kWordBytes) stream = (stream << (8 * kWordBytes)) | LoadWord<kWordBytes>(p + i);
    return stream;
  }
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

template <unsigned kWordBytes>
CodecResult DecodeBlock(const std::uint8_t* input, std::uint32_t inputLength,
                        std::uint8_t* output, std::uint32_t& outputLength) {
  static_assert(kWordBytes == 1 || kWordBytes == 2 || kWordBytes == 4);
  constexpr unsigned kWordBits = 8 * kWordBytes;
  static_assert(kFastOutputMargin >= kWordBits);

  const std::uint8_t* in = input;
  const std::uint8_t* const inEnd = input + inputLength;
  std::uint8_t* out = output;
  const std::uint32_t capacity = outputLength;
  std::uint8_t* const outEnd = output + capacity;
  std::uint64_t bits = 0;  // unread bits of the current word, at the top
  unsigned bitsLeft = 0;
  std::uint32_t lastOffset = 1;
  CodecResult result = CODEC_OK;

  // The least distance from the write position forward to the read position
  // at which the fast loop may run. Only an input inside the output area can
  // be written over; otherwise any distance will do. Addresses as integers,
  // because the two pointers may belong to different objects.
  const auto address = [](const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const bool overlaps = address(input) < address(outEnd) && address(output) < address(inEnd);
  const std::intptr_t minLead = overlaps ? std::intptr_t{kFastInputMargin} : std::numeric_limits<std::intptr_t>::min();
  // Just past the last positions at which the fast loop may start an item;
  // 0 when there is none, so that no position, not even a null one, is below.
  const std::uintptr_t inFastEnd = inputLength >= kFastInputMargin ? address(inEnd) - kFastInputMargin + 1 : 0;
  const std::uintptr_t outFastEnd = capacity >= kFastOutputMargin ? address(outEnd) - kFastOutputMargin + 1 : 0;

  // Takes `count` bits of `window`, the view of the flag bits from the current
  // position: steps over the words they reach into and keeps the rest of the
  // last one, whose count is what is left of the current word's bits less
  // `count`, modulo W.
  const auto consume = [&](std::uint64_t window, unsigned count) {
    const unsigned left = (bitsLeft - count) & (kWordBits - 1);
    in += (count + left - bitsLeft) / 8;
    bitsLeft = left;
    bits = (window << count) & ~(~std::uint64_t{0} >> left);
  };

// Fetches the next flag bit into `dest`, loading a new word when needed.
#define JOV_FETCH_BIT(dest)                                                  \
  do {                                                                       \
    if (bitsLeft == 0) {                                                     \
      if (inEnd - in < std::ptrdiff_t{kWordBytes}) {                         \
        result = CODEC_INPUT_OVERRUN;                                        \
        goto done;                                                           \
      }                                                                      \
      bits = std::uint64_t{LoadWord<kWordBytes>(in)} << (64 - kWordBits);    \
      in += kWordBytes;                                                      \
      bitsLeft = kWordBits;                                                  \
    }                                                                        \
    (dest) = static_cast<std::uint32_t>(bits >> 63);                         \
    bits <<= 1;                                                              \
    --bitsLeft;                                                              \
  } while (0)

  for (;;) {
    // Set by both loops for the match's checks and copy at the end of the
    // item; declared here, without values, because the fast loop can hand a
    // match to the careful loop's length part.
    std::uint32_t bit;
    std::uint32_t v;
    std::uint32_t offset;
    std::uint32_t isShort;
    std::uint32_t m;

    if (address(in) < inFastEnd) {
      if (bitsLeft == 0) {
        bits = std::uint64_t{LoadWord<kWordBytes>(in)} << (64 - kWordBits);
        in += kWordBytes;
        bitsLeft = kWordBits;
      }
      // The literals that open the item, often none: copied without a
      // branch on their number. They are the only writes before the item's
      // last read.
      const auto run = static_cast<unsigned>(std::countl_one(bits));
      if (run != 0) {
        // Literals are the only writes before the item's last read.
        if (address(out) >= outFastEnd || static_cast<std::intptr_t>(address(in) - address(out)) < minLead) {
          goto careful;
        }
        CopyLiterals(out, in, run);
        in += run;
        out += run;
        bits <<= run;
        bitsLeft -= run;
        // The next word tells whether the run goes on; the margins are checked
        // again before it is read.
        if (bitsLeft == 0) continue;
      }

      // A match or the end marker; the window starts at its 0 flag bit.
      std::uint64_t window = bits | (LoadFlagStream<kWordBytes>(in) >> bitsLeft);
      const OffsetHeadStep head = kOffsetTables.head[window >> (64 - kOffsetHeadBits)];
      v = head.value;
      unsigned used = head.bits;
      bool declined = false;
      if (head.more != 0) {
        const OffsetTailStep tail = kOffsetTables.tail[(window << used) >> (64 - kOffsetTailBits)];
        v = (v << (tail.shift & ~kMore)) + static_cast<std::uint32_t>(tail.add);
        used += tail.bits;
        declined = (tail.shift & kMore) != 0;
      }
      // Nothing is consumed before this point, so a declined code leaves the
      // item as it was for the careful loop.
      if (!declined) {
        // The length part's first look-up takes the short flag and the 9 bits
        // that follow it. After a repeated offset the short flag is the next
        // flag bit, so the 10 bits are the next ones of the window.
        std::uint32_t lengthIndex;
        if (v == 2) {
          offset = lastOffset;
          if constexpr (kLengthSharesOffsetWindow<kWordBits>) {
            lengthIndex = static_cast<std::uint32_t>((window << used) >> (63 - kLengthHeadBits));
            ++used;
          } else {
            // The offset code and the short flag are taken first, and the
            // length part gets a window of its own.
            const auto shortFlag = static_cast<std::uint32_t>((window << used) >> 63);
            consume(window, used + 1);
            window = bits | (LoadFlagStream<kWordBytes>(in) >> bitsLeft);
            used = 0;
            lengthIndex = (shortFlag << kLengthHeadBits) | static_cast<std::uint32_t>(window >> (64 - kLengthHeadBits));
          }
        } else {
          consume(window, used);
          const std::uint32_t x = (v - 3) * 256 + *in++;
          offset = (x >> 1) + 1;
          lastOffset = offset;
          window = bits | (LoadFlagStream<kWordBytes>(in) >> bitsLeft);
          used = 0;
          lengthIndex = ((~x & 1u) << kLengthHeadBits) | static_cast<std::uint32_t>(window >> (64 - kLengthHeadBits));
        }
        const LengthHeadStep lengthHead = kLengthTables.head[lengthIndex];
        m = lengthHead.value;
        if (lengthHead.more == 0) {
          consume(window, used + lengthHead.bits);
          goto matchDecoded;
        }
        unsigned lengthUsed = used + lengthHead.bits;
        for (unsigned step = 0; step < kLengthTailSteps; ++step) {
          const LengthTailStep tail = kLengthTables.tail[(window << lengthUsed) >> (64 - kLengthTailBits)];
          m = (m << (tail.shift & ~kMore)) | tail.value;
          lengthUsed += tail.bits;
          if ((tail.shift & kMore) == 0) {
            consume(window, lengthUsed);
            m += 3;
            goto matchDecoded;
          }
        }
        // A length code longer than the window holds: the careful loop reads
        // it from its start, with the offset part taken. Only a match that is
        // not short has a length code.
        consume(window, used);
        isShort = 0;
        goto lengthPart;
      }
    }

  careful:
    JOV_FETCH_BIT(bit);
    while (bit != 0) {
      if (in == inEnd) {
        result = CODEC_INPUT_OVERRUN;
        goto done;
      }
      if (out == outEnd) {
        result = CODEC_OUTPUT_OVERRUN;
        goto done;
      }
      *out++ = *in++;
      JOV_FETCH_BIT(bit);
    }

    v = 1;
    for (;;) {
      JOV_FETCH_BIT(bit);
      v = 2 * v + bit;
      if (in == inEnd) {
        result = CODEC_INPUT_OVERRUN;
        goto done;
      }
      if (v > kMaxOffsetCodeValue) {
        result = CODEC_LOOKBEHIND_OVERRUN;
        goto done;
      }
      JOV_FETCH_BIT(bit);
      if (bit != 0) break;
      JOV_FETCH_BIT(bit);
      v = 2 * (v - 1) + bit;
    }

    if (v == 2) {
      offset = lastOffset;
      JOV_FETCH_BIT(isShort);
    } else {
      if (in == inEnd) {
        result = CODEC_INPUT_OVERRUN;
        goto done;
      }
      const std::uint32_t x = (v - 3) * 256 + *in++;
      if (x == 0xFFFFFFFFu) {
        result = in == inEnd ? CODEC_OK : CODEC_INPUT_NOT_CONSUMED;
        goto done;
      }
      isShort = 1 - (x & 1u);
      offset = (x >> 1) + 1;
      lastOffset = offset;
    }

  lengthPart:
    if (isShort != 0) {
      JOV_FETCH_BIT(bit);
      m = 1 + bit;
    } else {
      JOV_FETCH_BIT(bit);
      if (bit != 0) {
        JOV_FETCH_BIT(bit);
        m = 3 + bit;
      } else {
        // The value stays below the capacity, but near 2^32 its double, or
        // the value plus 3, would wrap to a short length that passes the
        // checks: a doubling that passes 2^32 reaches the capacity, and a sum
        // past it is held as 2^32 - 1, which fails the room check as the true
        // length does. 32-bit sums keep the loop as fast as before.
        m = 1;
        for (;;) {
          JOV_FETCH_BIT(bit);
          const bool wraps = m >= 0x80000000u;
          m = 2 * m + bit;
          if (in == inEnd) {
            result = CODEC_INPUT_OVERRUN;
            goto done;
          }
          if (wraps || m >= capacity) {
            result = CODEC_OUTPUT_OVERRUN;
            goto done;
          }
          JOV_FETCH_BIT(bit);
          if (bit != 0) break;
        }
        m = m > 0xFFFFFFFCu ? 0xFFFFFFFFu : m + 3;
      }
    }

  matchDecoded:
    // 64-bit sums: a capacity near 2^32 must not let the check wrap.
    const std::uint64_t count = std::uint64_t{m} + (offset > kFarOffset ? 1u : 0u) + 1u;
    if (count > static_cast<std::uint64_t>(outEnd - out)) {
      result = CODEC_OUTPUT_OVERRUN;
      goto done;
    }
    if (offset > static_cast<std::uint64_t>(out - output)) {
      result = CODEC_LOOKBEHIND_OVERRUN;
      goto done;
    }
    if (count <= 16 && offset >= 16 && outEnd - out >= 16) {
      CopyShortMatch(out, offset, static_cast<std::uint32_t>(count));
    } else {
      CopyMatch(out, offset, static_cast<std::uint32_t>(count));
    }
    out += count;
  }
#undef JOV_FETCH_BIT

done:
  outputLength = static_cast<std::uint32_t>(out - output);
  return result;
}

}  // namespace

CodecResult DecompressBlock8(const std::uint8_t* input, std::uint32_t inputLength,
                             std::uint8_t* output, std::uint32_t& outputLength) {
  return DecodeBlock<1>(input, inputLength, output, outputLength);
}

CodecResult DecompressBlockLe16(const std::uint8_t* input, std::uint32_t inputLength,
                                std::uint8_t* output, std::uint32_t& outputLength) {
  return DecodeBlock<2>(input, inputLength, output, outputLength);
}

CodecResult DecompressBlockLe32(const std::uint8_t* input, std::uint32_t inputLength,
                                std::uint8_t* output, std::uint32_t& outputLength) {
  return DecodeBlock<4>(input, inputLength, output, outputLength);
}

}  // namespace jov
