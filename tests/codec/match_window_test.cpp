// The match window driven position by position, as the compressor drives it.
#include <gtest/gtest.h>

#include "codec/match_window.h"
#include "tests/test_util.h"

namespace jov {
namespace {

using test::Bytes;

struct Found {
  std::uint32_t length, offset;
};

// Searches at every position of input and returns what FindMatch reported.
std::vector<Found> SearchEveryPosition(const Bytes& input, std::uint32_t windowSize,
                                       std::uint32_t maxLength) {
  MatchWindow w;
  w.windowSize = windowSize;
  w.maxLength = maxLength;
  w.niceLength = maxLength;
  EXPECT_EQ(InitWindow(w, input.data(), static_cast<std::uint32_t>(input.size())), CODEC_OK);
  std::vector<Found> found;
  for (std::uint32_t pos = 0; pos < input.size(); ++pos) {
    const Match m = FindMatch(w, pos, 0);
    found.push_back({m.length, m.offset});
  }
  CloseWindow(w);
  CloseWindow(w);  // a second close does nothing
  return found;
}

TEST(MatchWindowTest, EmptyInputOpensAndCloses) {
  EXPECT_TRUE(SearchEveryPosition({}, 256, 8).empty());
}

TEST(MatchWindowTest, RunCoversTheLookAheadAtDistanceOne) {
  const Bytes run(5000, 0x41);
  const auto found = SearchEveryPosition(run, 8192, 2048);
  EXPECT_EQ(found[0].length, 1u);
  EXPECT_EQ(found[1].length, 2048u);
  EXPECT_EQ(found[1].offset, 1u);
  // Near the end only the bytes left can match: two give a pair, one none.
  EXPECT_EQ(found[4998].length, 2u);
  EXPECT_EQ(found[4999].length, 1u);
  EXPECT_EQ(found[4999].offset, 0u);
}

TEST(MatchWindowTest, NearestOfEquallyLongMatchesWins) {
  // "abcd" at 0 and at 10, then "abcd" again at 20: both earlier copies are
  // 4 bytes long; the one 10 back is reported.
  Bytes input(30, 0);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(100 + i);
  for (std::size_t at : {0u, 10u, 20u}) {
    input[at] = 'a'; input[at + 1] = 'b'; input[at + 2] = 'c'; input[at + 3] = 'd';
  }
  const auto found = SearchEveryPosition(input, 256, 8);
  EXPECT_EQ(found[20].length, 4u);
  EXPECT_EQ(found[20].offset, 10u);
}

TEST(MatchWindowTest, WindowEdgeIsExactlyNPositionsBack) {
  // A 3-byte key that recurs exactly N and N + 1 positions later; filler that
  // never repeats a byte pair keeps other matches away.
  const std::uint32_t n = 256;
  for (const std::uint32_t gap : {n, n + 1}) {
    Bytes input;
    for (std::uint32_t i = 0; i < gap + 3; ++i) input.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    input[0] = 0xF0; input[1] = 0xF1; input[2] = 0xF2;
    input[gap] = 0xF0; input[gap + 1] = 0xF1; input[gap + 2] = 0xF2;
    const auto found = SearchEveryPosition(input, n, 8);
    if (gap == n) {
      EXPECT_EQ(found[gap].length, 3u);
      EXPECT_EQ(found[gap].offset, n);
    } else {
      EXPECT_LT(found[gap].length, 2u) << "a sequence N + 1 back has left the window";
    }
  }
}

TEST(MatchWindowTest, WindowSmallerThanLookAheadKeepsDistancesWithinIt) {
  // N = 256 < F = 2048: every reported distance stays within N, and the run of
  // period 300 cannot be matched at all.
  const Bytes input = test::PeriodicBytes(4000, 300, 7);
  const auto found = SearchEveryPosition(input, 256, 2048);
  for (const Found& f : found) {
    if (f.length >= 2) {
      EXPECT_LE(f.offset, 256u);
    }
    EXPECT_LT(f.length, 3u) << "no 3-byte repeat lies within 256 bytes";
  }
}

}  // namespace
}  // namespace jov
