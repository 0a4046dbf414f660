// Golden vectors of the block layout, written through the BitWriter primitives
// and read back by the matching decoder; and the writer's word-at-a-time paths
// against a plain bit-at-a-time writer.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/bit_writer.h"
#include "codec/decompress_block.h"
#include "tests/test_util.h"

namespace jov {
namespace {

using test::Bytes;
using test::Hex;

// Drives one BitWriter over a 256-byte area and hands back the finished block. The BitWriter keeps
// pointers to the stats and the area of this same object, so a Writer must stay where it was
// built. ConfigureBits clears outPos, which is why the constructor sets the output position after
// that call and not before. Finish writes the end marker, which also flushes the last flag word,
// and cuts the area at outPos.
struct Writer {
  CompressStats stats{};
  BitWriter w;
  Bytes out = Bytes(256, 0xCC);
  explicit Writer(std::int32_t wordBits) {
    ResetStats(stats);
    EXPECT_EQ(ConfigureBits(w, 0, wordBits), 0);
    w.outPos = out.data();
    w.stats = &stats;
  }
  void Literals(const std::string& text) {
    EmitLiteralRun(w, reinterpret_cast<const std::uint8_t*>(text.data()),
                   static_cast<std::uint32_t>(text.size()));
  }
  Bytes Finish() {
    EmitEndMarker(w);
    return Bytes(out.data(), w.outPos);
  }
};

// Writes only flag bits with 8-bit words and returns the first bitCount of them.
template <typename Fn>
std::string BitsOf(std::uint32_t bitCount, Fn write) {
  // With 8-bit words and no data bytes between them, the flag words lie next to each other and the
  // first bit written is the top bit of its byte. Reading bit 7 - i % 8 of byte i / 8 therefore
  // gives the bits in writing order, and bitCount cuts off the zeros added by the flush.
  Writer writer(8);
  write(writer.w);
  FlushBits(writer.w, 0);
  std::string bits;
  for (std::uint32_t i = 0; i < bitCount; ++i) {
    bits += ((writer.out[i / 8] >> (7 - i % 8)) & 1) != 0 ? '1' : '0';
  }
  return bits;
}

TEST(BlockLayoutTest, GoldenBlocks) {
  struct Row {
    const char* what;
    std::int32_t wordBits;
    bool workedExample;  // abc, match 9 at 3, X, match 3 at 3; else the literals below
    const char* literals;
    const char* expected;
    const char* decoded;
  };
  // The first row by hand: abc gives 1 1 1 and its three bytes. Match 9 at 3 gives 0, offset code
  // 11, byte (3 - 1) * 2 + 1 = 05, then 0 and the length code 0011. The first eight flags,
  // 11101100, are EC. The next word, 73, follows 05 directly because its place is taken when its
  // first bit is written, before X goes out. The end marker takes 39 flag bits, so this block has
  // 56 in all: seven full 8-bit words, but half of the fourth 16-bit word is fill.
  const Row rows[] = {
      {"worked example, 8-bit words", 8, true, "", "EC 61 62 63 05 73 58 84 92 49 24 95 FF",
       "abcabcabcabcXbcX"},
      {"worked example, 16-bit words stored low byte first", 16, true, "",
       "73 EC 61 62 63 05 58 92 84 24 49 00 95 FF", "abcabcabcabcXbcX"},
      {"two literals: last word holds one bit, filled with zeros", 8, false, "ab",
       "C2 61 62 49 24 92 4A 80 FF", "ab"},
      {"empty input: end marker alone", 8, false, "", "09 24 92 49 2A FF", ""},
  };
  for (const Row& row : rows) {
    Writer writer(row.wordBits);
    if (row.workedExample) {
      writer.Literals("abc");
      EmitMatch(writer.w, 9, 3);
      writer.Literals("X");
      EmitMatch(writer.w, 3, 3);
    } else {
      writer.Literals(row.literals);
    }
    const Bytes block = writer.Finish();
    EXPECT_EQ(block, Hex(row.expected)) << row.what;

    Bytes output(64);
    // Goes in as the room in output and comes back as the number of bytes decoded.
    std::uint32_t outputLength = static_cast<std::uint32_t>(output.size());
    const auto decode = row.wordBits == 8 ? &DecompressBlock8 : &DecompressBlockLe16;
    EXPECT_EQ(decode(block.data(), static_cast<std::uint32_t>(block.size()), output.data(),
                     outputLength),
              CODEC_OK)
        << row.what;
    EXPECT_EQ(std::string(output.begin(), output.begin() + outputLength), row.decoded) << row.what;
  }
}

TEST(BlockLayoutTest, ThirtyTwoBitWordsRoundTrip) {
  Writer writer(32);
  writer.Literals("abc");
  EmitMatch(writer.w, 9, 3);
  writer.Literals("X");
  EmitMatch(writer.w, 3, 3);
  const Bytes block = writer.Finish();
  // Exactly the decoded size, 3 + 9 + 1 + 3 bytes, so the decoder has to fill the buffer to its
  // last byte without needing more.
  Bytes output(16);
  std::uint32_t outputLength = 16;
  EXPECT_EQ(DecompressBlockLe32(block.data(), static_cast<std::uint32_t>(block.size()),
                                output.data(), outputLength),
            CODEC_OK);
  EXPECT_EQ(std::string(output.begin(), output.end()), "abcabcabcabcXbcX");
}

TEST(PrefixCodeTest, Tables) {
  // Offset codes are 2 bits long for 0 and 1, 5 bits for 2 to 9, and 8 bits from 10 on: every
  // further step adds three bits.
  const char* offsetCodes[] = {"01",     "11",     "00001",  "00011",  "00101",    "00111",
                               "10001",  "10011",  "10101",  "10111",  "00000001", "00000011"};
  // A length code is i + 2 in binary without its top digit, each digit followed by a bit that is 1
  // after the last one. For i = 3, 5 is 101, which leaves 0 and 1 and gives 0 0 1 1.
  const char* lengthCodes[] = {"01",     "11",     "0001",   "0011",   "1001",   "1011",
                               "000001", "000011", "001001", "001011", "100001", "100011"};
  for (std::uint32_t i = 0; i < 12; ++i) {
    const std::string off = offsetCodes[i];
    const std::string len = lengthCodes[i];
    EXPECT_EQ(BitsOf(static_cast<std::uint32_t>(off.size()), [&](BitWriter& w) { PutOffsetCode(w, i); }), off)
        << "offset code of " << i;
    EXPECT_EQ(BitsOf(static_cast<std::uint32_t>(len.size()), [&](BitWriter& w) { PutLengthCode(w, i); }), len)
        << "length code of " << i;
  }
}

TEST(PrefixCodeTest, EndMarkerCode) {
  // Twelve steps of three bits, then the closing pair 01: 38 bits.
  const std::string expected = "000100100100100100100100100100100101" "01";
  EXPECT_EQ(BitsOf(38, [](BitWriter& w) { PutOffsetCode(w, kEndMarkerCode); }), expected);
}

TEST(EmitMatchTest, OffsetAndLengthParts) {
  struct Row {
    const char* what;
    std::uint32_t lastOffset, length, offset;
    const char* bits;      // flag bits written, in order
    int offsetByte;        // the whole byte, or -1 for none
  };
  // Here r is the length less 1, and less 1 more at offsets past 1280. A new offset D sends ((D -
  // 1) >> 7) + 1 as its code, and a byte with the low seven bits of D - 1 above a bit that is 1
  // for r > 2. New offsets so use codes from 1 up, which leaves code 0, the bits 01, to mean the
  // last offset. That form has no byte and spends a flag bit on the choice instead, with the
  // opposite sense: 1 for short.
  const Row rows[] = {
      {"last offset, r = 1: five bits", 7, 2, 7, "00110", -1},
      {"D = 1280, L = 2 is coded with r = 1", 1, 2, 1280, "0" "00000001" "0", 0xFE},
      {"D = 1281, L = 3 is far: r = 1", 1, 3, 1281, "0" "00000011" "0", 0x00},
      {"D = 128: offset code of 1, byte 0xFF for a long length", 1, 5, 128, "0" "11" "11", 0xFF},
      {"D = 128: byte 0xFE for a short length", 1, 2, 128, "0" "11" "0", 0xFE},
      {"D = 129: offset code of 2, byte 0x01 for a long length", 1, 5, 129, "0" "00001" "11", 0x01},
      {"D = 129: byte 0x00 for a short length", 1, 3, 129, "0" "00001" "1", 0x00},
      {"r = 5 uses the length code of 0", 3, 6, 3, "0" "010" "0" "01", -1},
  };
  for (const Row& row : rows) {
    // No row writes as many as 32 bits, so with 32-bit words all flag bits are still in bitBuf
    // when they are checked. The four bytes reserved for the word come first in the area, hence
    // the 4 taken off the byte count and the offset byte at out[4].
    Writer writer(32);
    writer.w.lastOffset = row.lastOffset;
    EmitMatch(writer.w, row.length, row.offset);
    const std::string bits = row.bits;
    EXPECT_EQ(writer.w.bitCount, bits.size()) << row.what;
    std::string written;
    for (std::uint32_t i = writer.w.bitCount; i-- > 0;) written += ((writer.w.bitBuf >> i) & 1) ? '1' : '0';
    EXPECT_EQ(written, bits) << row.what;
    const auto bytes = static_cast<int>(writer.w.outPos - writer.out.data()) - 4;
    if (row.offsetByte < 0) {
      EXPECT_EQ(bytes, 0) << row.what;
    } else {
      ASSERT_EQ(bytes, 1) << row.what;
      EXPECT_EQ(writer.out[4], row.offsetByte) << row.what;
    }
    EXPECT_EQ(writer.w.lastOffset, row.offset);
    EXPECT_EQ(writer.stats.longestMatch, row.length);
    EXPECT_EQ(writer.stats.largestOffset, row.offset);
  }
}

TEST(EmitLiteralRunTest, ZeroCountWritesNothingAndKeepsStats) {
  Writer writer(8);
  writer.stats.longestRun = 5;
  // A null pointer is allowed here because a count of zero returns before any byte is read.
  EmitLiteralRun(writer.w, nullptr, 0);
  EXPECT_EQ(writer.w.outPos, writer.out.data());
  EXPECT_EQ(writer.w.bitCount, 0u);
  EXPECT_EQ(writer.stats.longestRun, 5u);
  writer.Literals("abcdefg");
  // A shorter run after a longer one must not lower longestRun: it is a maximum over runs and
  // separate calls are not added up.
  writer.Literals("xy");
  EXPECT_EQ(writer.stats.longestRun, 7u);
}

TEST(ConfigureBitsTest, RefusalsAndResets) {
  BitWriter w;
  std::uint8_t buffer[8];
  EXPECT_EQ(ConfigureBits(w, 1, -1), -1);
  EXPECT_EQ(ConfigureBits(w, -1, 12), -1);
  EXPECT_EQ(ConfigureBits(w, 0, 16), 0);
  EXPECT_EQ(w.wordBits, 16);
  EXPECT_EQ(w.wordBytes, 2);
  // Dirty every field that the next call has to clear, so that a field it leaves alone shows.
  w.outPos = buffer;
  w.bitBuf = 5;
  w.bitCount = 3;
  w.wordPos = buffer;
  EXPECT_EQ(ConfigureBits(w, -1, -1), 0);  // keeps W, clears the bit state
  EXPECT_EQ(w.wordBits, 16);
  EXPECT_EQ(w.bitBuf, 0u);
  EXPECT_EQ(w.bitCount, 0u);
  EXPECT_EQ(w.wordPos, nullptr);
  EXPECT_EQ(w.outPos, nullptr);
  // The width 8 is valid by itself and the call is refused for its other argument, so the width
  // must not be stored until both have been checked.
  EXPECT_EQ(ConfigureBits(w, 1, 8), -1);
  EXPECT_EQ(w.wordBits, 16);  // a refusal changes nothing
}

TEST(FlushBitsTest, EmptyAndFullWords) {
  Writer writer(8);
  FlushBits(writer.w, 1);
  EXPECT_EQ(writer.w.outPos, writer.out.data());
  EXPECT_EQ(writer.out[0], 0xCC);  // nothing stored
  // The bits 0 1 0 1 0 1 0 1 fill the word but do not store it. A full word waits in bitBuf until
  // the next bit or a flush.
  for (int i = 0; i < 8; ++i) PutBit(writer.w, i % 2);
  FlushBits(writer.w, 1);
  EXPECT_EQ(writer.out[0], 0x55);  // stored as it was, no fill bits
  EXPECT_EQ(writer.w.outPos, writer.out.data() + 1);
  EXPECT_EQ(writer.w.bitCount, 0u);
  EXPECT_EQ(writer.w.wordPos, nullptr);
}

TEST(CodedMatchCostTest, Estimates) {
  BitWriter w;
  w.lastOffset = 3;
  w.maxOffset = 1000;
  struct Row {
    std::uint32_t length, offset;
    std::int32_t cost;
    const char* what;
  };
  // Costs are estimates and may exceed the bits written. For 10 bytes at the last offset the base
  // is 5, then 10 - 2 - 4 = 4 is halved to 0 in three steps of 2 bits, giving 11. For 4 bytes at
  // 200 the base is 10 + 3 + 2, since 199 >> 7 = 1 takes one step, and a length of 4 adds 1,
  // giving 16.
  const Row rows[] = {
      {3, 3, 5, "3 bytes at the last offset"},
      {10, 3, 11, "10 bytes at the last offset: 11, though 9 bits are written"},
      {2, 3, 5, "2 bytes at the last offset"},
      {1, 3, -1, "too short"},
      {3, 1001, -1, "beyond maxOffset"},
      {4, 200, 16, "new offset with one step of t"},
  };
  for (const Row& row : rows) EXPECT_EQ(CodedMatchCost(w, row.length, row.offset), row.cost) << row.what;
  w.maxOffset = 0xFFFFFFFFu;
  EXPECT_EQ(CodedMatchCost(w, 2, 1280), 18);
  // Two bytes past offset 1280 would leave r = 0, which has no code, so the match is refused
  // instead of priced.
  EXPECT_EQ(CodedMatchCost(w, 2, 1281), -1);
  EXPECT_EQ(CodedMatchCost(w, 3, 1281), 18);
  EXPECT_EQ(CodedMatchCost(w, 3, 40000), 27);  // while 24 bits are written
}

// The writer as it was first written, one flag bit at a time: the plain
// reference that PutBits, the closed-form codes, the literal pieces and the
// closed-form cost must match byte for byte.
namespace bitwise {

// Shifts put the low byte first whatever the byte order of the machine. Calls in this namespace
// are written with bitwise:: because argument-dependent lookup on BitWriter also finds the
// functions under test, which have the same names.
void StoreWord(BitWriter& w) {
  for (std::int32_t k = 0; k < w.wordBytes; ++k) w.wordPos[k] = static_cast<std::uint8_t>(w.bitBuf >> (8 * k));
}

// A word's place in the output is taken when its first bit arrives, ahead of the data bytes its
// flags describe, and the word is stored there later. A full word is kept until one more bit
// comes: with 8-bit words the ninth bit stores the first word and reserves the second. Reserving
// or storing at another moment would change the order of flag words and data bytes.
void PutBit(BitWriter& w, std::uint32_t bit) {
  if (w.bitCount < static_cast<std::uint32_t>(w.wordBits)) {
    if (w.bitCount == 0) {
      w.wordPos = w.outPos;
      w.outPos += w.wordBytes;
    }
    w.bitBuf = 2 * w.bitBuf + bit;
    ++w.bitCount;
  } else {
    bitwise::StoreWord(w);
    w.wordPos = w.outPos;
    w.outPos += w.wordBytes;
    w.bitBuf = bit;
    w.bitCount = 1;
  }
}

void PutByte(BitWriter& w, std::uint32_t value) { *w.outPos++ = static_cast<std::uint8_t>(value); }

// Fills the open word up to its width and stores it in its reserved place; with no bits pending
// nothing is written. bitBuf keeps its old value, which does no harm: a word is stored after
// wordBits new bits, and by then the old ones have been shifted above the part that is stored.
void FlushBits(BitWriter& w, std::uint32_t fillBit) {
  if (w.bitCount > 0) {
    while (w.bitCount < static_cast<std::uint32_t>(w.wordBits)) {
      w.bitBuf = 2 * w.bitBuf + fillBit;
      ++w.bitCount;
    }
    bitwise::StoreWord(w);
    w.bitCount = 0;
  }
  w.wordPos = nullptr;
}

void PutLengthCode(BitWriter& w, std::uint32_t i) {
  // i may be at most 0xFFFFFFFD, or v wraps to 0 and the search below finds no top digit. v is at
  // least 2, so at least one digit follows the top one.
  const std::uint32_t v = i + 2;
  int top = 31;
  while ((v >> top) == 0) --top;
  for (int bit = top - 1; bit >= 0; --bit) {
    bitwise::PutBit(w, (v >> bit) & 1u);
    bitwise::PutBit(w, bit == 0 ? 1u : 0u);
  }
}

// The first loop takes off the sizes of the shorter code classes (2, 8, 32, ...), and what remains
// is the index within its class. The second loop writes that index from the top, two digits at a
// time with a 0 between them, and the last digit is closed by a 1. For i = 12: 12 - 2 - 8 = 2 with
// t at 32, which writes 000, then 001, then 01.
void PutOffsetCode(BitWriter& w, std::uint32_t i) {
  if (i >= 2) {
    std::uint32_t t = 2;
    do {
      i -= t;
      t *= 4;
    } while (i >= t);
    do {
      t /= 2;
      bitwise::PutBit(w, (i & t) != 0 ? 1u : 0u);
      bitwise::PutBit(w, 0);
      t /= 2;
      bitwise::PutBit(w, (i & t) != 0 ? 1u : 0u);
    } while (t > 2);
  }
  bitwise::PutBit(w, i & 1u);
  bitwise::PutBit(w, 1);
}

void EmitLiteralRun(BitWriter& w, const std::uint8_t* bytes, std::uint32_t count) {
  if (count == 0) return;
  if (count > w.stats->longestRun) w.stats->longestRun = count;
  for (std::uint32_t k = 0; k < count; ++k) {
    bitwise::PutBit(w, 1);
    bitwise::PutByte(w, bytes[k]);
  }
}

// The caller must pass a pair that CanCodeMatch accepts, so that r is at least 1. The cases then
// split as r = 1 or 2 (one bit, r - 1), r = 3 or 4 (a 1 and one bit), and r >= 5 (a 0 and the
// length code of r - 5). lastOffset is updated at the end because the choice between a repeated
// and a new offset compares with the value before this match.
void EmitMatch(BitWriter& w, std::uint32_t length, std::uint32_t offset) {
  if (length > w.stats->longestMatch) w.stats->longestMatch = length;
  if (offset > w.stats->largestOffset) w.stats->largestOffset = offset;
  bitwise::PutBit(w, 0);
  const std::uint32_t r = length - 1 - FarLengthBias(offset);
  const std::uint32_t isShort = r <= 2 ? 1u : 0u;
  if (offset == w.lastOffset) {
    bitwise::PutBit(w, 0);
    bitwise::PutBit(w, 1);
    bitwise::PutBit(w, isShort);
  } else {
    bitwise::PutOffsetCode(w, ((offset - 1) >> 7) + 1);
    bitwise::PutByte(w, ((offset - 1) * 2 + (1 - isShort)) & 0xFFu);
  }
  if (isShort) {
    bitwise::PutBit(w, r - 1);
  } else if (r <= 4) {
    bitwise::PutBit(w, 1);
    bitwise::PutBit(w, r - 3);
  } else {
    bitwise::PutBit(w, 0);
    bitwise::PutLengthCode(w, r - 5);
  }
  w.lastOffset = offset;
}

// The byte 0xFF goes out before the flush, yet the last flag word still lands in front of it,
// since its place was reserved when its first bit was written.
void EmitEndMarker(BitWriter& w) {
  bitwise::PutBit(w, 0);
  bitwise::PutOffsetCode(w, kEndMarkerCode);
  bitwise::PutByte(w, 0xFF);
  bitwise::FlushBits(w, 0);
}

// Counts in loops what the tested function computes directly. The refusal has to come first: for a
// length below 2 the unsigned subtraction that follows would wrap.
std::int32_t CodedMatchCost(const BitWriter& w, std::uint32_t length, std::uint32_t offset) {
  if (!CanCodeMatch(length, offset) || offset > w.maxOffset) return -1;
  std::uint32_t m = length - 2 - FarLengthBias(offset);
  std::uint32_t b;
  if (offset == w.lastOffset) {
    b = 3;
  } else {
    b = 10;
    for (std::uint32_t t = (offset - 1) >> 7; t != 0; t >>= 2) b += 3;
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

}  // namespace bitwise

// One call into the writer; a and b are its arguments.
struct Step {
  // What a and b hold depends on the kind: a literal count, the length and offset of a match, a
  // bit or byte value, the fill bit of a flush, or the value to be coded. kEnd uses neither.
  enum Kind { kLiterals, kMatch, kEnd, kBit, kByte, kFlush, kLengthCode, kOffsetCode } kind;
  std::uint32_t a = 0, b = 0;
};

// Offsets next to every change of the offset code's length ((D - 1) / 128 + 1
// crossing 2, 10, 42, ...), next to the byte's wrap and the far boundary, and
// the largest.
std::vector<std::uint32_t> BoundaryOffsets() {
  std::vector<std::uint32_t> offsets = {1, 2, 3, 127, 128, 129, 255, 256, 257, 1279, 1280, 1281, 1282, 0xFFFFFFFFu};
  // The bound keeps the offsets within 32 bits: the last start used is 11184810, and 11184810 *
  // 128 still fits, while the next, 44739242, would not.
  for (std::uint64_t start = 2; start <= (std::uint64_t{1} << 25); start = start * 4 + 2) {  // codes 2, 10, 42, ...
    for (std::uint64_t code : {start - 1, start}) {
      offsets.push_back(static_cast<std::uint32_t>((code - 1) * 128 + 1));
      offsets.push_back(static_cast<std::uint32_t>((code - 1) * 128 + 128));
    }
  }
  return offsets;
}

// Values whose prefix code is one digit shorter and longer than the next: the
// length code's i + 2 at each power of two, the offset code's at 2, 10, 42, ...
// (up to 2863311529, the last for which the bit-at-a-time loop ends).
std::vector<std::uint32_t> LengthCodeValues() {
  std::vector<std::uint32_t> values = {0, 1, 2, 0xFFFFFFFDu};
  // For k = 3 the values are 5 and 6, so i + 2 is 7 and 8: two digits after the top one, then
  // three.
  for (int k = 2; k <= 31; ++k) {
    values.push_back((1u << k) - 3);
    values.push_back((1u << k) - 2);
  }
  return values;
}
std::vector<std::uint32_t> OffsetCodeValues() {
  std::vector<std::uint32_t> values = {0, 1, kEndMarkerCode, kMaxOffsetCodeValue, 2863311529u};
  for (std::uint64_t start = 2; start < 2863311529u; start = start * 4 + 2) {
    values.push_back(static_cast<std::uint32_t>(start - 1));
    values.push_back(static_cast<std::uint32_t>(start));
  }
  return values;
}

std::vector<Step> RandomSteps(std::uint32_t seed, std::size_t count) {
  // The output of mt19937 is fixed by the standard and is reduced here with %, not with a library
  // distribution, whose results may differ between libraries. A seed therefore gives the same
  // steps everywhere.
  std::mt19937 gen(seed);
  const std::vector<std::uint32_t> offsets = BoundaryOffsets();
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(gen() % n); };
  std::vector<Step> steps;
  // Follows the writers' lastOffset, which WriterPair also starts at 1, so that about a third of
  // the matches take the repeated-offset form.
  std::uint32_t lastOffset = 1;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t roll = pick(100);
    if (roll < 40) {
      steps.push_back({Step::kLiterals, pick(4) == 0 ? pick(301) : pick(9)});
    } else if (roll < 85) {
      std::uint32_t length = pick(4) == 0 ? 2 + pick(2047) : 2 + pick(30);
      std::uint32_t offset = pick(3) == 0 ? lastOffset : pick(2) == 0 ? 1 + pick(4000) : offsets[pick(offsets.size())];
      // A length of 2 has no code at a far offset; 3 has one at every offset.
      if (!CanCodeMatch(length, offset)) length = 3;
      steps.push_back({Step::kMatch, length, offset});
      lastOffset = offset;
    } else if (roll < 90) {
      steps.push_back({Step::kBit, pick(2)});
    } else if (roll < 94) {
      steps.push_back({Step::kByte, pick(256)});
    } else if (roll < 97) {
      // The remainder is at most 0xFFFFFFFD, the largest value for which i + 2 does not wrap.
      steps.push_back({Step::kLengthCode, pick(2) == 0 ? pick(5000) : static_cast<std::uint32_t>(gen() % 0xFFFFFFFEu)});
    } else {
      steps.push_back({Step::kOffsetCode, pick(2) == 0 ? pick(5000) : pick(kMaxOffsetCodeValue + 1)});
    }
  }
  steps.push_back({Step::kEnd});
  return steps;
}

// Both writers side by side over one area each, filled alike so that a byte
// one writes and the other skips shows.
struct WriterPair {
  // Steps read their literals from the start of these 300 bytes, so no step may ask for a longer
  // run.
  Bytes literals = test::RandomBytes(300, 7);
  CompressStats fastStats{}, plainStats{};
  BitWriter fast, plain;
  Bytes fastArea, plainArea;

