// Recovery of a damaged archive. The payload's blocks are independent and all
// but the last decode to exactly 65,536 bytes, so a frame that decodes to that
// length is almost surely a real frame read from its real start: a random run
// of bytes whose first four give a length within the block bound, and whose
// following bytes then decode without a single bounds failure to exactly that
// many bytes, is too unlikely to matter. The reader walks the frames while
// they hold; where one fails it moves on one byte at a time until a frame
// holds again, and counts how many blocks the bad run stood for:
//
// - when the run itself is a clean chain of length words, one block per frame
//   (a flipped bit inside a block);
// - else, when the stored size is known and the frames after the run chain
//   cleanly to the end of the file, whatever the size leaves over (a zeroed
//   run across frames, garbage inserted between frames: zero blocks);
// - else an estimate from the run's length and the mean frame length so far,
//   which the report calls uncertain.
//
// Every lost block stands in the recovered file as zeros of its length (a
// hole, not written), so every recovered byte sits at its original offset.
#include "plugin/recover.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "blockstream/block_stream.h"
#include "codec/decompress_block.h"
#include "plugin/archive_format.h"
#include "plugin/archive_reader.h"
#include "plugin/archive_state.h"
#include "plugin/crc32.h"
#include "plugin/header_text.h"
#include "plugin/result_codes.h"

namespace jov {

namespace {

constexpr std::uint32_t kFrameBound = OutputBound(kBlockSize);
// Large against one frame, so that the search, which only moves forward,
// refills it rarely: each refill starts at the position asked for and keeps
// at least kWindowBytes - kFrameBound - kFrameLengthBytes bytes of progress.
constexpr std::uint32_t kWindowBytes = 1u << 20;
static_assert(kWindowBytes > 4 * (kFrameBound + kFrameLengthBytes));

std::uint32_t LoadLe32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// A forward-moving view of the archive: bytes [pos, pos + count) for pos that
// never goes back by more than what is still in the window.
class ReadWindow {
 public:
  ReadWindow(platform::File& file, std::int64_t length) : file_(file), length_(length), buffer_(kWindowBytes) {}

  // The bytes, or null when they pass the end of the file or cannot be read.
  const std::uint8_t* At(std::int64_t pos, std::uint32_t count) {
    if (pos < 0 || count > kWindowBytes || pos > length_ - count) return nullptr;
    if (pos >= base_ && pos + count <= base_ + static_cast<std::int64_t>(have_)) {
      return buffer_.data() + (pos - base_);
    }
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(kWindowBytes, length_ - pos));
    have_ = 0;
    base_ = pos;
    if (!file_.Seek(pos)) {
      failed_ = true;
      return nullptr;
    }
    while (have_ < want) {
      const std::int64_t got = file_.Read(buffer_.data() + have_, want - have_);
      if (got <= 0) {
        failed_ = true;
        break;
      }
      have_ += static_cast<std::uint32_t>(got);
    }
    return count <= have_ ? buffer_.data() : nullptr;
  }

  bool failed() const { return failed_; }

 private:
  platform::File& file_;
  std::int64_t length_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t base_ = 0;
  std::uint32_t have_ = 0;
  bool failed_ = false;
};

enum class Frame { kNone, kFull, kLast };

class Recovery {
 public:
  Recovery(platform::File& archive, std::int64_t length, RecoverySink& sink, RecoveryReport& report)
      : archive_(archive), length_(length), window_(archive, length), sink_(sink), report_(report),
        block_(kBlockSize) {}

  void KnowSize(std::uint32_t size32) {
    sizeKnown_ = true;
    // A multiple of 2^32 is also one of 65,536: its last block is full.
    lastBytes_ = size32 % kBlockSize == 0 ? kBlockSize : size32 % kBlockSize;
    blocksModulo_ = (std::uint64_t{size32} + kBlockSize - 1) / kBlockSize;
    if (size32 == 0) blocksModulo_ = 0;
  }

  // Walks the payload from start. In sync the first frame is expected right
  // there; otherwise the search begins there and the bytes before the first
  // frame found count as lost only from lostFrom on (-1: never).
  bool Run(platform::File& out, std::int64_t start, bool inSync, std::int64_t lostFrom) {
    out_ = &out;
    std::int64_t pos = start;
    std::int64_t gapStart = -1;
    bool first = true;
    bool ended = false;
    while (pos < length_ && !ended) {
      if (pos >= nextProgress_ && !Report(pos)) return false;
      std::uint32_t outBytes = 0;
      std::int64_t frameEnd = 0;
      const Frame frame = Attempt(pos, outBytes, frameEnd);
      if (frame == Frame::kNone) {
        if (gapStart < 0) gapStart = pos;
        ++pos;
        continue;
      }
      if (first && !inSync) {
        if (lostFrom >= 0 && pos > lostFrom && !CloseGap(lostFrom, pos)) return false;
      } else if (gapStart >= 0 && !CloseGap(gapStart, pos)) {
        return false;
      }
      first = false;
      gapStart = -1;
      if (!Emit(block_.data(), outBytes)) return false;
      ++report_.blocksFound;
      ++placed_;
      frameBytes_ += static_cast<std::uint64_t>(frameEnd - pos);
      lastWasShort_ = outBytes < kBlockSize;
      pos = frameEnd;
      ended = frame == Frame::kLast && lastWasShort_;
      if (!Report(pos)) return false;
    }
    if (report_.blocksFound == 0) return true;
    tailDamaged_ = gapStart >= 0;
    return CloseTail();
  }

