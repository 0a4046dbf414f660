// The block compressor: exact output on small inputs, setup checks, progress,
// configuration, and round trips at every level.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <tuple>

#include "codec/bit_writer.h"
#include "codec/compress_block.h"
#include "codec/decompress_block.h"
#include "tests/alloc_hooks_guard.h"
#include "tests/codec/block_writer.h"
#include "tests/codec/reference_compressor.h"
#include "tests/codec/round_trip.h"
#include "tests/test_util.h"

namespace jov {
namespace {

using test::Bytes;
using test::Hex;

struct ProgressCall {
  std::uint32_t textSize, codeSize;
  std::int32_t state;
  bool operator==(const ProgressCall&) const = default;
};

void RecordProgress(std::uint32_t textSize, std::uint32_t codeSize, std::int32_t state, void* user) {
  static_cast<std::vector<ProgressCall>*>(user)->push_back({textSize, codeSize, state});
}

struct Packed {
  CodecResult result;
  Bytes bytes;
  CompressStats stats;
  std::vector<ProgressCall> progress;
};

Packed Pack(const Bytes& input, std::int32_t level = 10, const CompressConfig* config = nullptr) {
  Packed p{};
  Bytes out(OutputBound(static_cast<std::uint32_t>(input.size())));
  std::uint32_t length = 0xDEADBEEF;
  CompressProgress progress{&RecordProgress, &p.progress};
  p.result = CompressBlock(input.data(), static_cast<std::uint32_t>(input.size()), out.data(), &length,
                           &progress, level, config, &p.stats);
  if (p.result == CODEC_OK) p.bytes.assign(out.begin(), out.begin() + length);
  return p;
}

// The same items written through the primitives, and the end marker, for
// the expected bytes (up to 4 KiB).
Bytes Expected(const std::function<void(BitWriter&)>& write) {
  return test::WriteBlock([&](BitWriter& w) {
    write(w);
    EmitEndMarker(w);
  }, 8, 4096);
}

TEST(CompressBlockTest, EmptyInput) {
  const Packed p = Pack({});
  ASSERT_EQ(p.result, CODEC_OK);
  EXPECT_EQ(p.bytes, Hex("09 24 92 49 2A FF"));
  EXPECT_EQ(p.progress, (std::vector<ProgressCall>{{0, 0, -1}, {0, 6, 4}}));
  EXPECT_EQ(p.stats.largestOffset, 0u);
  EXPECT_EQ(p.stats.longestMatch, 0u);
  EXPECT_EQ(p.stats.longestRun, 0u);
  EXPECT_EQ(p.stats.marker0, 0xFFFFFFFFu);
  EXPECT_EQ(p.stats.marker2, 0xFFFFFFFFu);
  EXPECT_EQ(p.stats.marker4, 0xFFFFFFFFu);
}

TEST(CompressBlockTest, OneByte) {
  const Packed p = Pack({0x61});
  ASSERT_EQ(p.result, CODEC_OK);
  EXPECT_EQ(p.bytes, Hex("84 61 92 49 24 95 FF"));
}

TEST(CompressBlockTest, NoRepeatedPairIsOneLiteralRun) {
  Bytes input(256);
  std::iota(input.begin(), input.end(), 0);
  const Packed p = Pack(input);
  ASSERT_EQ(p.result, CODEC_OK);
  EXPECT_EQ(p.bytes.size(), 294u);
  EXPECT_EQ(p.stats.longestRun, 256u);
  EXPECT_EQ(p.stats.longestMatch, 0u);
  EXPECT_EQ(p.bytes, Expected([&](BitWriter& w) { EmitLiteralRun(w, input.data(), 256); }));
}

TEST(CompressBlockTest, ZeroRunIsOneLiteralAndThreeMatchesAtDistanceOne) {
  const Bytes input(5000, 0);
  const Packed p = Pack(input);
  ASSERT_EQ(p.result, CODEC_OK);
  EXPECT_EQ(p.bytes.size(), 17u);
  EXPECT_EQ(p.bytes, Expected([&](BitWriter& w) {
              EmitLiteralRun(w, input.data(), 1);
              EmitMatch(w, 2048, 1);
              EmitMatch(w, 2048, 1);
              EmitMatch(w, 903, 1);
            }));
  EXPECT_EQ(p.stats.longestMatch, 2048u);
  EXPECT_EQ(p.stats.largestOffset, 1u);
}

TEST(CompressBlockTest, FarPairIsCodedAsLiterals) {
  // "xy", then 1500 bytes in which no pair of neighbours occurs twice (nor
  // "xy"), then "xy" again: the only match is 2 bytes from 1502 back, too far
  // for a pair to be coded, so every byte is a literal.
  std::mt19937 gen(3);
  std::vector<bool> seen(65536, false);
  Bytes input = {'x', 'y'};
  seen['x' * 256 + 'y'] = true;
  while (input.size() < 1502) {
    const auto next = static_cast<std::uint8_t>(gen());
    const std::uint32_t pair = input.back() * 256u + next;
    if (seen[pair] || pair == 'x' * 256u + 'y') continue;
    seen[pair] = true;
    input.push_back(next);
  }
  input.push_back('x');
  input.push_back('y');
  ASSERT_FALSE(seen[input[1501] * 256u + 'x']);
  const Packed p = Pack(input);
  ASSERT_EQ(p.result, CODEC_OK);
  EXPECT_EQ(p.bytes, Expected([&](BitWriter& w) {
              EmitLiteralRun(w, input.data(), static_cast<std::uint32_t>(input.size()));
            }));
}

TEST(CompressBlockTest, SetupFailures) {
  const Bytes input(1000, 7);
  CompressStats stats;
  stats.largestOffset = 12345;
  std::uint32_t length = 99;
  Bytes out(OutputBound(1000));
  for (const std::int32_t level : {0, 11, -1}) {
    EXPECT_EQ(CompressBlock(input.data(), 1000, out.data(), &length, nullptr, level, nullptr, &stats),
              CODEC_INVALID_ARGUMENT);
    EXPECT_EQ(stats.largestOffset, 12345u) << "a bad level touches nothing";
  }

  struct Row {
    const char* what;
    CompressConfig config;
  };
  CompressConfig byteOrder;
  byteOrder.byteOrder = 1;
  CompressConfig wordBits;
  wordBits.wordBits = 12;
  CompressConfig maxMatch7;
  maxMatch7.maxMatch = 7;
  CompressConfig smallWindow;
  smallWindow.maxOffset = 255;
  const Row rows[] = {{"byte order 1", byteOrder},
                      {"12-bit words", wordBits},
                      {"maxMatch 7", maxMatch7},
                      {"a window below 256 with an input at least that long", smallWindow}};
  for (const Row& row : rows) {
    stats.largestOffset = 12345;
    std::vector<ProgressCall> calls;
    CompressProgress progress{&RecordProgress, &calls};
    EXPECT_EQ(CompressBlock(input.data(), 1000, out.data(), &length, &progress, 5, &row.config, &stats),
              CODEC_INVALID_ARGUMENT)
        << row.what;
    EXPECT_EQ(stats.largestOffset, 0u) << row.what << ": the stats are reset";
    EXPECT_TRUE(calls.empty()) << row.what;
    EXPECT_EQ(length, 99u) << row.what;
  }
}

TEST(CompressBlockTest, MaxMatchLimitsMatchLength) {
  const Bytes input(3000, 'q');
  CompressConfig config;
  config.maxMatch = 8;
  const Packed p = Pack(input, 10, &config);
  ASSERT_EQ(p.result, CODEC_OK);
  EXPECT_EQ(p.stats.longestMatch, 8u);
  test::ExpectDecodes(p.bytes, input, 8);
}

int gWindowBufferBytes = 0;
void* RecordFirstAllocation(std::uint32_t count) {
  if (gWindowBufferBytes == 0) gWindowBufferBytes = static_cast<int>(count);
  return DefaultAllocate(count);
}

TEST(CompressBlockTest, SmallInputWidensTheWindowTo256) {
  const Bytes input = test::PeriodicBytes(50, 7, 1);
  CompressConfig config;
  config.maxOffset = 100;
  gWindowBufferBytes = 0;
  const Packed p = [&] {
    const test::AllocHooksGuard recording(&RecordFirstAllocation, nullptr);
    return Pack(input, 10, &config);
  }();
  ASSERT_EQ(p.result, CODEC_OK);
  EXPECT_EQ(gWindowBufferBytes, 256 + 2 * 2048) << "ring buffer of a 256-byte window";
  EXPECT_LE(p.stats.largestOffset, 100u);
  test::ExpectDecodes(p.bytes, input, 8);
}

TEST(CompressBlockTest, WideFlagWordsDecodeWithTheirDecoders) {
  const Bytes input = test::CorpusFile("canterbury/fields.c");
  for (const std::int32_t bits : {16, 32}) {
    CompressConfig config;
    config.wordBits = bits;
    const Packed p = Pack(input, 10, &config);
    ASSERT_EQ(p.result, CODEC_OK);
    test::ExpectDecodes(p.bytes, input, bits);
  }
}

TEST(CompressBlockTest, ProgressReportsStartSteadyStepsAndEnd) {
  const Bytes input = test::CorpusFile("canterbury/alice29.txt");
  const Bytes block(input.begin(), input.begin() + 65536);
  const Packed p = Pack(block);
  ASSERT_EQ(p.result, CODEC_OK);
  ASSERT_GE(p.progress.size(), 3u);
  EXPECT_EQ(p.progress.front(), (ProgressCall{0, 0, -1}));
  EXPECT_EQ(p.progress.back(), (ProgressCall{65536, static_cast<std::uint32_t>(p.bytes.size()), 4}));
  std::uint32_t lastText = 0;
  std::uint32_t lastCode = 0;
  int steps = 0;
  for (std::size_t i = 1; i + 1 < p.progress.size(); ++i) {
    const ProgressCall& c = p.progress[i];
    EXPECT_EQ(c.state, 3);
    EXPECT_GE(c.textSize, lastText);
    EXPECT_GE(c.codeSize, lastCode);
    lastText = c.textSize;
    lastCode = c.codeSize;
    ++steps;
  }
  EXPECT_EQ(steps, 65536 / 1024);  // one per 1024 bytes passed, the last at 65536 > 64512
}

TEST(CompressBlockTest, LevelsWithoutLazyEvaluationNeverLookAhead) {
  // abcde at 0; later "bcdefgh" and then "abcdefgh": level 3 codes the
  // match at "abcde" at once; level 10 looks one position ahead and prefers
  // the longer match that starts there.
  const Bytes input = [] {
    std::string s = "abcde01bcdefgh23456abcdefgh";
    return Bytes(s.begin(), s.end());
  }();
  const Packed lazy = Pack(input, 10);
  const Packed eager = Pack(input, 3);
  ASSERT_EQ(lazy.result, CODEC_OK);
  ASSERT_EQ(eager.result, CODEC_OK);
  EXPECT_EQ(eager.stats.longestMatch, 5u);
  EXPECT_EQ(lazy.stats.longestMatch, 7u);
  test::ExpectDecodes(lazy.bytes, input, 8);
  test::ExpectDecodes(eager.bytes, input, 8);
}

TEST(CompressBlockTest, BytesDependOnInputAndLevelOnly) {
  // Whatever the output area held before, the same bytes come out: the
  // compressor never reads a byte of it that it has not written.
  Bytes input = test::RandomBytes(10000, 5);
  const Bytes repeats = test::PeriodicBytes(10000, 37, 6);
  input.insert(input.end(), repeats.begin(), repeats.end());
  const auto n = static_cast<std::uint32_t>(input.size());
  Bytes first;
  for (const std::uint8_t fill : {0x00, 0xFF, 0xA5}) {
    Bytes out(OutputBound(n), fill);
    std::uint32_t length = 0;
    ASSERT_EQ(CompressBlock(input.data(), n, out.data(), &length, nullptr, 7, nullptr, nullptr), CODEC_OK);
    out.resize(length);
    if (first.empty()) first = out;
    EXPECT_EQ(out, first) << "output area filled with " << int{fill};
  }
}

// Every corpus file as one block at every level: exercises windows from
// 256 bytes up to the 1 MiB of the largest file.
class CorpusRoundTrip : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(CorpusRoundTrip, CompressesAndDecodes) {
  const auto& [name, level] = GetParam();
  test::RoundTrip(test::CorpusFile(name), level);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, CorpusRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(test::CorpusNames()), ::testing::Range(1, 11)),
                         [](const auto& param) {
                           std::string name = std::get<0>(param.param) + "_L" + std::to_string(std::get<1>(param.param));
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(CompressBlockTest, SyntheticRoundTrips) {
  struct Row {
    const char* what;
    Bytes input;
  };
  const Row rows[] = {
      {"random", test::RandomBytes(70000, 11)},
      {"run-heavy", test::RunHeavyBytes(150000, 12)},
      {"period 3", test::PeriodicBytes(100000, 3, 13)},
      {"period 1000", test::PeriodicBytes(100000, 1000, 14)},
      {"period 70000, beyond a 65536 window", test::PeriodicBytes(150000, 70000, 15)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const int level : {1, 4, 7, 9, 10}) test::RoundTrip(row.input, level);
  }
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// The match window and the parse against their plain second implementation
// (reference_compressor.h) on 64 KiB blocks of every corpus file and on
// synthetic data, at every level: a fault in the hash chains, the ring and its
// slide, the lookahead, the chain and nice-length limits or the lazy-match
// loop changes the bytes. It cannot catch a fault in what the two share, the
// bit writer with its cost estimate CodedMatchCost and the level table, which
// would change both outputs alike; the golden blocks and CodedMatchCostTest
// (bit_writer_test.cpp) and the round trips through the decoders check the
// bit writer and the estimate.
TEST(MatchSearchExactness, WindowAndParseMatchThePlainReferenceBitForBit) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const std::string& name : test::CorpusNames()) {
    const Bytes data = test::CorpusFile(name);
    for (std::size_t at = 0; at < data.size(); at += 4 * 65536) {
      inputs.emplace_back(name + "@" + std::to_string(at),
                          Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + 65536))));
    }
  }
  inputs.emplace_back("run-heavy", test::RunHeavyBytes(65536, 21));
  inputs.emplace_back("period 5", test::PeriodicBytes(65536, 5, 22));
  for (const auto& [name, input] : inputs) {
    for (int level = 1; level <= 10; ++level) {
      const Packed p = Pack(input, level);
      ASSERT_EQ(p.result, CODEC_OK);
      EXPECT_EQ(p.bytes, test::ReferenceCompressor(input, level).Run()) << name << " at level " << level;
    }
  }
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// Above a 349,312-byte window a far 3-byte match costs more than its bytes as
// literals. An input built of such matches would outgrow OutputBound; the
// compressor stops with CODEC_OUTPUT_OVERRUN before writing past it.
TEST(CompressBlockCapacity, LargeWindowNeverWritesPastTheBound) {
  Bytes input = test::RandomBytes(450000, 31);
  std::mt19937 gen(32);
  while (input.size() < 570000) {
    const std::size_t from = gen() % 100000;
    input.insert(input.end(), input.begin() + static_cast<std::ptrdiff_t>(from),
                 input.begin() + static_cast<std::ptrdiff_t>(from + 3));
  }
  const auto n = static_cast<std::uint32_t>(input.size());
  ASSERT_GT(test::ReferenceCompressor(input, 10).Run().size(), OutputBound(n))
      << "the input must outgrow the bound for this test to mean anything";
  const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[OutputBound(n)]);
  std::uint32_t length = 77;
  EXPECT_EQ(CompressBlock(input.data(), n, out.get(), &length, nullptr, 10, nullptr, nullptr),
            CODEC_OUTPUT_OVERRUN);
  EXPECT_EQ(length, 77u);

  // The same data with the window held to the bounded size fits.
  CompressConfig config;
  config.maxOffset = kBoundedWindow;
  test::RoundTrip(input, 10, &config);
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