  WriterPair(std::int32_t wordBits, std::size_t capacity) : fastArea(capacity, 0xA5), plainArea(capacity, 0xA5) {
    for (BitWriter* w : {&fast, &plain}) {
      EXPECT_EQ(ConfigureBits(*w, 0, wordBits), 0);
      w->lastOffset = 1;
    }
    // Set after ConfigureBits, which clears outPos.
    fast.outPos = fastArea.data();
    fast.stats = &fastStats;
    plain.outPos = plainArea.data();
    plain.stats = &plainStats;
  }

  // Sends the same call to both writers. A new kind needs a case for each of them, or the step
  // would change neither and compare as equal.
  void Apply(const Step& step) {
    switch (step.kind) {
      case Step::kLiterals:
        EmitLiteralRun(fast, literals.data(), step.a);
        bitwise::EmitLiteralRun(plain, literals.data(), step.a);
        break;
      case Step::kMatch:
        EmitMatch(fast, step.a, step.b);
        bitwise::EmitMatch(plain, step.a, step.b);
        break;
      case Step::kEnd:
        EmitEndMarker(fast);
        bitwise::EmitEndMarker(plain);
        break;
      case Step::kBit:
        PutBit(fast, step.a);
        bitwise::PutBit(plain, step.a);
        break;
      case Step::kByte:
        PutByte(fast, step.a);
        bitwise::PutByte(plain, step.a);
        break;
      case Step::kFlush:
        FlushBits(fast, step.a);
        bitwise::FlushBits(plain, step.a);
        break;
      case Step::kLengthCode:
        PutLengthCode(fast, step.a);
        bitwise::PutLengthCode(plain, step.a);
        break;
      case Step::kOffsetCode:
        PutOffsetCode(fast, step.a);
        bitwise::PutOffsetCode(plain, step.a);
        break;
    }
  }