  std::uint32_t crc() const { return ~crcReg_; }
  bool readFailed() const { return window_.failed(); }
  bool cancelled() const { return cancelled_; }
  std::uint64_t placed() const { return placed_; }

 private:
  // One frame at pos: its block decoded into block_.
  Frame Attempt(std::int64_t pos, std::uint32_t& outBytes, std::int64_t& frameEnd) {
    const std::uint8_t* word = window_.At(pos, kFrameLengthBytes);
    if (word == nullptr) return Frame::kNone;
    const std::uint32_t n = LoadLe32(word);
    if (n == 0 || n > kFrameBound || pos + kFrameLengthBytes + n > length_) return Frame::kNone;
    const std::uint8_t* frame = window_.At(pos, kFrameLengthBytes + n);
    if (frame == nullptr) return Frame::kNone;
    outBytes = kBlockSize;
    if (DecompressBlock8(frame + kFrameLengthBytes, n, block_.data(), outBytes) != CODEC_OK) return Frame::kNone;
    frameEnd = pos + kFrameLengthBytes + n;
    if (outBytes == kBlockSize) return Frame::kFull;
    // A short block is the last one: it ends the file, or it has exactly the
    // length the stored size leaves for the last block (bytes behind it are
    // then not ours).
    if (outBytes == 0) return Frame::kNone;
    if (sizeKnown_ ? outBytes == lastBytes_ : frameEnd == length_) return Frame::kLast;
    return Frame::kNone;
  }

