// The frame walk: one length word per step, read through the archive window
// so that a payload of tiny frames costs a file read per window, not per
// frame, while a payload of large frames costs one small read per frame and
// none of the bytes between the words.
#include "plugin/archive_frames.h"

#include "blockstream/frame_length.h"

namespace jov {

namespace {

// Frames at least this long are stepped over: the next word is read alone,
// which costs one file call, where filling the window would cost a copy of
// the whole frame and memory for it. After a shorter frame the window is
// filled as the ramp says. The first word is read alone too, its frame not
// being known yet.
constexpr std::uint32_t kSteppedFrameBytes = 4096;

}  // namespace

FrameChain WalkFrames(ArchiveWindow& window, std::int64_t pos, std::int64_t limit) {
  FrameChain chain;
  chain.end = pos;
  std::uint32_t fill = kFrameLengthBytes;
  FillRamp ramp;
  while (chain.end < limit) {
    if (limit - chain.end < kFrameLengthBytes) {
      chain.stop = ChainEnd::kPastLimit;
      return chain;
    }
    const std::uint8_t* word = window.At(chain.end, kFrameLengthBytes, fill);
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
    if (length >= kSteppedFrameBytes) {
      fill = kFrameLengthBytes;
      ramp.Restart();
    } else if (window.HeldFrom(next) < kFrameLengthBytes) {
      fill = ramp.Next();
    }
  }
  chain.stop = chain.end == limit ? ChainEnd::kAtLimit : ChainEnd::kPastLimit;
  return chain;
}

}  // namespace jov
