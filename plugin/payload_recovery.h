// Finding what still decodes in a damaged archive's payload: the walk along
// the frames, the search past a damaged run, and the count of the blocks that
// run stood for. RecoverArchive (recover.h) gives it the archive and the file
// to write; the algorithm is described at the top of payload_recovery.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "plugin/archive_format.h"
#include "plugin/archive_window.h"
#include "plugin/recover.h"

namespace jov {

class PayloadRecovery {
 public:
  // Reads the archive, open in archive and length bytes long, through one
  // read window; tells sink of every lost run and fills report's counts.
  PayloadRecovery(platform::File& archive, std::int64_t length, RecoverySink& sink, RecoveryReport& report)
      : length_(length), window_(archive, length), sink_(sink), report_(report), block_(kBlockSize) {}

  // The stored size's low 32 bits and CRC-32, from a sound header text: what
  // tells how many blocks the payload holds and how long the last one is.
  void KnowSize(std::uint32_t size32, std::uint32_t crc32);

  // Where the first frame holds: at statedStart, where the head says the
  // payload begins, when inSync (the header is sound) and one holds there;
  // otherwise the first one after the end of the magic. -1 when none does
  // (or the caller asked to stop).
  std::int64_t Locate(std::int64_t statedStart, bool inSync);

  // Recovers the payload, whose first frame holds at first, into out.
  // statedStart is where the head says the payload begins (-1: it cannot
  // say): a first frame before it means the head's length was wrong, not
  // that anything was lost. False when writing failed or the caller asked to
  // stop.
  bool Run(platform::File& out, std::int64_t first, std::int64_t statedStart);

  std::uint32_t crc() const { return ~crcReg_; }
  bool readFailed() const { return window_.failed(); }
  bool cancelled() const { return cancelled_; }
  std::uint64_t placed() const { return placed_; }
  // Whether some gap's block count, possibly zero, was estimated.
  bool estimated() const { return estimated_; }

 private:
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


  // Walks from pos to the end, writing. pending is an unexplained gap that
  // ends at pos and has not been counted yet; forceEstimate: no size can
  // count it (the head could not say where the payload begins).
  bool Drive(std::int64_t pos, std::optional<Gap> pending, bool forceEstimate);

  // Walks the frames from pos while they hold, explaining each gap its own
  // chain of length words explains, until the end, an unexplained gap, or
  // stopAt (the start of a gap a counting walk already found). Writes the
  // blocks and the explained gaps' zeros when write is set; only counts them
  // otherwise.
  WalkEnd Walk(std::int64_t pos, bool write, std::int64_t stopAt);

  WalkEnd Stop(WalkEnd end);

  // Moves pos forward to the next position where a frame holds, its block
  // decoded into block_; false at the end of the file, or when the caller
  // asked to stop (stopped_ is then set).
  bool Search(std::int64_t& pos, Frame& frame, std::uint32_t& outBytes, std::int64_t& frameEnd);

  // One frame at pos: its block decoded into block_.
  Frame Attempt(std::int64_t pos, std::uint32_t& outBytes, std::int64_t& frameEnd);

  const std::uint8_t* Look(std::int64_t pos, std::uint32_t count);

  // False when the caller asked to stop. Walks go back over what a counting
  // walk saw; the caller hears only the furthest point reached.
  bool Report(std::int64_t pos);

  bool Emit(const std::uint8_t* data, std::uint32_t count);

  // Lost bytes are not written but left as a hole that the file system
  // fills with zeros: a header whose size claims gigabytes more than the
  // damaged archive holds then costs no time and, where holes are sparse, no
  // disk. Their CRC is not needed: a result with a hole never counts as a match.
  bool SkipZeros(std::uint64_t count);

  // The number of frames whose length words chain from pos to exactly end, or
  // nullopt when a word is impossible or the chain passes end. Only length
  // words are read, one per frame, all inside [pos, end).
  std::optional<std::uint64_t> ChainFrames(std::int64_t pos, std::int64_t end);

  // The smallest block count that the stored size allows and that is at least
  // atLeast (the size keeps only its low 32 bits: counts repeat every 65,536).
  // A count the size reaches only by a wrap is believed only where 65,536
  // blocks were seen: otherwise it is likelier that the size is damaged, or
  // an estimate before was too high, than that 4 GiB went missing (nullopt).
  std::optional<std::uint64_t> TotalBlocks(std::uint64_t atLeast) const;

  // The gap's block count from its length and the mean frame length of the
  // frames seen so far, those after it included.
  bool Estimate(const Gap& gap);

  // After the last frame: whatever the stored size says is still missing.
  bool CloseTail(const WalkEnd& end);

  // After a chain that reached the payload's end as the size tells it,
  // holding lost blocks fewer than the size counts: they are lost, as an
  // estimate, and the short last block moves to where the size puts it.
  bool CloseShortChain(std::uint64_t lost);
  // After such a chain holding more blocks than the size counts: the result
  // is uncertain, and the last block moves back to where the size puts it.
  bool CloseLongChain();

  // Cuts the recovered file back to offset, to write there next.
  bool Rewind(std::uint64_t offset);

  bool Lose(std::uint64_t blocks, std::uint64_t bytes, bool uncertain, bool endUnknown);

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
  // Where the size puts the last block, and the CRC-32 register of all
  // written before it: a chain of too many blocks moves the last one there.
  std::uint64_t lastBlockAt_ = UINT64_MAX;
  std::uint32_t crcAtLastBlock_ = 0;
  std::uint32_t lastBlockBytes_ = 0;  // the length of the block written last
  std::uint64_t lostEnd_ = 0;         // where the last lost run ends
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

}  // namespace jov
