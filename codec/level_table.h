// Parameters of the ten compression levels, and the weights their lazy
// evaluation shares.
#pragma once

#include <array>
#include <cstdint>

namespace jov {

// lazyTries  - the most positions a lazy evaluation looks ahead (0: never)
// goodLength - from this held length on, lazy searches visit a quarter of maxChain
// maxLazy    - matches this long or longer are coded without lazy evaluation
// niceLength - a match this long ends the match finder's chain walk
// maxChain   - the most chain entries one search visits
// maxOffset  - the largest match distance: the window before it is fitted to the input
struct LevelParams {
  std::uint32_t lazyTries;
  std::uint32_t goodLength;
  std::uint32_t maxLazy;
  std::uint32_t niceLength;
  std::uint32_t maxChain;
  std::uint32_t maxOffset;
};

inline constexpr std::array<LevelParams, 10> LevelTable = {{
    //  lazy good  maxLazy nice  chain  maxOffset
    {0, 0, 0, 8, 4, 0xC000},                // 1
    {0, 0, 0, 16, 8, 0xC000},               // 2
    {0, 0, 0, 32, 16, 0xC000},              // 3
    {1, 4, 4, 16, 16, 0xC000},              // 4
    {1, 8, 16, 32, 32, 0xC000},             // 5
    {1, 8, 16, 128, 128, 0xC000},           // 6
    {2, 8, 32, 128, 256, 0x20000},          // 7
    {2, 32, 128, 2048, 2048, 0x20000},      // 8
    {2, 32, 128, 2048, 2048, 0x40000},      // 9
    {2, 2048, 2048, 2048, 4096, 0x800000},  // 10
}};

// The largest window any level uses; a configured maxOffset is held to it too.
inline constexpr std::uint32_t kMaxLevelWindow = [] {
  std::uint32_t largest = 0;
  for (const LevelParams& level : LevelTable) largest = level.maxOffset > largest ? level.maxOffset : largest;
  return largest;
}();

// The lazy evaluation's weights, in bits. Both choices are priced up to the
// end of the later match, found `ahead` positions on: waiting codes the bytes
// before it as literals (a flag bit and the byte each); taking the held match
// now leaves the `gain` bytes it does not reach to code after it, at 5 bits a
// byte, below a literal since the later match shows they repeat earlier data.
inline constexpr std::int32_t kLiteralBits = 9;
inline constexpr std::int32_t kGainByteBits = 5;

// True when waiting for the later match is cheaper by those weights; the
// costs are CodedMatchCost's estimates.
constexpr bool LaterMatchWins(std::int32_t heldCost, std::int32_t laterCost, std::int32_t gain,
                              std::int32_t ahead) {
  return heldCost + kGainByteBits * gain > laterCost + kLiteralBits * ahead;
}

}  // namespace jov
