// CompressBlock: the LZ77 block compressor with lazy matching, ten levels.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "codec/compress_stats.h"
#include "codec/match_window.h"

namespace jov {

// Progress: textSize input bytes passed so far, codeSize output bytes so far,
// state -1 (start), 3 (about every 1024 input bytes) or 4 (end).
using CompressProgressProc = void (*)(std::uint32_t textSize, std::uint32_t codeSize,
                                      std::int32_t state, void* userData);

// A record whose callback is null counts as no record.
struct CompressProgress {
  CompressProgressProc callback = nullptr;
  void* userData = nullptr;
};

// Nine 32-bit fields; -1 (0xFFFFFFFF) in a field keeps the default.
struct CompressConfig {
  std::int32_t byteOrder = -1;          // -1 or 0: little-endian flag words
  std::int32_t wordBits = -1;           // -1 (8), 8, 16 or 32
  std::uint32_t maxOffset = 0xFFFFFFFFu;  // window size and largest coded distance
  std::uint32_t maxMatch = 0xFFFFFFFFu;   // longest match, at most 2048, at least 8
  std::uint32_t reserved[5] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                               0xFFFFFFFFu};
};
static_assert(sizeof(CompressConfig) == 9 * 4);

// Compresses input[0, inputLength) at level 1..10 into output.
//
// Output capacity: the output area must hold OutputBound(inputLength) bytes.
// That bound holds for every window of at most kBoundedWindow (349,312) bytes,
// which covers levels 1 to 9 without a larger config maxOffset, and every
// level for inputs up to that size. With a larger window a long run of
// far 3-byte matches can need more; for such windows the compressor checks,
// before each emission, that the worst case of what it is about to write stays
// within OutputBound(inputLength), and otherwise stops with
// CODEC_OUTPUT_OVERRUN (the output then holds a partial block and outputLength
// is not written). The check is conservative by a few dozen bytes. So no input
// and no configuration writes past OutputBound(inputLength) bytes.
//
// Input and output may share one buffer when the input lies at least
// OutputBound(n) - n bytes after the output start and the window is at most
// kBoundedWindow: input is read in order and output written in order behind it.
//
// outputLength receives the compressed length on success only. Results:
// CODEC_OK; CODEC_INVALID_ARGUMENT (level outside 1..10 with nothing touched;
// a refused byteOrder or wordBits, maxMatch below 8 or a window below 256, with
// the stats reset); CODEC_OUT_OF_MEMORY (an allocation failed; all tables
// released); CODEC_OUTPUT_OVERRUN (see above). Every table is released before
// return on every path.
CodecResult CompressBlock(const std::uint8_t* input, std::uint32_t inputLength,
                          std::uint8_t* output, std::uint32_t* outputLength,
                          const CompressProgress* progress, std::int32_t level,
                          const CompressConfig* config, CompressStats* stats);

// The match finder's tables kept from one CompressBlock call to the next, so
// that a caller compressing block after block allocates them once (through
// the AllocHooks, at the size of the largest window so far) and releases them
// when the workspace is destroyed. One workspace serves one call at a time:
// each thread needs its own.
class CompressWorkspace {
 public:
  CompressWorkspace() = default;
  ~CompressWorkspace() { ReleaseTables(tables_); }
  CompressWorkspace(const CompressWorkspace&) = delete;
  CompressWorkspace& operator=(const CompressWorkspace&) = delete;

  MatchTables& tables() { return tables_; }

 private:
  MatchTables tables_;
};

// CompressBlock with its tables borrowed from workspace: the same results and
// output bytes, but the tables stay in the workspace after the call, on
// success and on failure alike.
CodecResult CompressBlock(CompressWorkspace& workspace, const std::uint8_t* input,
                          std::uint32_t inputLength, std::uint8_t* output,
                          std::uint32_t* outputLength, const CompressProgress* progress,
                          std::int32_t level, const CompressConfig* config, CompressStats* stats);

}  // namespace jov
