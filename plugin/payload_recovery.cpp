// Recovery of a damaged payload. The payload's blocks are independent and all
// but the last decode to exactly 65,536 bytes, so a frame that decodes to that
// length is almost surely a real frame read from its real start: a random run
// of bytes whose first four give a length within the block bound, and whose
// following bytes then decode without a single bounds failure to exactly that
// many bytes, is too unlikely to matter. The reader walks the frames while
// they hold; where one fails it moves on one byte at a time until a frame
// holds again. The bad run between, a gap, stood for some number of blocks:
//
// - when the run itself is a clean chain of length words, one block per frame
//   (a flipped bit inside a block);
// - else, when the stored size is known and the frames after the run walk
//   cleanly to the archive's end, whatever the size leaves over (a zeroed
//   run across frames, garbage inserted between frames: zero blocks);
// - else an estimate from the run's length and the mean frame length, which
//   the report calls uncertain.
//
// Only the last gap that its own chain does not explain can take the size's
// remainder: a later one would share it. So such a gap stays pending while the
// reader walks on counting blocks without writing; the walk's decisions never
// depend on what was lost, so the same walk, repeated from the gap's end with
// writing on, meets the same frames. When the counting walk reaches the end
// cleanly the gap takes the remainder; when it meets the next such gap, the
// pending one takes the estimate and the next one becomes pending. Each byte
// is walked at most twice and each chain of length words read once, so the
// cost grows with the archive's length, never with the number of gaps times
// it; memory is one read window and one block buffer.
//
// Every lost block stands in the recovered file as zeros of its length (a
// hole, not written), so every recovered byte sits at its original offset
// unless an estimate was wrong, and then the report says the count was one.
//
// A chain that walks soundly to the payload's end may still hold another
// number of blocks than the stored size counts: whole frames cut out, or one
// written twice, leave every length word sound. Nothing tells where that
// happened, so every offset after it is an estimate and the report says so.
// The missing blocks are lost right before the short last block, which goes
// where the size puts it; a chain of too many has its last block put back
// there, over the surplus, and none of the surplus counts as found.
#include "plugin/payload_recovery.h"

#include <algorithm>

#include "blockstream/frame_length.h"
#include "checksum/crc32.h"
#include "codec/codec.h"
#include "codec/decompress_block.h"
#include "plugin/archive_frames.h"