  // False when the caller asked to stop.
  bool Report(std::int64_t pos) {
    nextProgress_ = pos + kProgressStride;
    cancelled_ = !sink_.Progress(static_cast<std::uint64_t>(pos), static_cast<std::uint64_t>(length_));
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

  std::optional<std::uint32_t> WordAt(std::int64_t pos) {
    std::array<std::uint8_t, kFrameLengthBytes> word{};
    if (pos < 0 || pos > length_ - kFrameLengthBytes || !archive_.Seek(pos) ||
        archive_.Read(word.data(), kFrameLengthBytes) != kFrameLengthBytes) {
      return std::nullopt;
    }
    return LoadLe32(word.data());
  }

  // The number of frames whose length words chain from pos to exactly end, or
  // nullopt when a word is impossible or the chain passes end. Only length
  // words are read, one per frame.
  std::optional<std::uint64_t> ChainFrames(std::int64_t pos, std::int64_t end) {
    std::uint64_t frames = 0;
    while (pos < end) {
      const std::optional<std::uint32_t> n = WordAt(pos);
      if (!n || *n == 0 || *n > kFrameBound) return std::nullopt;
      pos += kFrameLengthBytes + std::int64_t{*n};
      ++frames;
    }
    if (pos != end) return std::nullopt;
    return frames;
  }

  // The smallest block count that the stored size allows and that is at least
  // atLeast (the size keeps only its low 32 bits: counts repeat every 65,536).
  std::uint64_t TotalBlocks(std::uint64_t atLeast) const {
    std::uint64_t total = blocksModulo_;
    if (total < atLeast) total += (atLeast - total + kBlockSize - 1) / kBlockSize * kBlockSize;
    return total;
  }

  // The bad run [from, to) before the frame found at to: writes its lost
  // blocks as zeros and reports them.
  bool CloseGap(std::int64_t from, std::int64_t to) {
    std::uint64_t lost = 0;
    bool certain = true;
    if (const auto chained = ChainFrames(from, to)) {
      lost = *chained;
    } else if (const auto after = sizeKnown_ ? ChainFrames(to, length_) : std::nullopt) {
      lost = TotalBlocks(placed_ + *after) - placed_ - *after;
    } else {
      const std::uint64_t meanFrame = report_.blocksFound > 0 ? frameBytes_ / report_.blocksFound : kFrameBound / 2;
      lost = (static_cast<std::uint64_t>(to - from) + meanFrame / 2) / std::max<std::uint64_t>(meanFrame, 1);
      certain = false;
    }
    return Lose(lost, std::uint64_t{lost} * kBlockSize, !certain, false);
  }

  // After the last frame: whatever the stored size says is still missing.
  bool CloseTail() {
    if (sizeKnown_) {
      const std::uint64_t total = TotalBlocks(placed_);
      if (total == placed_) return true;
      const std::uint64_t lost = total - placed_;
      return Lose(lost, (lost - 1) * kBlockSize + lastBytes_, false, false);
    }
    // Without a size, a full last block may have had followers that are gone.
    if (!lastWasShort_ && tailDamaged_) return Lose(0, 0, true, true);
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
    return SkipZeros(bytes);
  }

  platform::File& archive_;
  std::int64_t length_;
  ReadWindow window_;
  RecoverySink& sink_;
  RecoveryReport& report_;
  std::vector<std::uint8_t> block_;
  platform::File* out_ = nullptr;
  bool sizeKnown_ = false;
  std::uint32_t lastBytes_ = kBlockSize;
  std::uint64_t blocksModulo_ = 0;
  std::uint64_t placed_ = 0;
  std::uint64_t frameBytes_ = 0;
  bool lastWasShort_ = false;
  bool tailDamaged_ = false;  // bytes after the last frame found are no frames
  std::uint32_t crcReg_ = 0xFFFFFFFFu;
  static constexpr std::int64_t kProgressStride = std::int64_t{1} << 20;
  std::int64_t nextProgress_ = 0;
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
  if (!archive.IsOpen()) return E_EOPEN;
  const std::int64_t length = archive.Length();
  if (length < 0) return E_EREAD;

  char head[kHeadBytes] = {};
  const std::uint32_t headBytes = ReadUpTo(archive, head, kHeadBytes);
  const bool magic = headBytes >= sizeof kMagic && std::memcmp(head, kMagic, sizeof kMagic) == 0;
  const std::int16_t headerlen = static_cast<std::int16_t>(static_cast<std::uint8_t>(head[8]) |
                                                           (static_cast<std::uint8_t>(head[9]) << 8));
  const std::int64_t payloadStart = std::int64_t{kHeadBytes} + headerlen;
  const bool lengthPlausible = headBytes == kHeadBytes && headerlen >= 0 && payloadStart <= length;
  ArchiveState state;
  state.curfn = archivePath;
  if (magic && lengthPlausible) {
    state.recdata.assign(static_cast<std::size_t>(headerlen) + 1, ' ');
    ReadUpTo(archive, state.recdata.data(), static_cast<std::uint32_t>(headerlen));
    ParseHeaderText(state);
  }
  const bool headerSound = magic && lengthPlausible && state.checkable;
  report.headerDamaged = !headerSound;

  const platform::WString fallback = platform::WithoutExtension(platform::FileNamePart(archivePath));
  const platform::WString name = platform::EntryFileName(headerSound ? EntryName(state) : u"", fallback,
                                                           platform::kWindowsNameRules, kRecoveredSuffixRoom);
  platform::WString directory = targetDirectory;
  if (directory.empty() || directory.back() != platform::kPathSeparator) directory += platform::kPathSeparator;

  platform::WString pendingPath;
  platform::File out = platform::File::CreateUnique(directory, name + u".", u".tmp", pendingPath);
  if (!out.IsOpen()) return E_ECREATE;
  auto discard = [&](int code) {
    out.Close();
    platform::RemoveFile(pendingPath);
    return code;
  };

  Recovery recovery(archive, length, sink, report);
  if (headerSound) recovery.KnowSize(static_cast<std::uint32_t>(state.size));
  // A damaged head or header text: the payload is searched for from the end
  // of the magic, and only what follows the text's end, when the head still
  // tells it, can be lost payload.
  const std::int64_t start = headerSound ? payloadStart : std::int64_t{sizeof kMagic};
  const bool written = recovery.Run(out, start, headerSound, lengthPlausible ? payloadStart : -1);
  if (recovery.cancelled()) return discard(E_EABORTED);
  if (recovery.readFailed() && report.blocksFound == 0) return discard(E_EREAD);
  if (!written) return discard(E_EWRITE);
  if (report.blocksFound == 0) return discard(magic ? E_BAD_ARCHIVE : E_UNKNOWN_FORMAT);
  report.blocksTotal = recovery.placed();
  if (headerSound) {
    const bool same = report.bytesLost == 0 && recovery.crc() == state.crc32 &&
                      static_cast<std::uint32_t>(report.bytesWritten) == static_cast<std::uint32_t>(state.size);
    report.crc = same ? CrcVerdict::kMatches : CrcVerdict::kDiffers;
  }
  // The file is the caller's, like an extracted one: only the permission
  // bits of the archive travel, never its owner or group.
  if (const auto access = archive.Access()) out.SetPermissions(access->mode);
  if (headerSound) out.SetLastWriteDosTime(state.date);
  // On disk before it is reported: the damaged archive may be thrown away
  // on the strength of the report.
  if (!out.Sync()) return discard(E_EWRITE);
  out.Close();
  const std::optional<platform::WString> target = TakeFreeName(pendingPath, directory, name);
  if (!target) return discard(E_ECREATE);
  report.target = *target;
  return platform::SyncFolderOf(*target) ? E_SUCCESS : E_EWRITE;
}

}  // namespace jov
