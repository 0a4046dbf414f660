// Reading an archive through one large buffer: a forward-moving view of the
// file, and a ByteStream over it for the block stream decoder. Frames can be
// a few bytes each, so whatever walks or decodes them reads here, never one
// small file read per frame; frames of many kilobytes go straight from the
// file to where they are decoded, never through the buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "blockstream/block_stream.h"
#include "platform/platform.h"
#include "plugin/archive_format.h"

namespace jov {

// Bytes the window holds. Large against one frame, so that a walk that only
// moves forward refills it rarely: each refill starts at the position asked
// for, so it keeps at least kArchiveWindowBytes - kMaxFrameLength -
// kFrameLengthBytes bytes of progress, and a file is read in about
// length / kArchiveWindowBytes reads.
inline constexpr std::uint32_t kArchiveWindowBytes = std::uint32_t{1} << 20;
static_assert(kArchiveWindowBytes > 4 * (kMaxFrameLength + kFrameLengthBytes));

// How much a reader of small pieces asks the window to fill: kFirstFillBytes
// at first, twice as much at each refill up to kArchiveWindowBytes, and back
// to the start when the reader jumps ahead (Restart). A payload that opens
// with a few small frames and goes on with large ones is thus never read
// whole into the buffer, while one of tiny frames reaches whole windows after
// eight refills.
class FillRamp {
 public:
  static constexpr std::uint32_t kFirstFillBytes = 4096;

  std::uint32_t Next() {
    const std::uint32_t fill = next_;
    next_ = next_ < kArchiveWindowBytes / 2 ? 2 * next_ : kArchiveWindowBytes;
    return fill;
  }
  void Restart() { next_ = kFirstFillBytes; }

 private:
  std::uint32_t next_ = kFirstFillBytes;
};

// A forward-moving view of an archive: bytes [pos, pos + count) for any pos,
// cheap while pos moves forward or back by no more than what the buffer still
// holds. The buffer is allocated once, when the window is made (std::bad_alloc
// passes through), and its memory is touched only as far as reads fill it: a
// walk or a stream that reads little through it costs little memory. Every
// read names its position (File::ReadAt), so others may move the file's
// position between calls.
class ArchiveWindow {
 public:
  // length: how long the file is; nothing at or past it is ever read.
  ArchiveWindow(platform::File& file, std::int64_t length);

  // The bytes, valid until the next call; or null when they pass the end of
  // the file, when count exceeds kArchiveWindowBytes, or when they cannot be
  // read (failed() then says so). When the bytes are not all in the buffer it
  // is refilled from pos with fill bytes (at least count, at most
  // kArchiveWindowBytes, never past the length): a reader that expects to
  // jump far ahead next asks for little.
  const std::uint8_t* At(std::int64_t pos, std::uint32_t count, std::uint32_t fill = kArchiveWindowBytes);

  // How many bytes from pos on the buffer holds (0 when pos is outside it).
  std::uint32_t HeldFrom(std::int64_t pos) const;

  // Reads the count bytes at pos (count at most the length left from pos)
  // straight into `into`, and in the same file call refills the buffer with
  // up to `ahead` bytes (at most kArchiveWindowBytes) behind them. Returns the
  // bytes put in `into`: fewer when the file turned out shorter (length() is
  // then lowered) or, with failed() set, 0 when the read failed.
  std::uint32_t ReadThrough(std::int64_t pos, std::uint8_t* into, std::uint32_t count, std::uint32_t ahead);

  // True once a read failed; a file that turns out shorter than its length is
  // no failure: its end is then where the reads stopped.
  bool failed() const { return failed_; }

  // The file's length, lowered to where the data ended when a read met the
  // end of the file before it.
  std::int64_t length() const { return length_; }

  // The reads made on the file so far.
  std::uint64_t fileCalls() const { return fileCalls_; }

 private:
  platform::File& file_;
  std::int64_t length_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t base_ = 0;  // file position of buffer_[0]
  std::uint32_t have_ = 0;  // bytes of the file held from base_
  bool failed_ = false;
  std::uint64_t fileCalls_ = 0;
};

// The archive's bytes from a position on, as the block stream decoder reads
// them: a read past the window's length gives fewer bytes (the end of the
// data), and a failed read of the window shows in ReadFailed. The data ends
// where the file ended when its length was taken.
//
// How it reads: a request of kDirectReadBytes or more that the buffer does
// not hold goes straight from the file into the caller's memory, with only
// the next length word read ahead into the buffer in the same call: a payload
// of large frames costs one file call a frame and no copy. Smaller requests
// refill the buffer as a FillRamp says, so a payload of tiny frames is read a
// window at a time.
class ArchiveStream : public ByteStream {
 public:
  static constexpr std::uint32_t kDirectReadBytes = 2048;

  ArchiveStream(ArchiveWindow& window, std::int64_t pos) : window_(window), pos_(pos) {}

  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override;
  std::uint32_t Write(const std::uint8_t*, std::uint32_t) override { return 0; }
  bool ReadFailed() const override { return window_.failed(); }

 private:
  ArchiveWindow& window_;
  std::int64_t pos_;
  FillRamp ramp_;
};

}  // namespace jov
