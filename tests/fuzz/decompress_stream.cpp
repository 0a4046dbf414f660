// Fuzz target: DecompressStream on block streams from outside, with block
// sizes from tiny to past the packer's own, into a sink that fills up.
#include <algorithm>
#include <cstring>

#include "blockstream/block_stream.h"
#include "codec/codec.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

class MemoryInput : public jov::ByteStream {
 public:
  MemoryInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override {
    const std::size_t n = std::min<std::size_t>(count, size_ - pos_);
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<std::uint32_t>(n);
  }
  std::uint32_t Write(const std::uint8_t*, std::uint32_t) override { return 0; }
  bool AtEnd() const { return pos_ == size_; }
  std::size_t Consumed() const { return pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Counts what it is given and refuses writes past a limit, as a full disk
// does: a few input bytes can decode to megabytes, and the stream must stop
// at the first short write.
class LimitedSink : public jov::ByteStream {
 public:
  static constexpr std::uint64_t kLimit = 4u << 20;
  explicit LimitedSink(std::uint32_t frameCapacity) : frameCapacity_(frameCapacity) {}
  std::uint32_t Read(std::uint8_t*, std::uint32_t) override { return 0; }
  std::uint32_t Write(const std::uint8_t* buffer, std::uint32_t count) override {
    FUZZ_CHECK(count <= frameCapacity_);
    if (count > 0) lastByte_ ^= buffer[count - 1];  // touch the data, so ASan checks the range end
    if (total_ + count > kLimit) return 0;
    total_ += count;
    return count;
  }
  std::uint64_t Total() const { return total_; }

 private:
  std::uint32_t frameCapacity_;
  std::uint64_t total_ = 0;
  std::uint8_t lastByte_ = 0;
};

struct Totals {
  const LimitedSink* sink;
  std::uint64_t lastIn = 0;
};

std::int32_t CheckProgress(std::uint32_t bytesIn, std::uint32_t bytesOut, void* userData) {
  auto* totals = static_cast<Totals*>(userData);
  // Reported after the frame's output is written, so the sink has it all.
  FUZZ_CHECK(bytesOut == static_cast<std::uint32_t>(totals->sink->Total()));
  FUZZ_CHECK(bytesIn >= totals->lastIn);
  totals->lastIn = bytesIn;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint32_t blockSize = jov::fuzz::StreamBlockSize(data[0]);
  const std::uint32_t frameCapacity = jov::OutputBound(blockSize);
  MemoryInput input(data + 1, size - 1);
  LimitedSink sink(frameCapacity < blockSize ? 0 : frameCapacity);
  Totals totals{&sink};
  const jov::StreamResult result = jov::DecompressStream(input, sink, blockSize, &CheckProgress, &totals);
  using jov::StreamStatus;
  if (frameCapacity < blockSize) {
    FUZZ_CHECK(result.status == StreamStatus::kCodecFailed && result.codec == jov::CODEC_INVALID_ARGUMENT);
    FUZZ_CHECK(input.Consumed() == 0);
  } else {
    // The input cannot fail, progress never cancels and the default hook
    // never refuses: a stop is the data's fault or the full sink's.
    FUZZ_CHECK(result.ok() || result.status == StreamStatus::kBadFrame ||
               result.status == StreamStatus::kWriteFailed);
    FUZZ_CHECK(result.status != StreamStatus::kWriteFailed || sink.Total() + frameCapacity > LimitedSink::kLimit);
  }
  // Success means every frame was whole and decoded: nothing is left over.
  if (result.ok()) FUZZ_CHECK(input.AtEnd());
  // Block bytes reported never exceed what was read, length words aside.
  FUZZ_CHECK(totals.lastIn <= input.Consumed());
  return 0;
}
