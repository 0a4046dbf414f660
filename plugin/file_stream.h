// ByteStreams over platform files that remember whether a read failed, so the
// block stream can tell a disk error from the end of the data, and a sink
// that keeps nothing (a test of an archive).
#pragma once

#include <algorithm>
#include <cstdint>

#include "blockstream/byte_stream.h"
#include "platform/platform.h"

namespace jov {

class FileStream : public ByteStream {
 public:
  // Written bytes are handed to the disk as they pile up (StartWriteBack),
  // so the sync that makes a finished file safe finds most of it there
  // already and waits for the rest only. The first hand-over comes after
  // kFirstWriteBehindBytes, each next one after twice as many bytes as the
  // one before, up to kWriteBehindBytes: a file of a few megabytes is mostly
  // on its way by the time it is synced, while a large one costs a hand-over
  // (a system call) only every kWriteBehindBytes.
  static constexpr std::int64_t kFirstWriteBehindBytes = std::int64_t{1} << 20;
  static constexpr std::int64_t kWriteBehindBytes = std::int64_t{8} << 20;

  // writeStart: the file position of the first byte this stream writes, for
  // the write-behind.
  explicit FileStream(platform::File& file, std::int64_t writeStart = 0)
      : file_(file), written_(writeStart), handedOver_(writeStart) {}

  // File::Read already reads on until count bytes or the end of the file.
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override {
    const std::int64_t got = count == 0 ? 0 : file_.Read(buffer, count);
    if (got < 0) {
      readFailed_ = true;
      return 0;
    }
    return static_cast<std::uint32_t>(got);
  }

  std::uint32_t Write(const std::uint8_t* buffer, std::uint32_t count) override {
    const std::int64_t put = count == 0 ? 0 : file_.Write(buffer, count);
    return put < 0 ? 0 : static_cast<std::uint32_t>(Written(put));
  }

  std::uint64_t WriteGathered(const StreamSlice* slices, std::size_t count) override {
    platform::ConstIoSlice pieces[kMostSlices];
    std::uint64_t done = 0;
    for (std::size_t first = 0; first < count; first += kMostSlices) {
      const std::size_t n = std::min(count - first, kMostSlices);
      std::uint64_t want = 0;
      for (std::size_t i = 0; i < n; ++i) {
        pieces[i] = {slices[first + i].data, slices[first + i].bytes};
        want += slices[first + i].bytes;
      }
      const std::int64_t put = file_.WriteGathered(pieces, n);
      if (put < 0) return done;
      done += Written(put);
      if (static_cast<std::uint64_t>(put) < want) return done;
    }
    return done;
  }

  bool ReadFailed() const override { return readFailed_; }

 private:
  static constexpr std::size_t kMostSlices = 8;

  // Counts put bytes and starts the write-out of what has gathered; returns put.
  std::int64_t Written(std::int64_t put) {
    written_ += put;
    if (written_ - handedOver_ >= behind_) {
      file_.StartWriteBack(handedOver_, written_ - handedOver_);
      handedOver_ = written_;
      behind_ = std::min(2 * behind_, kWriteBehindBytes);
    }
    return put;
  }

  platform::File& file_;
  bool readFailed_ = false;
  std::int64_t written_;     // file position after the last byte written
  std::int64_t handedOver_;  // where the bytes not yet handed to the disk start
  std::int64_t behind_ = kFirstWriteBehindBytes;  // bytes that make the next hand-over
};

// Takes every byte and keeps none.
class DiscardStream : public ByteStream {
 public:
  std::uint32_t Read(std::uint8_t*, std::uint32_t) override { return 0; }
  std::uint32_t Write(const std::uint8_t*, std::uint32_t count) override { return count; }
};

}  // namespace jov