namespace jov {

// Every frame's length word is at most kMaxFrameLength, so its top byte is
// zero: the search rejects a position on that one byte before it builds the
// word.
static_assert(kMaxFrameLength < (1u << 24));

void PayloadRecovery::KnowSize(std::uint32_t size32, std::uint32_t crc32) {
  sizeKnown_ = true;
  storedCrc_ = crc32;
  // A multiple of 2^32 is also one of 65,536: its last block is full.
  lastBytes_ = size32 % kBlockSize == 0 ? kBlockSize : size32 % kBlockSize;
  blocksModulo_ = (std::uint64_t{size32} + kBlockSize - 1) / kBlockSize;
  if (blocksModulo_ > 0) lastBlockAt_ = (blocksModulo_ - 1) * kBlockSize;
}

std::int64_t PayloadRecovery::Locate(std::int64_t statedStart, bool inSync) {
  std::uint32_t outBytes = 0;
  std::int64_t frameEnd = 0;
  if (inSync && Attempt(statedStart, outBytes, frameEnd) != Frame::kNone) return statedStart;
  std::int64_t first = sizeof kMagic;
  Frame frame = Frame::kNone;
  return Search(first, frame, outBytes, frameEnd) ? first : -1;
}

bool PayloadRecovery::Run(platform::File& out, std::int64_t first, std::int64_t statedStart) {
  out_ = &out;
  if (statedStart >= 0 && first <= statedStart) return Drive(first, std::nullopt, false);
  // Bytes before the first frame: from the stated start they were payload;
  // without one, all past the head may have been.
  const Gap gap{statedStart >= 0 ? statedStart : std::int64_t{kHeadBytes}, first};
  if (statedStart >= 0) {
    if (const auto chained = ChainFrames(gap.from, gap.to)) {
      if (!Lose(*chained, *chained * kBlockSize, false, false)) return false;
      return Drive(first, std::nullopt, false);
    }
  }
  return Drive(first, gap, statedStart < 0);
}

bool PayloadRecovery::Drive(std::int64_t pos, std::optional<Gap> pending, bool forceEstimate) {
  for (;;) {
    if (!pending) {
      const WalkEnd end = Walk(pos, true, -1);
      if (stopped_) return false;
      if (!end.atGap) return CloseTail(end);
      pending = end.gap;
      forceEstimate = false;
      continue;
    }
    // Count what follows the pending gap, up to the next one or the end.
    const WalkEnd ahead = Walk(pending->to, false, -1);
    if (stopped_) return false;
    const bool fromSize = !ahead.atGap && ahead.clean && sizeKnown_ && !sizeContradicted_ && !forceEstimate;
    const auto total = fromSize ? TotalBlocks(placed_ + ahead.blocks) : std::nullopt;
    if (total) {
      const std::uint64_t lost = *total - placed_ - ahead.blocks;
      if (!Lose(lost, lost * kBlockSize, estimated_, false)) return false;
    } else if (!Estimate(*pending)) {
      return false;
    }
    // The same walk again, writing, up to where the counting one stopped.
    rewalk_ = true;
    const WalkEnd written = Walk(pending->to, true, ahead.atGap ? ahead.gap.from : -1);
    rewalk_ = false;
    if (stopped_) return false;
    if (!ahead.atGap) return CloseTail(written);
    pending = ahead.gap;
    forceEstimate = false;
  }
}

PayloadRecovery::WalkEnd PayloadRecovery::Walk(std::int64_t pos, bool write, std::int64_t stopAt) {
  WalkEnd end;
  std::uint32_t outBytes = 0;
  std::int64_t frameEnd = 0;
  Frame frame = Frame::kNone;
  bool decoded = false;  // the frame at pos is in block_ already
  while (pos < length_ && !stopped_) {
    if (pos == stopAt) {
      end.atGap = true;
      return end;
    }
    if (!decoded) frame = Attempt(pos, outBytes, frameEnd);
    decoded = false;
    if (frame != Frame::kNone) {
      if (write) {
        if (!Emit(block_.data(), outBytes)) return Stop(end);
        ++report_.blocksFound;
        ++placed_;
        lastBlockBytes_ = outBytes;
      }
      // Full blocks only: the short last one's frame says nothing of the
      // others' length.
      if (!rewalk_ && outBytes == kBlockSize) {
        ++frames_;
        frameBytes_ += static_cast<std::uint64_t>(frameEnd - pos);
      }
      ++end.blocks;
      lastWasShort_ = outBytes < kBlockSize;
      pos = frameEnd;
      if (!Report(pos)) return Stop(end);
      if (frame == Frame::kLast && lastWasShort_) {
        end.clean = true;
        return end;
      }
      continue;
    }
    const std::int64_t from = pos;
    ++pos;
    if (!Search(pos, frame, outBytes, frameEnd)) {
      end.tailDamaged = true;
      return end;
    }
    decoded = true;
    const auto chained = ChainFrames(from, pos);
    if (!chained) {
      end.atGap = true;
      end.gap = Gap{from, pos};
      return end;
    }
    end.blocks += *chained;
    if (write && !Lose(*chained, *chained * kBlockSize, false, false)) return Stop(end);
  }
  // Ended on a full block at the file's end: whole only when the size says
  // the last block is full.
  end.clean = sizeKnown_ && lastBytes_ == kBlockSize;
  return end;
}

PayloadRecovery::WalkEnd PayloadRecovery::Stop(WalkEnd end) {
  stopped_ = true;
  return end;
}

bool PayloadRecovery::Search(std::int64_t& pos, Frame& frame, std::uint32_t& outBytes, std::int64_t& frameEnd) {
  for (; pos < length_; ++pos) {
    if (++searched_ >= kProgressStride) {
      searched_ = 0;
      if (!Report(pos)) return false;
    }
    // The top byte of a length word is zero: most junk fails on it alone,
    // before a word is built or a block decoded.
    const std::uint8_t* top = Look(pos + kFrameLengthBytes - 1, 1);
    if (top == nullptr) return false;
    if (*top != 0) continue;
    frame = Attempt(pos, outBytes, frameEnd);
    if (frame != Frame::kNone) return true;
  }
  return false;
}

PayloadRecovery::Frame PayloadRecovery::Attempt(std::int64_t pos, std::uint32_t& outBytes, std::int64_t& frameEnd) {
  const std::uint8_t* word = Look(pos, kFrameLengthBytes);
  if (word == nullptr) return Frame::kNone;
  const std::uint32_t n = LoadFrameLength(word);
  if (n == 0 || n > kMaxFrameLength || n > length_ - pos - kFrameLengthBytes) return Frame::kNone;
  const std::uint8_t* frame = Look(pos, kFrameLengthBytes + n);
  if (frame == nullptr) return Frame::kNone;
  outBytes = kBlockSize;
  if (DecompressBlock8(frame + kFrameLengthBytes, n, block_.data(), outBytes) != CODEC_OK) return Frame::kNone;
  frameEnd = pos + kFrameLengthBytes + n;
  if (outBytes == kBlockSize) return Frame::kFull;
  // A short block is the last one: it has the length the stored size
  // leaves for the last block (bytes behind it are then not ours), or it
  // ends the file, whatever the size says (a damaged size must not cost an
  // intact block; the CRC-32 judges the whole).
  if (outBytes == 0) return Frame::kNone;
  if (sizeKnown_ && outBytes == lastBytes_) return Frame::kLast;
  if (frameEnd != length_) return Frame::kNone;
  // The last block and the stored size disagree: the size counts nothing.
  sizeContradicted_ = sizeContradicted_ || sizeKnown_;
  return Frame::kLast;
}

const std::uint8_t* PayloadRecovery::Look(std::int64_t pos, std::uint32_t count) {
  report_.bytesExamined += count;
  return window_.At(pos, count);
}

bool PayloadRecovery::Report(std::int64_t pos) {
  reached_ = std::max(reached_, pos);
  cancelled_ = !sink_.Progress(static_cast<std::uint64_t>(reached_), static_cast<std::uint64_t>(length_));
  stopped_ = stopped_ || cancelled_;
  return !cancelled_;
}

bool PayloadRecovery::Emit(const std::uint8_t* data, std::uint32_t count) {
  if (report_.bytesWritten == lastBlockAt_) crcAtLastBlock_ = crcReg_;
  if (out_->Write(data, count) != static_cast<std::int64_t>(count)) return false;
  crcReg_ = Crc32Extend(crcReg_, data, count);
  report_.bytesWritten += count;
  return true;
}

bool PayloadRecovery::SkipZeros(std::uint64_t count) {
  report_.bytesWritten += count;
  const auto end = static_cast<std::int64_t>(report_.bytesWritten);
  return out_->SetLength(end) && out_->Seek(end);
}

std::optional<std::uint64_t> PayloadRecovery::ChainFrames(std::int64_t pos, std::int64_t end) {
  const FrameChain chain = WalkFrames(window_, pos, end);
  report_.bytesExamined += (chain.frames + 1) * kFrameLengthBytes;
  if (chain.stop != ChainEnd::kAtLimit) return std::nullopt;
  return chain.frames;
}

std::optional<std::uint64_t> PayloadRecovery::TotalBlocks(std::uint64_t atLeast) const {
  std::uint64_t total = blocksModulo_;
  if (total < atLeast) {
    if (atLeast < kBlockSize || estimated_) return std::nullopt;
    total += (atLeast - total + kBlockSize - 1) / kBlockSize * kBlockSize;
  }
  return total;
}

bool PayloadRecovery::Estimate(const Gap& gap) {
  const std::uint64_t meanFrame = frames_ > 0 ? frameBytes_ / frames_ : kMaxFrameLength / 2;
  const std::uint64_t lost =
      (static_cast<std::uint64_t>(gap.to - gap.from) + meanFrame / 2) / std::max<std::uint64_t>(meanFrame, 1);
  estimated_ = true;
  return Lose(lost, lost * kBlockSize, true, false);
}

bool PayloadRecovery::CloseTail(const WalkEnd& end) {
  if (sizeKnown_) {
    // The payload's end as the size tells it, after nothing lost and with
    // the stored CRC-32: the data is whole, the stored size is what is wrong.
    if (end.clean && report_.bytesLost == 0 && !estimated_ && crc() == storedCrc_) return true;
    const auto total = sizeContradicted_ ? std::nullopt : TotalBlocks(placed_);
    // The chain reached the payload's end as the size tells it, yet holds
    // another number of blocks: whole frames went missing or were repeated
    // somewhere along it, and nothing tells where. Every offset after that
    // place is an estimate.
    if (end.clean && !sizeContradicted_ && !estimated_ && (!total || *total > placed_)) {
      return total ? CloseShortChain(*total - placed_) : CloseLongChain();
    }
    if (total) {
      if (*total == placed_) return true;
      const std::uint64_t lost = *total - placed_;
      return Lose(lost, (lost - 1) * kBlockSize + lastBytes_, estimated_, false);
    }
    // A size that cannot be believed tells no end either.
    if (end.clean && lastWasShort_) return true;
    return Lose(0, 0, true, true);
  }
  // Without a size, a full last block may have had followers that are gone.
  if (!lastWasShort_ && report_.blocksFound > 0) return Lose(0, 0, true, true);
  return true;
}

bool PayloadRecovery::CloseShortChain(std::uint64_t lost) {
  // A full block at the file's end may as well be where the archive was cut:
  // the lost blocks stay after it, but as an estimate.
  if (!lastWasShort_) return Lose(lost, lost * kBlockSize, true, false);
  // The short last block is where the size puts it; the lost blocks go
  // right before it.
  if (!Rewind(report_.bytesWritten - lastBlockBytes_)) return false;
  return Lose(lost, lost * kBlockSize, true, false) && Emit(block_.data(), lastBlockBytes_);
}

bool PayloadRecovery::CloseLongChain() {
  report_.uncertain = true;
  // The last frame is the last block, and goes where the size puts it, over
  // the blocks the chain holds too many: unless a lost run lies there, or
  // the size has no block at all.
  if (blocksModulo_ == 0 || lastBlockAt_ < lostEnd_) return true;
  const std::uint64_t excess = placed_ - blocksModulo_;
  const std::uint64_t lostBlocks = placed_ - report_.blocksFound;
  if (!Rewind(lastBlockAt_)) return false;
  crcReg_ = crcAtLastBlock_;
  if (!Emit(block_.data(), lastBlockBytes_)) return false;
  // Of the blocks now in the file as many as the chain held too many are
  // repeats or stand where another belongs: none of them counts as found,
  // so the result never calls itself complete. The last block surely is.
  const std::uint64_t kept = blocksModulo_ - lostBlocks;
  report_.blocksFound = kept - std::min(excess, kept - 1);
  placed_ = blocksModulo_;
  return true;
}

bool PayloadRecovery::Rewind(std::uint64_t offset) {
  report_.bytesWritten = offset;
  const auto at = static_cast<std::int64_t>(offset);
  return out_->SetLength(at) && out_->Seek(at);
}

bool PayloadRecovery::Lose(std::uint64_t blocks, std::uint64_t bytes, bool uncertain, bool endUnknown) {
  if (blocks == 0 && !endUnknown) return true;
  LostRange range;
  range.offset = report_.bytesWritten;
  range.length = bytes;
  range.uncertain = uncertain;
  range.endUnknown = endUnknown;
  report_.uncertain = report_.uncertain || uncertain || endUnknown;
  report_.bytesLost += bytes;
  placed_ += blocks;
  sink_.Lost(range);
  if (!SkipZeros(bytes)) {
    stopped_ = true;
    return false;
  }
  lostEnd_ = report_.bytesWritten;
  return true;
}

}  // namespace jov
