// The decoders' result codes and output lengths, on the worked example block
// and on hand-built corrupt blocks, one per failure path.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "codec/bit_writer.h"
#include "codec/decompress_block.h"
#include "tests/test_util.h"

namespace jov {
namespace {

using test::Bytes;
using test::Hex;

// abc, a 9-byte match at offset 3, X, a 3-byte match at offset 3, end marker.
const char* const kExample = "EC 61 62 63 05 73 58 84 92 49 24 95 FF";

struct Outcome {
  CodecResult result;
  std::uint32_t outputLength;
  Bytes output;
};

// Decodes into an area of exactly `capacity` bytes, so ASan sees any overrun.
Outcome Decode(const Bytes& block, std::uint32_t capacity,
               decltype(&DecompressBlock8) decoder = &DecompressBlock8) {
  std::vector<std::uint8_t> input(block);  // exact size: a read past the end is caught
  auto output = std::make_unique<std::uint8_t[]>(capacity == 0 ? 1 : capacity);
  std::uint32_t outputLength = capacity;
  const CodecResult r = decoder(input.data(), static_cast<std::uint32_t>(input.size()),
                                output.get(), outputLength);
  return {r, outputLength, Bytes(output.get(), output.get() + std::min(outputLength, capacity))};
}

// A block built through the primitives, with 8-bit words unless told otherwise.
Bytes Build(const std::function<void(BitWriter&)>& write, std::int32_t wordBits = 8) {
  static Bytes area;
  area.assign(512, 0);
  CompressStats stats{};
  BitWriter w;
  ConfigureBits(w, 0, wordBits);
  w.outPos = area.data();
  w.stats = &stats;
  write(w);
  return Bytes(area.data(), w.outPos);
}

TEST(DecompressBlockTest, WorkedExampleAtEveryCapacityEdge) {
  struct Row {
    std::uint32_t capacity;
    CodecResult result;
    std::uint32_t outputLength;
    const char* why;
  };
  const Row rows[] = {
      {16, CODEC_OK, 16, "exact capacity"},
      {15, CODEC_OUTPUT_OVERRUN, 13, "the last match does not fit"},
      {12, CODEC_OUTPUT_OVERRUN, 12, "the 9-byte match fits exactly, the literal after it does not"},
      {11, CODEC_OUTPUT_OVERRUN, 3, "the 9-byte match does not fit"},
  };
  for (const Row& row : rows) {
    const Outcome o = Decode(Hex(kExample), row.capacity);
    EXPECT_EQ(o.result, row.result) << row.why;
    EXPECT_EQ(o.outputLength, row.outputLength) << row.why;
    EXPECT_EQ(std::string(o.output.begin(), o.output.end()),
              std::string("abcabcabcabcXbcX").substr(0, row.outputLength))
        << row.why;
  }
}

TEST(DecompressBlockTest, FailurePaths) {
  Bytes example = Hex(kExample);
  Bytes longer = example;
  longer.push_back(0x00);
  Bytes shorter(example.begin(), example.end() - 1);

  struct Row {
    const char* what;
    Bytes block;
    std::uint32_t capacity;
    CodecResult result;
    std::uint32_t outputLength;
  };
  const Row rows[] = {
      {"one byte left after the end marker", longer, 64, CODEC_INPUT_NOT_CONSUMED, 16},
      {"the final 0xFF missing", shorter, 64, CODEC_INPUT_OVERRUN, 16},
      {"empty input: no flag word", {}, 64, CODEC_INPUT_OVERRUN, 0},
      // 30 = 0 (match) 01 (last offset) 1 (short) 0 (length) 000; then an end marker
      {"first item a match at the last offset 1", Hex("30 49 24 92 49 50 FF"), 64,
       CODEC_LOOKBEHIND_OVERRUN, 0},
      // 80 = 1 (literal), but no literal byte follows
      {"literal byte missing", Hex("80"), 64, CODEC_INPUT_OVERRUN, 0},
      // 80 41 = one literal, with no room for it
      {"literal beyond capacity 0", Hex("80 41"), 0, CODEC_OUTPUT_OVERRUN, 0},
      // 00 = 0 (match), 0 (offset digit): the flag word was the last byte
      {"offset code runs past the input", Hex("00"), 64, CODEC_INPUT_OVERRUN, 0},
      // FD = six literals, 0 (match), 1 (offset digit); 80 = 1 (end of the code,
      // value 3): the offset byte is missing
      {"offset byte missing", Hex("FD 41 42 43 44 45 46 80"), 64, CODEC_INPUT_OVERRUN, 6},
  };
  for (const Row& row : rows) {
    const Outcome o = Decode(row.block, row.capacity);
    EXPECT_EQ(o.result, row.result) << row.what;
    EXPECT_EQ(o.outputLength, row.outputLength) << row.what;
  }
}

TEST(DecompressBlockTest, FailurePathsOfBuiltBlocks) {
  const std::uint8_t z = 'z';
  struct Row {
    const char* what;
    std::function<void(BitWriter&)> write;
    std::uint32_t capacity;
    CodecResult result;
    std::uint32_t outputLength;
  };
  const Row rows[] = {
      {"literal and a 5-byte match at offset 1 fill capacity 6",
       [&](BitWriter& w) { EmitLiteralRun(w, &z, 1); EmitMatch(w, 5, 1); EmitEndMarker(w); }, 6,
       CODEC_OK, 6},
      {"the same with capacity 5",
       [&](BitWriter& w) { EmitLiteralRun(w, &z, 1); EmitMatch(w, 5, 1); EmitEndMarker(w); }, 5,
       CODEC_OUTPUT_OVERRUN, 1},
      {"a long length value reaching the capacity stops in the length loop",
       [&](BitWriter& w) { EmitLiteralRun(w, &z, 1); EmitMatch(w, 100, 1); EmitEndMarker(w); }, 16,
       CODEC_OUTPUT_OVERRUN, 1},
      {"a match reaching before the output start",
       [&](BitWriter& w) { EmitLiteralRun(w, &z, 1); EmitMatch(w, 3, 2); EmitEndMarker(w); }, 64,
       CODEC_LOOKBEHIND_OVERRUN, 1},
      {"an offset code value above 0x1000002 fails as soon as it exceeds it",
       [](BitWriter& w) { PutBit(w, 0); PutOffsetCode(w, 0x1000001); PutByte(w, 0xFF); FlushBits(w, 0); },
       64, CODEC_LOOKBEHIND_OVERRUN, 0},
      {"the end marker's code followed by a byte other than 0xFF is an offset of 2^31 - 127",
       [](BitWriter& w) {
         PutBit(w, 0); PutOffsetCode(w, kEndMarkerCode); PutByte(w, 0x00); PutBit(w, 0);
         EmitEndMarker(w);
       },
       64, CODEC_LOOKBEHIND_OVERRUN, 0},
  };
  for (const Row& row : rows) {
    const Outcome o = Decode(Build(row.write), row.capacity);
    EXPECT_EQ(o.result, row.result) << row.what;
    EXPECT_EQ(o.outputLength, row.outputLength) << row.what;
    for (std::uint32_t i = 0; i < o.outputLength; ++i) EXPECT_EQ(o.output[i], z) << row.what;
  }
}

TEST(DecompressBlockTest, WideWordsNeedWholeWords) {
  const Bytes block16 = Hex("73 EC 61 62 63 05 58 92 84 24 49 00 95 FF");
  EXPECT_EQ(Decode(block16, 16, &DecompressBlockLe16).result, CODEC_OK);
  // Cut inside the third flag word: only one of its two bytes is there.
  const Bytes cut(block16.begin(), block16.begin() + 8);
  const Outcome o = Decode(cut, 16, &DecompressBlockLe16);
  EXPECT_EQ(o.result, CODEC_INPUT_OVERRUN);
  EXPECT_EQ(o.outputLength, 13u);
  // An empty input has no word for either width.
  EXPECT_EQ(Decode({}, 16, &DecompressBlockLe32).result, CODEC_INPUT_OVERRUN);
  EXPECT_EQ(Decode(Hex("00 00 00"), 16, &DecompressBlockLe32).result, CODEC_INPUT_OVERRUN);
}

TEST(DecompressBlockTest, DecodesInPlaceFromTheEndOfTheOutputArea) {
  const Bytes block = Hex(kExample);
  Bytes area(OutputBound(16));
  std::memcpy(area.data() + area.size() - block.size(), block.data(), block.size());
  std::uint32_t outputLength = static_cast<std::uint32_t>(area.size());
  EXPECT_EQ(DecompressBlock8(area.data() + area.size() - block.size(),
                             static_cast<std::uint32_t>(block.size()), area.data(), outputLength),
            CODEC_OK);
  EXPECT_EQ(std::string(area.begin(), area.begin() + outputLength), "abcabcabcabcXbcX");
}

}  // namespace
}  // namespace jov
