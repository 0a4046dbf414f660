// Golden vectors of the block layout, written through the BitWriter primitives
// and read back by the matching decoder.
#include <gtest/gtest.h>

#include <string>

#include "codec/bit_writer.h"
#include "codec/decompress_block.h"
#include "tests/test_util.h"

namespace jov {
namespace {

using test::Bytes;
using test::Hex;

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
  Bytes output(16);
  std::uint32_t outputLength = 16;
  EXPECT_EQ(DecompressBlockLe32(block.data(), static_cast<std::uint32_t>(block.size()),
                                output.data(), outputLength),
            CODEC_OK);
  EXPECT_EQ(std::string(output.begin(), output.end()), "abcabcabcabcXbcX");
}

TEST(PrefixCodeTest, Tables) {
  const char* offsetCodes[] = {"01",     "11",     "00001",  "00011",  "00101",    "00111",
                               "10001",  "10011",  "10101",  "10111",  "00000001", "00000011"};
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
  EmitLiteralRun(writer.w, nullptr, 0);
  EXPECT_EQ(writer.w.outPos, writer.out.data());
  EXPECT_EQ(writer.w.bitCount, 0u);
  EXPECT_EQ(writer.stats.longestRun, 5u);
  writer.Literals("abcdefg");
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
  EXPECT_EQ(ConfigureBits(w, 1, 8), -1);
  EXPECT_EQ(w.wordBits, 16);  // a refusal changes nothing
}

TEST(FlushBitsTest, EmptyAndFullWords) {
  Writer writer(8);
  FlushBits(writer.w, 1);
  EXPECT_EQ(writer.w.outPos, writer.out.data());
  EXPECT_EQ(writer.out[0], 0xCC);  // nothing stored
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
  EXPECT_EQ(CodedMatchCost(w, 2, 1281), -1);
  EXPECT_EQ(CodedMatchCost(w, 3, 1281), 18);
  EXPECT_EQ(CodedMatchCost(w, 3, 40000), 27);  // while 24 bits are written
}

}  // namespace
}  // namespace jov
