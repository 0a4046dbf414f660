// The decoders' result codes and output lengths, on the worked example block
// and on hand-built corrupt blocks, one per failure path.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// windows.h defines these as empty words of 16-bit days; the codec uses `far`
// as a name.
#undef far
#undef near
#else
#include <sys/mman.h>
#endif

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "codec/bit_writer.h"
#include "codec/block_format.h"
#include "codec/compress_block.h"
#include "codec/decompress_block.h"
#include "tests/codec/block_writer.h"
#include "tests/codec/decoder_compare.h"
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
  const std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[capacity]);
  std::uint32_t outputLength = capacity;
  const CodecResult r = decoder(input.data(), static_cast<std::uint32_t>(input.size()),
                                output.get(), outputLength);
  return {r, outputLength, Bytes(output.get(), output.get() + std::min(outputLength, capacity))};
}

// A block of up to 8 KiB built through the primitives, with 8-bit words
// unless told otherwise.
Bytes Build(const std::function<void(BitWriter&)>& write, std::int32_t wordBits = 8) {
  return test::WriteBlock(write, wordBits);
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

// --- The decoders against the plain reference decoder -----------------------
// (tests/codec/decoder_compare.h: same code, output length and bytes, in an
// area of its own and in place.)

using test::CompareWithReference;
using test::Decoder;
using test::DecoderPair;
using test::kDecoderPairs;

Bytes Compress(const Bytes& input, int wordBits, int level = 10) {
  Bytes out(OutputBound(static_cast<std::uint32_t>(input.size())));
  std::uint32_t length = 0;
  CompressConfig config;
  config.wordBits = wordBits;
  EXPECT_EQ(CompressBlock(input.data(), static_cast<std::uint32_t>(input.size()), out.data(), &length, nullptr,
                          level, &config, nullptr),
            CODEC_OK);
  out.resize(length);
  return out;
}

// Text of a few hundred words: many short matches at offsets of every size.
Bytes WordText(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 300; ++i) {
    std::string word;
    for (std::uint32_t len = 1 + gen() % 9; len > 0; --len) word += static_cast<char>('a' + gen() % 26);
    words.push_back(word);
  }
  Bytes out;
  while (out.size() < n) {
    const std::string& word = words[gen() % words.size()];
    out.insert(out.end(), word.begin(), word.end());
    out.push_back(gen() % 11 == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

TEST(DecompressBlockTest, MatchesThePlainDecoderOnRandomCorruptions) {
  struct Source {
    const char* what;
    Bytes data;
  };
  Bytes mixed = WordText(6000, 7);
  const Bytes noise = test::RandomBytes(3000, 8);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  const Bytes periodic = test::PeriodicBytes(3000, 5, 9);
  mixed.insert(mixed.end(), periodic.begin(), periodic.end());
  const Source sources[] = {
      {"text: short matches, literal runs, offsets up to the block size", WordText(12000, 1)},
      {"runs: offset 1 and long lengths", test::RunHeavyBytes(12000, 2)},
      {"period 3: offsets below 8 copied from a widened offset", test::PeriodicBytes(12000, 3, 3)},
      {"period 7", test::PeriodicBytes(12000, 7, 4)},
      {"random bytes: long literal runs", test::RandomBytes(6000, 5)},
      {"mixed: all of the above in one block", mixed},
  };
  std::mt19937 gen(20240611);
  for (const DecoderPair& pair : kDecoderPairs) {
    for (const Source& source : sources) {
      const Bytes block = Compress(source.data, pair.wordBits);
      const auto size = static_cast<std::uint32_t>(source.data.size());
      for (int variant = 0; variant < 120; ++variant) {
        Bytes corrupt = block;
        std::uint32_t capacity = size;
        const std::uint32_t kind = gen() % 6;
        if (kind == 0) {
          for (std::uint32_t flips = 1 + gen() % 3; flips > 0; --flips) {
            corrupt[gen() % corrupt.size()] ^= static_cast<std::uint8_t>(1u << (gen() % 8));
          }
        } else if (kind == 1) {
          corrupt[gen() % corrupt.size()] = static_cast<std::uint8_t>(gen());
        } else if (kind == 2) {
          corrupt.resize(gen() % corrupt.size());
        } else if (kind == 3) {
          for (std::uint32_t extra = 1 + gen() % 100; extra > 0; --extra) corrupt.push_back(static_cast<std::uint8_t>(gen()));
        } else if (kind == 4) {
          capacity = gen() % (size + 1);
        } else {
          capacity = size + gen() % 100;
        }
        const std::string differences = CompareWithReference(pair, corrupt, capacity);
        EXPECT_EQ(differences, "") << pair.wordBits << "-bit words, " << source.what << ", variant " << variant
                                   << ", kind " << kind << ", capacity " << capacity;
      }
      EXPECT_EQ(CompareWithReference(pair, block, size), "") << source.what;
    }
  }
}

// Hand-built blocks for the limits of the decoder's shortcuts, each long
// enough that the items of interest lie well inside the input.
TEST(DecompressBlockTest, MatchesThePlainDecoderAtTheLimitsOfItsShortcuts) {
  const Bytes letters = test::RandomBytes(300, 11);
  const auto literals = [&](BitWriter& w, std::uint32_t count) { EmitLiteralRun(w, letters.data(), count); };
  struct Row {
    const char* what;
    std::function<void(BitWriter&)> write;
    std::vector<std::uint32_t> capacities;
  };
  const Row rows[] = {
      {"a length code of 17 pairs, longer than the fast path reads",
       [&](BitWriter& w) { literals(w, 100); EmitMatch(w, 140000, 1); literals(w, 100); EmitEndMarker(w); },
       {140200, 140199, 140100, 140099, 131000, 70000, 200}},
      {"length codes of 15 and 16 pairs, the longest the fast path reads",
       [&](BitWriter& w) {
         literals(w, 100); EmitMatch(w, 40000, 7); EmitMatch(w, 90000, 7); literals(w, 100); EmitEndMarker(w);
       },
       {130200, 130199, 90000, 40100, 40099, 32768, 20000}},
      {"offset codes of five to seven triplets, up to the fast path's limit and past it",
       [&](BitWriter& w) {
         literals(w, 100); EmitMatch(w, 2100000, 3);
         EmitMatch(w, 300, 150000); EmitMatch(w, 300, 600000); EmitMatch(w, 300, 2000000); EmitMatch(w, 300, 150000);
         literals(w, 100); EmitEndMarker(w);
       },
       {2101400, 2101399, 2100800, 2100500}},
      {"every small offset with lengths around 8 and 16",
       [&](BitWriter& w) {
         literals(w, 100);
         for (std::uint32_t offset = 1; offset <= 9; ++offset) {
           for (std::uint32_t length : {2u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 25u}) EmitMatch(w, length, offset);
         }
         literals(w, 100); EmitEndMarker(w);
       },
       {1500, 1400, 1200}},
      {"a length value reaching the capacity inside the fast path",
       [&](BitWriter& w) { literals(w, 200); EmitMatch(w, 60, 10); literals(w, 100); EmitEndMarker(w); },
       {262, 261, 259, 258, 257, 256, 230, 201}},
      {"the end marker followed by more input than the fast path's margin",
       [&](BitWriter& w) {
         literals(w, 200); EmitEndMarker(w);
         for (int i = 0; i < 100; ++i) PutByte(w, 0x55);
       },
       {200, 199}},
  };
  std::vector<Row> overtaking;
  for (std::uint32_t length = 300; length <= 800; length += 3) {
    // In place from the end of an area of OutputBound(600) = 931 bytes, the
    // match reaches and passes the input it is reading: what follows is read
    // from bytes the match wrote, literals copied onto themselves.
    overtaking.push_back({"in place, a match overtaking the input still to be read",
                          [&, length](BitWriter& w) {
                            literals(w, 100); EmitMatch(w, length, 3); literals(w, 200); EmitEndMarker(w);
                          },
                          {600}});
  }
  const auto blockOf = [](const DecoderPair& pair, const Row& row) { return Build(row.write, pair.wordBits); };
  for (const DecoderPair& pair : kDecoderPairs) {
    for (const Row& row : overtaking) {
      const Bytes block = blockOf(pair, row);
      EXPECT_EQ(CompareWithReference(pair, block, row.capacities[0]), "") << pair.wordBits << "-bit words, " << row.what;
    }
    for (const Row& row : rows) {
      const Bytes block = blockOf(pair, row);
      for (std::uint32_t capacity : row.capacities) {
        EXPECT_EQ(CompareWithReference(pair, block, capacity), "")
            << pair.wordBits << "-bit words, " << row.what << ", capacity " << capacity;
      }
    }
  }
}

// A match whose length code has 14 to 17 pairs (lengths of 16 Ki to 256 Ki
// bytes), its flag bit at every position of a flag word (one more literal
// before it moves it by one bit), after a new and a repeated offset, near and
// far, and literals after it whose flag bits share the match's last word. A
// decoder that looks at several words at once must keep every bit of the
// word it stops in, and decode to the bytes the items make.
TEST(DecompressBlockTest, LongLengthCodesAtEveryFlagBitPosition) {
  const Bytes letters = test::RandomBytes(1600, 12);
  struct OffsetCase {
    const char* what;
    std::uint32_t literalsBefore;
    bool repeated;  // a 3-byte match at the offset comes first, so the long one repeats it
    std::uint32_t offset;
  };
  const OffsetCase offsetCases[] = {
      {"repeated offset 1 (the last offset at the start)", 40, false, 1},
      {"new offset 5", 40, false, 5},
      {"repeated offset 5", 40, true, 5},
      {"new far offset 1300", 1320, false, 1300},
      {"repeated far offset 1300", 1320, true, 1300},
  };
  for (const DecoderPair& pair : kDecoderPairs) {
    for (std::uint32_t pairs = 14; pairs <= 17; ++pairs) {
      for (const OffsetCase& offsetCase : offsetCases) {
        const std::uint32_t far = FarLengthBias(offsetCase.offset);
        // The length code's value: `pairs` digits after its leading 1, mixed.
        const std::uint32_t value = (1u << pairs) | (0x15555u & ((1u << pairs) - 1));
        const std::uint32_t length = value + 4 + far;
        for (int pad = 0; pad < pair.wordBits; ++pad) {
          Bytes expected;
          std::uint32_t used = 0;
          const auto literals = [&](BitWriter& w, std::uint32_t count) {
            EmitLiteralRun(w, letters.data() + used, count);
            expected.insert(expected.end(), letters.begin() + used, letters.begin() + used + count);
            used += count;
          };
          const auto match = [&](BitWriter& w, std::uint32_t matchLength, std::uint32_t offset) {
            EmitMatch(w, matchLength, offset);
            for (std::uint32_t i = 0; i < matchLength; ++i) expected.push_back(expected[expected.size() - offset]);
          };
          const Bytes block = Build(
              [&](BitWriter& w) {
                literals(w, offsetCase.literalsBefore);
                if (offsetCase.repeated) match(w, 3, offsetCase.offset);
                literals(w, static_cast<std::uint32_t>(pad));
                match(w, length, offsetCase.offset);
                // More input after the match than a fast decoder needs to
                // take it at full speed.
                literals(w, 100);
                EmitEndMarker(w);
              },
              pair.wordBits);
          const auto size = static_cast<std::uint32_t>(expected.size());
          const std::string where = std::to_string(pair.wordBits) + "-bit words, " + std::to_string(pairs) +
                                    " pairs, " + offsetCase.what + ", " + std::to_string(pad) + " literals before";
          const Outcome o = Decode(block, size, pair.decoder);
          EXPECT_EQ(o.result, CODEC_OK) << where;
          EXPECT_EQ(o.outputLength, size) << where;
          EXPECT_TRUE(o.output == expected) << where;
          EXPECT_EQ(CompareWithReference(pair, block, size), "") << where;
        }
      }
    }
  }
}

// An output area of `bytes` bytes of address space, of which only the pages
// written take memory: room for a capacity near 2^32 without the memory.
class SparseArea {
 public:
  explicit SparseArea(std::uint64_t bytes) : bytes_(bytes) {
#if defined(_WIN32)
    // Only the first 64 KiB is committed: the rest is address space.
    constexpr SIZE_T kTouchable = 65536;
    base_ = VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes), MEM_RESERVE, PAGE_NOACCESS);
    if (base_ != nullptr && VirtualAlloc(base_, kTouchable, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      VirtualFree(base_, 0, MEM_RELEASE);
      base_ = nullptr;
    }
#else
    base_ = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base_ == MAP_FAILED) base_ = nullptr;
#endif
  }
  ~SparseArea() {
    if (base_ == nullptr) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, static_cast<std::size_t>(bytes_));
#endif
  }
  SparseArea(const SparseArea&) = delete;
  SparseArea& operator=(const SparseArea&) = delete;
  std::uint8_t* data() const { return static_cast<std::uint8_t*>(base_); }

 private:
  std::uint64_t bytes_;
  void* base_ = nullptr;
};