  // Differences in the state a later call depends on; empty when none. Bits
  // of bitBuf above bitCount are never stored, so they may differ.
  std::string StateDifference() const {
    // The writers work in separate areas, so positions are compared as distances from the start of
    // each, with -1 standing for null.
    const auto at = [](const std::uint8_t* p, const Bytes& area) {
      return p == nullptr ? std::int64_t{-1} : static_cast<std::int64_t>(p - area.data());
    };
    // A shift by 32 would be undefined for a 32-bit value, so a full 32-bit word gets its mask
    // separately.
    const std::uint32_t live = plain.bitCount == 32 ? 0xFFFFFFFFu : (1u << plain.bitCount) - 1;
    std::string out;
    if (at(fast.outPos, fastArea) != at(plain.outPos, plainArea)) out += " outPos";
    if (at(fast.wordPos, fastArea) != at(plain.wordPos, plainArea)) out += " wordPos";
    if (fast.bitCount != plain.bitCount) out += " bitCount";
    if (((fast.bitBuf ^ plain.bitBuf) & live) != 0) out += " bitBuf";
    if (fast.lastOffset != plain.lastOffset) out += " lastOffset";
    if (fastStats.longestRun != plainStats.longestRun || fastStats.longestMatch != plainStats.longestMatch ||
        fastStats.largestOffset != plainStats.largestOffset) {
      out += " stats";
    }
    return out;
  }
};

// Room for every byte the steps can write, flag words included.
std::size_t Capacity(const std::vector<Step>& steps) {
  std::size_t bytes = 64;
  // A literal costs one byte and one flag bit, so 2 * count + 8 covers a run and a new word. The
  // longest match has at most 1 + 38 + 1 + 62 = 102 flag bits and one byte, which fits in 24 even
  // with 32-bit words. The writers are given no end of the area, so a costlier step needs a larger
  // figure here.
  for (const Step& step : steps) bytes += step.kind == Step::kLiterals ? 2 * std::size_t{step.a} + 8 : 24;
  return bytes;
}

TEST(BitWriterExactnessTest, WordAtATimeMatchesBitAtATime) {
  struct Row {
    const char* what;
    std::function<std::vector<Step>()> steps;
  };
  const std::vector<std::uint32_t> offsets = BoundaryOffsets();
  const Row rows[] = {
      {"literal runs of every length 0..300, some between matches",
       [] {
         std::vector<Step> steps;
         for (std::uint32_t n = 0; n <= 300; ++n) {
           steps.push_back({Step::kLiterals, n});
           if (n % 3 == 0) steps.push_back({Step::kMatch, 2 + n % 7, 1 + n});
         }
         steps.push_back({Step::kEnd});
         return steps;
       }},
      {"matches of every length 2..2048, near and far, new offsets",
       [] {
         std::vector<Step> steps;
         for (std::uint32_t length = 2; length <= kMaxMatchLength; ++length) {
           // Even lengths get near offsets and odd ones far offsets. Length 2 is thus near, and
           // the shortest far match has length 3, the least that can be coded there.
           const std::uint32_t offset = length % 2 == 0 ? 1 + (length * 37) % kFarOffset : kFarOffset + 1 + length * 101;
           steps.push_back({Step::kMatch, length, offset});
         }
         steps.push_back({Step::kEnd});
         return steps;
       }},
      {"each boundary offset at each length class, new then repeated",
       [&] {
         std::vector<Step> steps;
         for (const std::uint32_t offset : offsets) {
           for (const std::uint32_t length : {2u, 3u, 4u, 5u, 6u, 7u, 9u, 300u, kMaxMatchLength}) {
             if (!CanCodeMatch(length, offset)) continue;
             // A match at some other offset first, 2 or else 3, so that the next one is coded as
             // new and the one after it as repeated.
             steps.push_back({Step::kMatch, length, offset == 2 ? 3u : 2u});
             steps.push_back({Step::kMatch, length, offset});
             steps.push_back({Step::kMatch, length, offset});
           }
         }
         steps.push_back({Step::kEnd});
         return steps;
       }},
      {"lengths far past the compressor's, as the decoder tests build them",
       [] {
         std::vector<Step> steps;
         // The writer codes the length and copies no data, so lengths up to 0xFFFFFFFF need no
         // more room than the code itself.
         for (const std::uint32_t length : {4096u, 140000u, 2100000u, 0x20000010u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
           steps.push_back({Step::kMatch, length, 9});
           steps.push_back({Step::kMatch, length, 9});
           steps.push_back({Step::kMatch, length, 150000});
         }
         steps.push_back({Step::kEnd});
         return steps;
       }},
      {"prefix codes of every length, alone",
       [] {
         std::vector<Step> steps;
         for (const std::uint32_t i : LengthCodeValues()) steps.push_back({Step::kLengthCode, i});
         for (const std::uint32_t i : OffsetCodeValues()) steps.push_back({Step::kOffsetCode, i});
         return steps;
       }},
      {"flushes with either fill bit, bytes and bits between end markers",
       [] {
         std::vector<Step> steps;
         // Up to 33 bits, one more than the widest word holds, so every width is tried empty,
         // partly filled, full and just past full.
         for (std::uint32_t bits = 0; bits <= 33; ++bits) {
           for (std::uint32_t k = 0; k < bits; ++k) steps.push_back({Step::kBit, k % 3 == 0 ? 1u : 0u});
           steps.push_back({Step::kFlush, bits % 2});
           // Usually finds no bits pending, as the flush before it has emptied the word, and must
           // then write nothing.
           steps.push_back({Step::kFlush, 1});
           steps.push_back({Step::kByte, bits});
           steps.push_back({Step::kLiterals, bits});
           steps.push_back({Step::kEnd});
         }
         return steps;
       }},
      {"random mix, seed 1", [] { return RandomSteps(1, 400); }},
      {"random mix, seed 2", [] { return RandomSteps(2, 400); }},
      {"random mix, seed 3", [] { return RandomSteps(3, 400); }},
  };
  for (const Row& row : rows) {
    const std::vector<Step> steps = row.steps();
    for (const std::int32_t wordBits : {8, 16, 32}) {
      // Every starting place in a word, the full word not yet stored included.
      for (std::int32_t start = 0; start <= wordBits; ++start) {
        WriterPair pair(wordBits, Capacity(steps) + 8);
        for (std::int32_t k = 0; k < start; ++k) pair.Apply({Step::kBit, (k * 5 / 3) % 2 == 0 ? 1u : 0u});
        std::string difference;
        std::size_t index = 0;
        // Stops after the first step that leaves the writers different. index has moved on by
        // then, so the message names step index - 1.
        for (; index < steps.size() && difference.empty(); ++index) {
          pair.Apply(steps[index]);
          difference = pair.StateDifference();
        }
        // Stores the word still pending in both writers, as not every row ends with an end marker.
        // The areas are then compared in full, so a stray write past the last output byte is
        // caught too.
        pair.Apply({Step::kFlush, static_cast<std::uint32_t>(start % 2)});
        const std::string where = std::string(row.what) + ", " + std::to_string(wordBits) + "-bit words, " +
                                  std::to_string(start) + " bits in";
        ASSERT_EQ(difference, "") << where << ", after step " << index - 1 << " of kind " << steps[index - 1].kind;
        ASSERT_EQ(pair.fastArea, pair.plainArea) << where;
      }
    }
  }
}

TEST(BitWriterExactnessTest, ClosedFormCostMatchesCountingLoops) {
  std::vector<std::uint32_t> lengths = {4096, 140000, 0x7FFFFFFFu, 0xFFFFFFFFu};
  // Starts at 0 and runs past kMaxMatchLength, so lengths too short to code must give the same -1
  // from both functions.
  for (std::uint32_t length = 0; length <= kMaxMatchLength + 2; ++length) lengths.push_back(length);
  std::vector<std::uint32_t> offsets = BoundaryOffsets();
  offsets.push_back(0);
  for (const std::uint32_t maxOffset : {1000u, 0xFFFFFFFFu}) {
    for (const std::uint32_t lastOffset : {1u, 1281u, 40000u}) {
      BitWriter w;
      w.maxOffset = maxOffset;
      w.lastOffset = lastOffset;
      std::vector<std::uint32_t> all = offsets;
      // 40000 is not among the boundary offsets; without this line its repeated-offset case would
      // not be reached.
      all.push_back(lastOffset);
      for (const std::uint32_t offset : all) {
        for (const std::uint32_t length : lengths) {
          ASSERT_EQ(CodedMatchCost(w, length, offset), bitwise::CodedMatchCost(w, length, offset))
              << "length " << length << ", offset " << offset << ", last " << lastOffset << ", max " << maxOffset;
        }
      }
    }
  }
}

}  // namespace
}  // namespace jov
