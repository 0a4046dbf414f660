// Block stream encoding. Each block is compressed in place: its input sits at
// the end of one buffer of OutputBound(blockSize) bytes and the compressed
// block is written from the buffer's start, staying behind the input still to
// be read for every window the bound covers.
#include <memory>

#include "blockstream/block_stream.h"
#include "codec/compress_block.h"

namespace jov {

namespace {

// Joins the compressor's per-block progress to the caller's running totals.
struct ProgressRelay {
  std::uint32_t inTotal = 0;
  std::uint32_t outTotal = 0;
  StreamProgressProc proc = nullptr;
  void* userData = nullptr;
};

void RelayBlockProgress(std::uint32_t textSize, std::uint32_t codeSize, std::int32_t /*state*/,
                        void* relayData) {
  auto* relay = static_cast<ProgressRelay*>(relayData);
  relay->proc(relay->inTotal + textSize, relay->outTotal + codeSize, relay->userData);
}

}  // namespace

bool CompressStream(ByteStream& input, ByteStream& output, std::int32_t level,
                    std::uint32_t blockSize, StreamProgressProc progress, void* userData) {
  // A zero block size would read nothing and report an empty stream as a
  // complete one; a wrapped bound would place the input outside the buffer.
  const std::uint32_t capacity = OutputBound(blockSize);
  if (blockSize == 0 || capacity < blockSize) return false;

  ProgressRelay relay;
  CompressProgress record;
  const CompressProgress* recordInUse = nullptr;
  if (progress != nullptr) {
    relay.proc = progress;
    relay.userData = userData;
    record.callback = &RelayBlockProgress;
    record.userData = &relay;
    recordInUse = &record;
  }

  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity]);
  // Above the bounded window (only level 10 with blocks of more than 349,312
  // bytes) the output could overtake the input, so such blocks get an input
  // buffer of their own; the compressed bytes are the same either way.
  std::unique_ptr<std::uint8_t[]> separateInput;
  std::uint8_t* inputArea = buffer.get() + (capacity - blockSize);
  if (blockSize > kBoundedWindow) {
    separateInput.reset(new std::uint8_t[blockSize]);
    inputArea = separateInput.get();
  }

  std::uint32_t n = input.Read(inputArea, blockSize);
  while (n != 0) {
    std::uint32_t outputLength = 0;
    if (CompressBlock(inputArea, n, buffer.get(), &outputLength, recordInUse, level, nullptr,
                      nullptr) != CODEC_OK) {
      return false;
    }
    const std::uint8_t word[4] = {
        static_cast<std::uint8_t>(outputLength), static_cast<std::uint8_t>(outputLength >> 8),
        static_cast<std::uint8_t>(outputLength >> 16), static_cast<std::uint8_t>(outputLength >> 24)};
    if (output.Write(word, 4) < 4) return false;
    if (output.Write(buffer.get(), outputLength) < outputLength) return false;
    relay.inTotal += n;
    relay.outTotal += outputLength;
    n = input.Read(inputArea, blockSize);
  }
  return true;
}

}  // namespace jov