int gLiveBlocks = 0;
int gAllocations = 0;
void* CountingAllocate(std::uint32_t count) {
  ++gLiveBlocks;
  ++gAllocations;
  return DefaultAllocate(count);
}
void CountingRelease(void* block) {
  --gLiveBlocks;
  DefaultRelease(block);
}

// One workspace through a sequence of calls that grows, shrinks, switches
// between the sliding ring (input longer than the window) and the whole-input
// lists, and changes levels: whatever the tables hold from the call before,
// every call gives the bytes of a call on its own.
TEST(CompressWorkspaceTest, ReusedTablesGiveTheBytesOfFreshOnes) {
  const Bytes text = test::CorpusFile("canterbury/lcet10.txt");
  struct Row {
    const char* what;
    Bytes input;
    int level;
  };
  const Row rows[] = {
      {"text block, whole input", Bytes(text.begin(), text.begin() + 65536), 10},
      {"shorter block: stale lists past its end", Bytes(text.begin() + 1000, text.begin() + 21000), 10},
      {"level 5 slides a 49,152-byte window", Bytes(text.begin() + 5000, text.begin() + 70536), 5},
      {"back to whole input after the ring", Bytes(text.begin() + 9, text.begin() + 60009), 10},
      {"runs", test::RunHeavyBytes(65536, 41), 10},
      {"larger than before: the tables grow", Bytes(text.begin(), text.begin() + 200000), 9},
      {"tiny", Bytes{1, 2, 1, 2, 1}, 10},
      {"empty", Bytes{}, 10},
      {"period 5 at level 1", test::PeriodicBytes(65536, 5, 42), 1},
      {"text again", Bytes(text.begin() + 300000, text.begin() + 365536), 10},
  };
  const test::AllocHooksGuard counting(&CountingAllocate, &CountingRelease);
  {
    CompressWorkspace workspace;
    for (const Row& row : rows) {
      const auto n = static_cast<std::uint32_t>(row.input.size());
      Bytes out(OutputBound(n));
      std::uint32_t length = 0;
      ASSERT_EQ(CompressBlock(workspace, row.input.data(), n, out.data(), &length, nullptr, row.level, nullptr,
                              nullptr),
                CODEC_OK)
          << row.what;
      out.resize(length);
      gAllocations = 0;
      const Packed fresh = Pack(row.input, row.level);
      EXPECT_GT(gAllocations, 0) << "a call on its own allocates its tables";
      EXPECT_EQ(out, fresh.bytes) << row.what;
    }
    EXPECT_GT(gLiveBlocks, 0) << "the workspace keeps its tables between calls";
    gAllocations = 0;
    std::uint32_t length = 0;
    Bytes out(OutputBound(65536));
    ASSERT_EQ(CompressBlock(workspace, text.data(), 65536, out.data(), &length, nullptr, 10, nullptr, nullptr),
              CODEC_OK);
    EXPECT_EQ(gAllocations, 0) << "a block no larger than before allocates nothing";
  }
  EXPECT_EQ(gLiveBlocks, 0) << "calls on their own and the workspace release every table";
}

}  // namespace
}  // namespace jov
