// A ByteStream over a platform file that remembers whether a read or a write
// failed, so callers can tell a disk error from the end of the data.
#pragma once

#include "blockstream/byte_stream.h"
#include "platform/platform.h"

namespace jov {

class FileStream : public ByteStream {
 public:
  explicit FileStream(platform::File& file) : file_(file) {}

  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override {
    std::uint32_t total = 0;
    while (total < count) {
      const std::int64_t got = file_.Read(buffer + total, count - total);
      if (got < 0) readFailed_ = true;
      if (got <= 0) break;
      total += static_cast<std::uint32_t>(got);
    }
    return total;
  }

  std::uint32_t Write(const std::uint8_t* buffer, std::uint32_t count) override {
    const std::int64_t put = count == 0 ? 0 : file_.Write(buffer, count);
    if (put < static_cast<std::int64_t>(count)) {
      writeFailed_ = true;
      return put < 0 ? 0 : static_cast<std::uint32_t>(put);
    }
    return count;
  }

  bool readFailed() const { return readFailed_; }
  bool writeFailed() const { return writeFailed_; }

 private:
  platform::File& file_;
  bool readFailed_ = false;
  bool writeFailed_ = false;
};

}  // namespace jov
