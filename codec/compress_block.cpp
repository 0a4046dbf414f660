// The block compressor: walks the input, asks the match window for the best
// match at each coding position, and codes literals and matches, looking one
// or two positions ahead (lazy evaluation) for a cheaper match before it codes
// one.
#include "codec/compress_block.h"

#include <algorithm>

#include "codec/bit_writer.h"
#include "codec/block_format.h"
#include "codec/level_table.h"
#include "codec/match_window.h"

namespace jov {

namespace {

// Lower limit of the window. Small inputs are raised to it rather than refused, while a configured
// maxOffset below it is refused once the input is at least that long.
constexpr std::uint32_t kMinWindow = 256;
constexpr std::uint32_t kMinMatchLimit = 8;
constexpr std::uint32_t kReportInterval = 1024;
constexpr std::int32_t kStateStart = -1;
constexpr std::int32_t kStateRunning = 3;
constexpr std::int32_t kStateEnd = 4;

// State of one compression call. SearchAt moves pos, avail and match together, so match always
// belongs to pos; the main loop saves a match in locals before it searches ahead, because each
// search overwrites it.
struct EncoderState {
  const std::uint8_t* inStart = nullptr;
  std::uint32_t inLength = 0;
  std::uint32_t pos = 0;    // position whose best match is held
  std::uint32_t avail = 0;  // input bytes from pos on
  Match match;
  std::uint8_t* outStart = nullptr;
  BitWriter writer;
  CompressConfig config;
  const CompressProgress* progress = nullptr;
  std::uint32_t codeSize = 0;
  std::uint32_t nextReport = 0;
};

// Moves on to position next, passing over the positions between the window's
// next one and it, and finds the best match there (none at the end).
inline void SearchAt(EncoderState& s, MatchWindow& w, std::uint32_t next, std::uint32_t maxChain) {
  // Positions inside a coded match are still passed through the window, so that it reaches next in
  // order.
  if (next > w.position) SkipPositions(w, next - w.position);
  s.pos = next;
  s.avail = s.inLength - next;
  s.match = s.avail > 0 ? FindMatch(w, next, maxChain) : Match{0, 0};
  // The threshold rises by one interval per report, not to the current position, so after a long
  // match the next few searches may each report until it catches up. The codeSize passed is the
  // one taken at the top of the main loop.
  if (s.progress != nullptr && next > s.nextReport) {
    s.progress->callback(next, s.codeSize, kStateRunning, s.progress->userData);
    s.nextReport += kReportInterval;
  }
}

// Worst case of the bytes that a literal run of runLength and one more item (a
// match or the end marker) can add, flag words included.
inline std::uint64_t WorstEmission(std::uint32_t runLength) {
  // For a run of 100 this gives 100 + 164 / 8 + 16 = 136 bytes. The sum is 64-bit so that a run
  // near 2^32 cannot wrap.
  return std::uint64_t{runLength} + (std::uint64_t{runLength} + 64) / 8 + 16;
}

// Codes the whole input and the end marker. Literals are only counted, as runLength bytes from
// runStart, until a match or the end of input flushes them. With kCheckCapacity false, outLimit is
// ignored and the caller must know that the output fits.
template <bool kCheckCapacity>
CodecResult RunMainLoop(EncoderState& s, MatchWindow& w, const LevelParams& lp,
                        std::uint64_t outLimit) {
  BitWriter& writer = s.writer;
  const std::uint32_t configMaxOffset = s.config.maxOffset;
  const std::uint8_t* runStart = s.inStart;
  std::uint32_t runLength = 0;

  auto roomFor = [&](std::uint32_t pendingRun) {
    return static_cast<std::uint64_t>(writer.outPos - s.outStart) + WorstEmission(pendingRun) <=
           outLimit;
  };

  SearchAt(s, w, 0, lp.maxChain);
  while (s.avail > 0) {
    s.codeSize = static_cast<std::uint32_t>(writer.outPos - s.outStart);
    // Set before any search ahead, so that the run still begins here if a later match wins and the
    // positions up to it become literals.
    if (runLength == 0) runStart = s.inStart + s.pos;
    const std::uint32_t start = s.pos;
    const std::uint32_t length = s.match.length;
    const std::uint32_t offset = s.match.offset;
    if (!CanCodeMatch(length, offset) || offset > configMaxOffset) {
      ++runLength;
      SearchAt(s, w, start + 1, lp.maxChain);
      continue;
    }

    // Stays 0, which codes the match at once, when the level has no lazy tries, the match is long
    // enough, or it repeats the last offset.
    std::uint32_t maxAhead = 0;
    std::int32_t cost1 = 0;
    if (lp.lazyTries > 0 && length < lp.maxLazy && offset != writer.lastOffset) {
      cost1 = CodedMatchCost(writer, length, offset);
      // At most length - 1 steps keep the search inside the current match, so start + length is
      // still ahead of s.pos when the match is coded.
      maxAhead = std::min(lp.lazyTries, length - 1);
    }
    std::uint32_t ahead = 0;
    bool laterWins = false;
    // Once no more than length bytes remain from s.pos, a match at the next position could not be
    // as long as this one, so the search stops.
    while (ahead < maxAhead && s.avail > length) {
      // A match that already has goodLength gets only a quarter of the chain for its rivals.
      SearchAt(s, w, s.pos + 1, length < lp.goodLength ? lp.maxChain : lp.maxChain >> 2);
      ++ahead;
      const std::uint32_t length2 = s.match.length;
      if (length2 >= 2) {
        const std::int32_t cost2 = CodedMatchCost(writer, length2, s.match.offset);
        if (cost2 != -1) {
          // How much farther the later match reaches. With length 5 at position 100 and length2 6
          // at 101, the ends are 105 and 107, so gain is 1 + 6 - 5 = 2; it is negative when the
          // later match ends sooner.
          const auto gain = static_cast<std::int32_t>(ahead + length2 - length);
          if (LaterMatchWins(cost1, cost2, gain, static_cast<std::int32_t>(ahead))) {
            laterWins = true;
            break;
          }
        }
      }
    }
    if (laterWins) {
      // The skipped positions join the run, and the next pass starts from the later match already
      // held in s, which may in turn lose to a still later one.
      runLength += ahead;
      continue;
    }

    if constexpr (kCheckCapacity) {
      if (!roomFor(runLength)) return CODEC_OUTPUT_OVERRUN;
    }
    EmitLiteralRun(writer, runStart, runLength);
    runLength = 0;
    EmitMatch(writer, length, offset);
    // Counts from start, not s.pos, which the search ahead may have moved.
    SearchAt(s, w, start + length, lp.maxChain);
  }

  if constexpr (kCheckCapacity) {
    if (!roomFor(runLength)) return CODEC_OUTPUT_OVERRUN;
  }
  // Also reached at once for empty input, whose block is just the end marker.
  EmitLiteralRun(writer, runStart, runLength);
  EmitEndMarker(writer);
  return CODEC_OK;
}

CodecResult CompressWithTables(MatchTables* lent, const std::uint8_t* input,
                               std::uint32_t inputLength, std::uint8_t* output,
                               std::uint32_t* outputLength, const CompressProgress* progress,
                               std::int32_t level, const CompressConfig* config,
                               CompressStats* stats) {
  if (level < 1 || level > 10) return CODEC_INVALID_ARGUMENT;
  const LevelParams& lp = LevelTable[static_cast<std::size_t>(level - 1)];

  EncoderState s;
  s.inStart = input;
  s.inLength = inputLength;
  s.outStart = output;
  s.progress = progress != nullptr && progress->callback != nullptr ? progress : nullptr;

  CompressStats privateStats;
  CompressStats& st = stats != nullptr ? *stats : privateStats;
  ResetStats(st);
  // A null config leaves every field at all-ones, the defaults.
  if (config != nullptr) s.config = *config;

  s.writer = BitWriter{};
  s.writer.stats = &st;
  if (ConfigureBits(s.writer, s.config.byteOrder, s.config.wordBits) != 0) {
    return CODEC_INVALID_ARGUMENT;
  }
  s.writer.outPos = s.outStart;
  s.writer.maxOffset = s.config.maxOffset;

  const std::uint32_t maxLength = std::min(s.config.maxMatch, kMaxMatchLength);
  std::uint32_t windowSize = std::min(lp.maxOffset, kMaxLevelWindow);
  // A configured maxOffset replaces the level's window, larger or smaller, up to kMaxLevelWindow.
  if (s.config.maxOffset != 0xFFFFFFFFu) windowSize = std::min(s.config.maxOffset, kMaxLevelWindow);
  // No match can reach back past the start of the input, so a 5000-byte input needs a window of
  // only 5000, and a 100-byte one gets 256.
  if (inputLength < windowSize) windowSize = std::max(inputLength, kMinWindow);
  if (maxLength < kMinMatchLimit || windowSize < kMinWindow) return CODEC_INVALID_ARGUMENT;

  MatchWindow w;
  w.windowSize = windowSize;
  w.maxLength = maxLength;
  w.niceLength = std::min(lp.niceLength, s.config.maxMatch);
  w.lent = lent;
  if (const CodecResult r = InitWindow(w, input, inputLength); r != CODEC_OK) {
    CloseWindow(w);
    return r;
  }

  if (s.progress != nullptr) s.progress->callback(0, 0, kStateStart, s.progress->userData);
  // A first match at distance 1 therefore counts as a repeat and skips the lazy search.
  s.writer.lastOffset = 1;

  // The unchecked loop is proven to stay within OutputBound(n); where that
  // proof does not hold (a larger window, or a bound that wraps 32 bits) the
  // loop checks before each emission.
  const std::uint32_t bound = OutputBound(inputLength);
  CodecResult result;
  // bound < inputLength means that OutputBound wrapped.
  if (windowSize <= kBoundedWindow && bound >= inputLength) {
    result = RunMainLoop<false>(s, w, lp, 0);
  } else {
    result = RunMainLoop<true>(s, w, lp, bound);
  }
  // Comes before the result is examined, so an overrun gives up the tables too.
  CloseWindow(w);
  if (result != CODEC_OK) return result;

  // The loop last took codeSize before its final emissions, so it is measured again here.
  s.codeSize = static_cast<std::uint32_t>(s.writer.outPos - s.outStart);
  *outputLength = s.codeSize;
  // Only success reports the end; after an overrun the callback has seen a start without one.
  if (s.progress != nullptr) {
    s.progress->callback(s.inLength, s.codeSize, kStateEnd, s.progress->userData);
  }
  return CODEC_OK;
}

}  // namespace

CodecResult CompressBlock(const std::uint8_t* input, std::uint32_t inputLength,
                          std::uint8_t* output, std::uint32_t* outputLength,
                          const CompressProgress* progress, std::int32_t level,
                          const CompressConfig* config, CompressStats* stats) {
  return CompressWithTables(nullptr, input, inputLength, output, outputLength, progress, level,
                            config, stats);
}

CodecResult CompressBlock(CompressWorkspace& workspace, const std::uint8_t* input,
                          std::uint32_t inputLength, std::uint8_t* output,
                          std::uint32_t* outputLength, const CompressProgress* progress,
                          std::int32_t level, const CompressConfig* config, CompressStats* stats) {
  return CompressWithTables(&workspace.tables(), input, inputLength, output, outputLength,
                            progress, level, config, stats);
}

}  // namespace jov