// Length values that only a capacity near 2^32 lets through the length loop's
// check: their sum with 3, or their next doubling, passes 2^32 and must count
// as too long, not wrap to a short match.
TEST(DecompressBlockTest, LengthValuesNearTwoToThe32AreTooLong) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "a capacity near 2^32 needs a 64-bit address space";
  constexpr std::uint32_t kCapacity = 0xFFFFFFFFu;
  const SparseArea area(kCapacity);
  ASSERT_NE(area.data(), nullptr);
  const std::uint8_t z = 'z';
  // A literal, then a match at the last offset (1) with a long length part:
  // flag 0, offset code 01, short flag 0, long-length bit 0.
  const auto repeatedLongMatch = [&](BitWriter& w) {
    EmitLiteralRun(w, &z, 1);
    for (std::uint32_t bit : {0u, 0u, 1u, 0u, 0u}) PutBit(w, bit);
  };
  struct Row {
    const char* what;
    std::function<void(BitWriter&)> write;
  };
  const Row rows[] = {
      {"a length value of 2^32 - 3, which wraps to 0 when 3 is added in 32 bits",
       [&](BitWriter& w) {
         repeatedLongMatch(w);
         PutLengthCode(w, 0xFFFFFFFDu - 2);
         EmitEndMarker(w);
       }},
      {"a length code of 32 zero digits, whose last doubling reaches 2^32",
       [&](BitWriter& w) {
         repeatedLongMatch(w);
         for (int digit = 0; digit < 32; ++digit) {
           PutBit(w, 0);
           PutBit(w, digit == 31 ? 1u : 0u);
         }
         EmitEndMarker(w);
       }},
  };
  for (const DecoderPair& pair : kDecoderPairs) {
    for (const Row& row : rows) {
      const Bytes block = Build(row.write, pair.wordBits);
      for (const Decoder decoder : {pair.decoder, pair.reference}) {
        std::uint32_t outputLength = kCapacity;
        EXPECT_EQ(decoder(block.data(), static_cast<std::uint32_t>(block.size()), area.data(), outputLength),
                  CODEC_OUTPUT_OVERRUN)
            << pair.wordBits << "-bit words, " << row.what;
        EXPECT_EQ(outputLength, 1u) << pair.wordBits << "-bit words, " << row.what;
      }
    }
  }
}

}  // namespace
}  // namespace jov
