// The frame walk: one length word per step, read through the archive window
// so that a payload of tiny frames costs a file read per window, not per frame.
#include "plugin/archive_frames.h"

#include "blockstream/frame_length.h"

namespace jov {

FrameChain WalkFrames(ArchiveWindow& window, std::int64_t pos, std::int64_t limit) {
  FrameChain chain;
  chain.end = pos;
  while (chain.end < limit) {
    if (limit - chain.end < kFrameLengthBytes) {
      chain.stop = ChainEnd::kPastLimit;
      return chain;
    }
    const std::uint8_t* word = window.At(chain.end, kFrameLengthBytes);
    if (word == nullptr) {
      // Within the file's length only a failed read keeps a word away.
      const bool pastEnd = chain.end > window.length() - kFrameLengthBytes;
      chain.stop = pastEnd ? ChainEnd::kPastLimit : ChainEnd::kReadFailed;
      return chain;
    }
    const std::uint32_t length = LoadFrameLength(word);
    if (length == 0 || length > kMaxFrameLength) {
      chain.stop = ChainEnd::kBadWord;
      return chain;
    }
    const std::int64_t next = chain.end + kFrameLengthBytes + length;
    if (next > limit) {
      chain.stop = ChainEnd::kPastLimit;
      return chain;
    }
    chain.end = next;
    ++chain.frames;
  }
  chain.stop = chain.end == limit ? ChainEnd::kAtLimit : ChainEnd::kPastLimit;
  return chain;
}

}  // namespace jov
