// Recovery of a damaged archive. The payload's blocks are independent and all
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
#include "plugin/recover.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "blockstream/block_stream.h"
#include "checksum/crc32.h"
#include "codec/codec.h"
#include "codec/decompress_block.h"
#include "codec/mem_access.h"
#include "plugin/archive_format.h"
#include "plugin/archive_frames.h"
#include "plugin/archive_window.h"
#include "plugin/archive_reader.h"
#include "plugin/archive_state.h"
#include "plugin/failure_reason.h"
#include "plugin/header_text.h"
#include "plugin/result_codes.h"

namespace jov {

namespace {

// Every frame's length word is at most kMaxFrameLength, so its top byte is
// zero: the search rejects a position on that one byte before it builds the
// word.
static_assert(kMaxFrameLength < (1u << 24));

enum class Frame { kNone, kFull, kLast };

// A bad run [from, to): no frame holds at from, one holds at to.
struct Gap {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Where and how a walk stopped.
struct WalkEnd {
  bool atGap = false;        // at a gap that its own chain does not explain (gap)
  Gap gap;
  bool clean = false;        // at the end: the last frame ends the payload as the size says
  bool tailDamaged = false;  // at the end: bytes after the last frame are no frames
  std::uint64_t blocks = 0;  // blocks walked past: decoded ones and those of explained gaps
};

class Recovery {
 public:
  Recovery(platform::File& archive, std::int64_t length, RecoverySink& sink, RecoveryReport& report)
      : length_(length), window_(archive, length), sink_(sink), report_(report), block_(kBlockSize) {}

  void KnowSize(std::uint32_t size32, std::uint32_t crc32) {
    sizeKnown_ = true;
    storedCrc_ = crc32;
    // A multiple of 2^32 is also one of 65,536: its last block is full.
    lastBytes_ = size32 % kBlockSize == 0 ? kBlockSize : size32 % kBlockSize;
    blocksModulo_ = (std::uint64_t{size32} + kBlockSize - 1) / kBlockSize;
  }

  // Where the first frame holds: at statedStart, where the head says the
  // payload begins, when inSync (the header is sound) and one holds there;
  // otherwise the first one after the end of the magic. -1 when none does
  // (or the caller asked to stop).
  std::int64_t Locate(std::int64_t statedStart, bool inSync) {
    std::uint32_t outBytes = 0;
    std::int64_t frameEnd = 0;
    if (inSync && Attempt(statedStart, outBytes, frameEnd) != Frame::kNone) return statedStart;
    std::int64_t first = sizeof kMagic;
    Frame frame = Frame::kNone;
    return Search(first, frame, outBytes, frameEnd) ? first : -1;
  }

