// Reading an archive through one large buffer: a forward-moving view of the
// file, and a ByteStream over it for the block stream decoder. Frames can be
// a few bytes each, so whatever walks or decodes them reads here, never one
// small file read per frame.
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

// A forward-moving view of an archive: bytes [pos, pos + count) for any pos,
// cheap while pos moves forward or back by no more than what the buffer still
// holds. The buffer is allocated once, when the window is made (std::bad_alloc
// passes through). A refill seeks first, so others may move the file's
// position between calls.
class ArchiveWindow {
 public:
  // length: how long the file is; nothing at or past it is ever read.
  ArchiveWindow(platform::File& file, std::int64_t length);

  // The bytes, valid until the next call; or null when they pass the end of
  // the file, when count exceeds kArchiveWindowBytes, or when they cannot be
  // read (failed() then says so). When the bytes are not all in the buffer it
  // is refilled from pos.
  const std::uint8_t* At(std::int64_t pos, std::uint32_t count);

  // True once a seek or a read failed; a file that turns out shorter than
  // its length is no failure: its end is then where the reads stopped.
  bool failed() const { return failed_; }

  // The file's length, lowered to where the data ended when a read met the
  // end of the file before it.
  std::int64_t length() const { return length_; }

  // The seeks and reads made on the file so far.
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
// data), and a failed seek or read of the window shows in ReadFailed. The
// data ends where the file ended when its length was taken.
class ArchiveStream : public ByteStream {
 public:
  ArchiveStream(ArchiveWindow& window, std::int64_t pos) : window_(window), pos_(pos) {}

  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override;
  std::uint32_t Write(const std::uint8_t*, std::uint32_t) override { return 0; }
  bool ReadFailed() const override { return window_.failed(); }

 private:
  ArchiveWindow& window_;
  std::int64_t pos_;
};

}  // namespace jov
