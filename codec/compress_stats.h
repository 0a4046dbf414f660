// The optional statistics record that the block compressor resets and the
// bit-stream emitters keep up to date.
#pragma once

#include <cstdint>

namespace jov {

// Sixteen unsigned 32-bit entries. The compressor sets all to 0 and the three
// reserved markers to all-ones; the emitters raise the three maxima.
struct CompressStats {
  std::uint32_t marker0;        // entry 0: 0xFFFFFFFF
  std::uint32_t largestOffset;  // entry 1: largest distance of any match coded
  std::uint32_t marker2;        // entry 2: 0xFFFFFFFF
  std::uint32_t longestMatch;   // entry 3: longest match coded
  std::uint32_t marker4;        // entry 4: 0xFFFFFFFF
  std::uint32_t longestRun;     // entry 5: longest literal run coded in one piece
  std::uint32_t reserved[10];   // entries 6 to 15: 0
};
static_assert(sizeof(CompressStats) == 16 * 4);

inline void ResetStats(CompressStats& stats) {
  stats = CompressStats{};
  stats.marker0 = stats.marker2 = stats.marker4 = 0xFFFFFFFFu;
}

}  // namespace jov