  // Recovers the payload, whose first frame holds at first, into out.
  // statedStart is where the head says the payload begins (-1: it cannot
  // say): a first frame before it means the head's length was wrong, not
  // that anything was lost. False when writing failed or the caller asked to
  // stop.
  bool Run(platform::File& out, std::int64_t first, std::int64_t statedStart) {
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

  std::uint32_t crc() const { return ~crcReg_; }
  bool readFailed() const { return window_.failed(); }
  bool cancelled() const { return cancelled_; }
  std::uint64_t placed() const { return placed_; }
  // Whether some gap's block count, possibly zero, was estimated.
  bool estimated() const { return estimated_; }

 private:
  // Walks from pos to the end, writing. pending is an unexplained gap that
  // ends at pos and has not been counted yet; forceEstimate: no size can
  // count it (the head could not say where the payload begins).
  bool Drive(std::int64_t pos, std::optional<Gap> pending, bool forceEstimate) {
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

  // Walks the frames from pos while they hold, explaining each gap its own
  // chain of length words explains, until the end, an unexplained gap, or
  // stopAt (the start of a gap a counting walk already found). Writes the
  // blocks and the explained gaps' zeros when write is set; only counts them
  // otherwise.
  WalkEnd Walk(std::int64_t pos, bool write, std::int64_t stopAt) {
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

  WalkEnd Stop(WalkEnd end) {
    stopped_ = true;
    return end;
  }

  // Moves pos forward to the next position where a frame holds, its block
  // decoded into block_; false at the end of the file, or when the caller
  // asked to stop (stopped_ is then set).
  bool Search(std::int64_t& pos, Frame& frame, std::uint32_t& outBytes, std::int64_t& frameEnd) {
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

  // One frame at pos: its block decoded into block_.
  Frame Attempt(std::int64_t pos, std::uint32_t& outBytes, std::int64_t& frameEnd) {
    const std::uint8_t* word = Look(pos, kFrameLengthBytes);
    if (word == nullptr) return Frame::kNone;
    const std::uint32_t n = mem::ReadLe<kFrameLengthBytes>(word);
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

  const std::uint8_t* Look(std::int64_t pos, std::uint32_t count) {
    report_.bytesExamined += count;
    return window_.At(pos, count);
  }

  // False when the caller asked to stop. Walks go back over what a counting
  // walk saw; the caller hears only the furthest point reached.
  bool Report(std::int64_t pos) {
    reached_ = std::max(reached_, pos);
    cancelled_ = !sink_.Progress(static_cast<std::uint64_t>(reached_), static_cast<std::uint64_t>(length_));
    stopped_ = stopped_ || cancelled_;
    return !cancelled_;
  }

  bool Emit(const std::uint8_t* data, std::uint32_t count) {
    if (out_->Write(data, count) != static_cast<std::int64_t>(count)) return false;
    crcReg_ = Crc32Extend(crcReg_, data, count);
    report_.bytesWritten += count;
    return true;
  }

  // Lost bytes are not written but left as a hole that the file system
  // fills with zeros: a header whose size claims gigabytes more than the
  // damaged archive holds then costs no time and, where holes are sparse, no
  // disk. Their CRC is not needed: a result with a hole never counts as a match.
  bool SkipZeros(std::uint64_t count) {
    report_.bytesWritten += count;
    const auto end = static_cast<std::int64_t>(report_.bytesWritten);
    return out_->SetLength(end) && out_->Seek(end);
  }

  // The number of frames whose length words chain from pos to exactly end, or
  // nullopt when a word is impossible or the chain passes end. Only length
  // words are read, one per frame, all inside [pos, end).
  std::optional<std::uint64_t> ChainFrames(std::int64_t pos, std::int64_t end) {
    const FrameChain chain = WalkFrames(window_, pos, end);
    report_.bytesExamined += (chain.frames + 1) * kFrameLengthBytes;
    if (chain.stop != ChainEnd::kAtLimit) return std::nullopt;
    return chain.frames;
  }


  // The smallest block count that the stored size allows and that is at least
  // atLeast (the size keeps only its low 32 bits: counts repeat every 65,536).
  // A count the size reaches only by a wrap is believed only where 65,536
  // blocks were seen: otherwise it is likelier that the size is damaged, or
  // an estimate before was too high, than that 4 GiB went missing (nullopt).
  std::optional<std::uint64_t> TotalBlocks(std::uint64_t atLeast) const {
    std::uint64_t total = blocksModulo_;
    if (total < atLeast) {
      if (atLeast < kBlockSize || estimated_) return std::nullopt;
      total += (atLeast - total + kBlockSize - 1) / kBlockSize * kBlockSize;
    }
    return total;
  }

  // The gap's block count from its length and the mean frame length of the
  // frames seen so far, those after it included.
  bool Estimate(const Gap& gap) {
    const std::uint64_t meanFrame = frames_ > 0 ? frameBytes_ / frames_ : kMaxFrameLength / 2;
    const std::uint64_t lost =
        (static_cast<std::uint64_t>(gap.to - gap.from) + meanFrame / 2) / std::max<std::uint64_t>(meanFrame, 1);
    estimated_ = true;
    return Lose(lost, lost * kBlockSize, true, false);
  }

  // After the last frame: whatever the stored size says is still missing.
  bool CloseTail(const WalkEnd& end) {
    if (sizeKnown_) {
      // A short last block that ends the payload, after nothing lost and with
      // the stored CRC-32: the data is whole, the stored size is what is wrong.
      if (end.clean && lastWasShort_ && report_.bytesLost == 0 && !estimated_ && crc() == storedCrc_) return true;
      const auto total = sizeContradicted_ ? std::nullopt : TotalBlocks(placed_);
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

  bool Lose(std::uint64_t blocks, std::uint64_t bytes, bool uncertain, bool endUnknown) {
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
    return true;
  }

  std::int64_t length_;
  ArchiveWindow window_;
  RecoverySink& sink_;
  RecoveryReport& report_;
  std::vector<std::uint8_t> block_;
  platform::File* out_ = nullptr;
  bool sizeKnown_ = false;
  bool sizeContradicted_ = false;  // a last block of another length than the size's ended the archive
  std::uint32_t storedCrc_ = 0;
  std::uint32_t lastBytes_ = kBlockSize;
  std::uint64_t blocksModulo_ = 0;
  std::uint64_t placed_ = 0;  // blocks written or counted as lost, in order
  // The frames seen once (not again on a writing walk), for the estimate.
  std::uint64_t frames_ = 0;
  std::uint64_t frameBytes_ = 0;
  bool rewalk_ = false;
  bool lastWasShort_ = false;
  bool estimated_ = false;
  bool stopped_ = false;  // writing failed or the caller asked to stop
  std::uint32_t crcReg_ = 0xFFFFFFFFu;
  static constexpr std::uint32_t kProgressStride = 1u << 20;
  std::uint32_t searched_ = 0;
  std::int64_t reached_ = 0;
  bool cancelled_ = false;
};

// What the recovered file's name gets for its n-th try: ".recovered", then
// ".N.recovered".
platform::WString RecoveredSuffix(int n) {
  platform::WString suffix;
  if (n != 0) suffix.append(u".").append(platform::Widen(std::to_string(n)));
  return suffix.append(u".recovered");
}

// The room the entry's name leaves for the longest suffix TakeFreeName can
// give, so that whichever it takes, the file system accepts the name.
const std::size_t kRecoveredSuffixRoom = RecoveredSuffix(std::numeric_limits<int>::max()).size();

// Moves the finished file at pendingPath to name + ".recovered", or the first
// name + ".N.recovered" that is free at the moment of the move. Each try is
// one rename that refuses to replace: a name is never looked at first and
// taken after, so a file or link made at it meanwhile stays as it is, and a
// link that leads nowhere counts as taken too. The path taken, or nothing
// when a rename fails for another reason than a taken name (the file then
// is still at pendingPath).
std::optional<platform::WString> TakeFreeName(const platform::WString& pendingPath, const platform::WString& directory,
                                              const platform::WString& name) {
  for (int n = 0;; ++n) {
    platform::WString path = directory + name + RecoveredSuffix(n);
    switch (platform::RenameNoReplace(pendingPath, path)) {
      case platform::RenameResult::kDone: return path;
      case platform::RenameResult::kTaken: break;
      case platform::RenameResult::kFailed: return std::nullopt;
    }
    if (n == std::numeric_limits<int>::max()) return std::nullopt;
  }
}

}  // namespace

int RecoverArchive(const platform::WString& archivePath, const platform::WString& targetDirectory,
                   RecoverySink& sink, RecoveryReport& report) {
  report = RecoveryReport{};
  platform::File archive = platform::File::Open(archivePath, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!archive.IsOpen()) return Failed(E_EOPEN, archive.Error());
  const std::int64_t length = archive.Length();
  if (length < 0) return Failed(E_EREAD, archive.Error());

  char head[kHeadBytes] = {};
  const std::uint32_t headBytes = ReadUpTo(archive, head, kHeadBytes);
  const bool magic = headBytes >= sizeof kMagic && std::memcmp(head, kMagic, sizeof kMagic) == 0;
  const std::int16_t headerlen = static_cast<std::int16_t>(static_cast<std::uint8_t>(head[8]) |
                                                           (static_cast<std::uint8_t>(head[9]) << 8));
  std::int64_t payloadStart = std::int64_t{kHeadBytes} + headerlen;
  const bool lengthPlausible = headBytes == kHeadBytes && headerlen >= 0 && payloadStart <= length;
  ArchiveState state;
  state.curfn = archivePath;
  auto readHeaderText = [&](std::int64_t textBytes) {
    state = ArchiveState{};
    state.curfn = archivePath;
    state.recdata.assign(static_cast<std::size_t>(textBytes) + 1, ' ');
    if (!archive.Seek(kHeadBytes)) return false;
    ReadUpTo(archive, state.recdata.data(), static_cast<std::uint32_t>(textBytes));
    // No item of a sound text holds a zero byte (names are C strings); a text
    // that does was damaged, the commonest way (zeros), and a number in it
    // may have been cut short where it still parses.
    if (std::find(state.recdata.begin(), state.recdata.begin() + textBytes, '\0') != state.recdata.begin() + textBytes) {
      return false;
    }
    ParseHeaderText(state);
    return state.checkable;
  };
  bool headerSound = magic && lengthPlausible && readHeaderText(headerlen);

  Recovery recovery(archive, length, sink, report);
  if (headerSound) recovery.KnowSize(static_cast<std::uint32_t>(state.size), static_cast<std::uint32_t>(state.crc32));
  const std::int64_t first = recovery.Locate(payloadStart, headerSound);
  if (recovery.cancelled()) return E_EABORTED;
  // A damaged head whose header text is whole: the text is all that lies
  // between the head and the first frame, and tells name, size and CRC-32.
  // Two faults would be needed for a sound text to sit right before a frame
  // and yet not be the archive's own.
  if (!headerSound && first > std::int64_t{kHeadBytes} && first - kHeadBytes <= std::int64_t{kMaxHeaderText} &&
      readHeaderText(first - kHeadBytes)) {
    headerSound = true;
    payloadStart = first;
    recovery.KnowSize(static_cast<std::uint32_t>(state.size), static_cast<std::uint32_t>(state.crc32));
  }
  report.headerDamaged = !headerSound;
  // Only what follows the header text's end, when the head still tells it,
  // can be lost payload. A damaged head that puts the payload after the
  // first frame tells nothing (bytes deleted before it, say): all past the
  // head may have been payload.
  const bool startTold = headerSound || (lengthPlausible && first >= payloadStart);
  const std::int64_t statedStart = startTold ? payloadStart : -1;

  const platform::WString fallback = platform::WithoutExtension(platform::FileNamePart(archivePath));
  const platform::WString name = platform::EntryFileName(headerSound ? EntryName(state) : u"", fallback,
                                                           platform::kWindowsNameRules, kRecoveredSuffixRoom);
  platform::WString directory = targetDirectory;
  if (directory.empty() || directory.back() != platform::kPathSeparator) directory += platform::kPathSeparator;

  platform::WString pendingPath;
  platform::File out = platform::File::CreateUnique(directory, name + u".", u".tmp", pendingPath);
  if (!out.IsOpen()) return Failed(E_ECREATE, out.Error());
  auto discard = [&](int code) {
    out.Close();
    platform::RemoveFile(pendingPath);
    return code;
  };

  const bool written = first < 0 || recovery.Run(out, first, statedStart);
  if (recovery.cancelled()) return discard(E_EABORTED);
  if (recovery.readFailed() && report.blocksFound == 0) return discard(Failed(E_EREAD, archive.Error()));
  if (!written) return discard(Failed(E_EWRITE, out.Error()));
  // A sound archive of an empty file has no frame at all: its empty file,
  // whose CRC-32 is zero, is all there is to recover.
  const bool empty = headerSound && state.size == 0 && state.crc32 == 0 && report.blocksFound == 0 &&
                     recovery.placed() == 0;
  if (report.blocksFound == 0 && !empty) return discard(magic ? E_BAD_ARCHIVE : E_UNKNOWN_FORMAT);
  report.blocksTotal = recovery.placed();
  bool matches = false;
  if (headerSound) {
    // The CRC-32 judges the whole, not the stored size: a short last block
    // that ends the archive is kept whatever the size says.
    matches = report.bytesLost == 0 && recovery.crc() == static_cast<std::uint32_t>(state.crc32);
    report.crc = matches ? CrcVerdict::kMatches : CrcVerdict::kDiffers;
  }
  // An estimate of no blocks leaves no lost run behind, yet the offsets after
  // it are only as sure as the estimate, unless the CRC-32 confirms them.
  report.uncertain = report.uncertain || (recovery.estimated() && !matches);
  // The file is the caller's, like an extracted one: only the permission
  // bits of the archive travel, never its owner or group.
  if (const auto access = archive.Access()) out.SetPermissions(access->mode);
  if (headerSound) out.SetLastWriteDosTime(state.date);
  // On disk before it is reported: the damaged archive may be thrown away
  // on the strength of the report.
  if (!out.Sync()) return discard(Failed(E_EWRITE, out.Error()));
  out.Close();
  const std::optional<platform::WString> target = TakeFreeName(pendingPath, directory, name);
  if (!target) return discard(Failed(E_ECREATE, platform::LastError()));
  report.target = *target;
  return platform::SyncFolderOf(*target) ? E_SUCCESS : Failed(E_EWRITE, platform::LastError());
}

}  // namespace jov
