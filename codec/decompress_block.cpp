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

#include "codec/block_format.h"
#include "codec/decode_steps.h"
#include "codec/match_copy.h"
#include "codec/mem_access.h"

#include <bit>
#include <cstddef>
#include <limits>

namespace jov {

namespace {

using namespace decode;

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

// The 64 flag bits that follow, first bit highest, if flag words start at p
// and no whole byte comes between them.
template <unsigned kWordBytes>
std::uint64_t LoadFlagStream(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    // One load, then the words put in stream order: compilers do not merge
    // eight byte loads into one.
    std::uint64_t x = mem::Read64(p);
    if constexpr (kWordBytes == 1) {
      return __builtin_bswap64(x);
    } else {
      x = (x << 32) | (x >> 32);
      if constexpr (kWordBytes == 2) x = ((x >> 16) & 0x0000FFFF0000FFFFu) | ((x & 0x0000FFFF0000FFFFu) << 16);
      return x;
    }
  } else {
    std::uint64_t stream = 0;
    for (unsigned i = 0; i < 8; i += kWordBytes) stream = (stream << (8 * kWordBytes)) | mem::ReadLe<kWordBytes>(p + i);
    return stream;
  }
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
      bits = std::uint64_t{mem::ReadLe<kWordBytes>(in)} << (64 - kWordBits);    \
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
        bits = std::uint64_t{mem::ReadLe<kWordBytes>(in)} << (64 - kWordBits);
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
    const std::uint64_t count = std::uint64_t{m} + FarLengthBias(offset) + 1u;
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
