// ByteStreams over platform files that remember whether a read failed, so the
// block stream can tell a disk error from the end of the data, and one that
// measures the bytes passing through it.
#pragma once

#include <algorithm>

#include "blockstream/byte_stream.h"
#include "checksum/crc32.h"
#include "platform/platform.h"

namespace jov {

class FileStream : public ByteStream {
 public:
  explicit FileStream(platform::File& file) : file_(file) {}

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
    return put < 0 ? 0 : static_cast<std::uint32_t>(put);
  }

  bool ReadFailed() const override { return readFailed_; }

 private:
  platform::File& file_;
  bool readFailed_ = false;
};

// Counts the bytes read from or written to another stream and their CRC-32,
// so data is checked as it passes instead of being read again. Without an
// inner stream it is a sink that keeps nothing (a test of an archive).
class MeasuringStream : public ByteStream {
 public:
  explicit MeasuringStream(ByteStream* inner) : inner_(inner) {}

  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override {
    const std::uint32_t got = inner_ != nullptr ? inner_->Read(buffer, count) : 0;
    Measure(buffer, got);
    return got;
  }
  std::uint32_t Write(const std::uint8_t* buffer, std::uint32_t count) override {
    const std::uint32_t put = inner_ != nullptr ? inner_->Write(buffer, count) : count;
    Measure(buffer, put);
    return put;
  }

  bool ReadFailed() const override { return inner_ != nullptr && inner_->ReadFailed(); }

  std::uint64_t bytes() const { return bytes_; }
  std::uint32_t crc() const { return ~reg_; }

 private:
  void Measure(const std::uint8_t* data, std::uint32_t count) {
    bytes_ += count;
    reg_ = Crc32Extend(reg_, data, count);
  }

  ByteStream* inner_;
  std::uint64_t bytes_ = 0;
  std::uint32_t reg_ = 0xFFFFFFFFu;
};

}  // namespace jov
