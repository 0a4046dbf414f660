// A ByteStream over a byte vector, and the block stream of some bytes, for
// tests and tools that need either in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "blockstream/block_stream.h"

namespace jov::test {

// Reads from a byte vector, failing past a limit; writes into one, refusing
// bytes past a limit.
class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(std::vector<std::uint8_t> data = {}) : data_(std::move(data)) {}
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override {
    const std::size_t readable = std::min(data_.size(), readFailAt_);
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, readable - readPos_));
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(readPos_), n, buffer);
    readPos_ += n;
    if (n < count && readable < data_.size()) readFailed_ = true;
    return n;
  }
  bool ReadFailed() const override { return readFailed_; }
  std::uint32_t Write(const std::uint8_t* buffer, std::uint32_t count) override {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, writeLimit_ - data_.size()));
    data_.insert(data_.end(), buffer, buffer + n);
    return n;
  }
  const std::vector<std::uint8_t>& data() const { return data_; }
  std::size_t readPos() const { return readPos_; }
  void LimitWrites(std::size_t total) { writeLimit_ = total; }
  // Reads reaching past pos fail, as a disk error does, instead of ending.
  void FailReadsAt(std::size_t pos) { readFailAt_ = pos; }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t readPos_ = 0;
  std::size_t writeLimit_ = SIZE_MAX;
  std::size_t readFailAt_ = SIZE_MAX;
  bool readFailed_ = false;
};

// The block stream of data, or nothing when the encoder fails.
inline std::optional<std::vector<std::uint8_t>> EncodeStream(const std::vector<std::uint8_t>& data,
                                                             std::uint32_t blockSize = 65536, std::int32_t level = 10) {
  MemoryStream in(data), out;
  if (!CompressStream(in, out, level, blockSize, nullptr, nullptr).ok()) return std::nullopt;
  return out.data();
}

}  // namespace jov::test
