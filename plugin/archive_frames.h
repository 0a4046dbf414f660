// The walk along an archive's frames by their length words alone, nothing
// decoded: how many frames chain from one position to another. Listing uses
// it to count the blocks of a payload; recovery to count those of a damaged
// run.
#pragma once

#include <cstdint>

#include "plugin/archive_window.h"

namespace jov {

// Why a walk along the frames stopped.
enum class ChainEnd {
  kAtLimit,     // the last frame ends exactly at the limit
  kBadWord,     // a length word of 0 or above kMaxFrameLength
  kPastLimit,   // a length word or its frame passes the limit or the file's end
  kReadFailed,  // a length word could not be read (the window failed)
};

struct FrameChain {
  std::uint64_t frames = 0;  // whole frames between the start and end
  std::int64_t end = 0;      // where the last of them ends; the start when none
  ChainEnd stop = ChainEnd::kAtLimit;
};

// Walks the length words from pos while they stay below limit: each gives a
// frame of kFrameLengthBytes plus its length, which must be 1 to
// kMaxFrameLength. Reads only the words, through the window, which the walk
// leaves moved forward. A pos past limit stops at once with kPastLimit.
FrameChain WalkFrames(ArchiveWindow& window, std::int64_t pos, std::int64_t limit);

}  // namespace jov
