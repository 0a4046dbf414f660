// Block stream encoding. Each block is compressed in place: its input sits at
// the end of one buffer of OutputBound(blockSize) bytes and the compressed
// block is written from the buffer's start, staying behind the input still to
// be read for every window the bound covers. The match finder's tables live
// in one workspace per thread for the whole stream.
#include <memory>
#include <vector>

#include "blockstream/block_stream.h"
#include "blockstream/block_workers.h"
#include "blockstream/frame_length.h"
#include "blockstream/stream_buffer.h"
#include "checksum/crc32.h"
#include "codec/compress_block.h"

namespace jov {

namespace {

// Joins the compressor's per-block progress to the caller's running totals,
// and remembers a 0 from the caller: no report follows it.
struct ProgressRelay {
  std::uint32_t inTotal = 0;
  std::uint32_t outTotal = 0;
  StreamProgressProc proc = nullptr;
  void* userData = nullptr;
  bool cancelled = false;
};

void RelayBlockProgress(std::uint32_t textSize, std::uint32_t codeSize, std::int32_t /*state*/,
                        void* relayData) {
  auto* relay = static_cast<ProgressRelay*>(relayData);
  if (relay->cancelled) return;
  if (relay->proc(relay->inTotal + textSize, relay->outTotal + codeSize, relay->userData) == 0) {
    relay->cancelled = true;
  }
}

// One block's buffer: input at the end, compressed bytes from the start.
// Above the bounded window (only level 10 with blocks of more than 349,312
// bytes) the output could overtake the input, so such blocks get an input
// buffer of their own; the compressed bytes are the same either way.
struct BlockBuffer {
  detail::StreamBuffer area;
  detail::StreamBuffer separateInput;
  std::uint8_t* input = nullptr;
  std::uint32_t n = 0;
  std::uint32_t outputLength = 0;
  std::uint32_t crc = 0;  // of the input, when the stream measures
  CodecResult result = CODEC_OK;

  // False when the allocate hook refuses.
  bool Provide(std::uint32_t blockSize, std::uint32_t capacity) {
    if (input != nullptr) return true;
    if (!area) area = detail::AllocateStreamBuffer(capacity);
    if (!area) return false;
    if (blockSize <= kBoundedWindow) {
      input = area.get() + (capacity - blockSize);
      return true;
    }
    separateInput = detail::AllocateStreamBuffer(blockSize);
    input = separateInput.get();
    return input != nullptr;
  }
};

constexpr StreamResult kNoMemory{StreamStatus::kCodecFailed, CODEC_OUT_OF_MEMORY};

// Reads the next block; nothing read is the end, unless the input says the
// read failed.
StreamResult ReadBlock(ByteStream& input, BlockBuffer& block, std::uint32_t blockSize) {
  block.n = input.Read(block.input, blockSize);
  if (block.n < blockSize && input.ReadFailed()) return {StreamStatus::kReadFailed};
  return {};
}

// The length word and the block in one gathered write.
bool WriteFrame(ByteStream& output, const std::uint8_t* block, std::uint32_t length) {
  std::uint8_t word[kFrameLengthBytes];
  StoreFrameLength(word, length);
  const StreamSlice frame[2] = {{word, kFrameLengthBytes}, {block, length}};
  return output.WriteGathered(frame, 2) == std::uint64_t{kFrameLengthBytes} + length;
}

// Taken before the block is compressed in place over its own input, on the
// thread that compresses it.
void MeasureInput(BlockBuffer& block, bool measure) {
  if (measure) block.crc = ~Crc32Extend(0xFFFFFFFFu, block.input, block.n);
}

StreamResult CompressOnCaller(ByteStream& input, ByteStream& output, std::int32_t level, std::uint32_t blockSize,
                      std::uint32_t capacity, StreamProgressProc progress, void* userData,
                      StreamMeasure* measure) {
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

  CompressWorkspace workspace;
  BlockBuffer block;
  if (!block.Provide(blockSize, capacity)) return kNoMemory;
  for (;;) {
    if (const StreamResult read = ReadBlock(input, block, blockSize); !read.ok()) return read;
    if (block.n == 0) return {};
    MeasureInput(block, measure != nullptr);
    std::uint32_t outputLength = 0;
    if (const CodecResult result = CompressBlock(workspace, block.input, block.n, block.area.get(), &outputLength,
                                                 recordInUse, level, nullptr, nullptr);
        result != CODEC_OK) {
      return {StreamStatus::kCodecFailed, result};
    }
    // A 0 from any report of this block: the block is not written.
    if (relay.cancelled) return {StreamStatus::kCancelled};
    if (!WriteFrame(output, block.area.get(), outputLength)) return {StreamStatus::kWriteFailed};
    if (measure != nullptr) measure->Append(block.crc, block.n);
    relay.inTotal += block.n;
    relay.outTotal += outputLength;
  }
}

// Up to 2 * threads blocks in flight: read in order here, compressed on the
// workers, written here in order.
StreamResult CompressOnWorkers(ByteStream& input, ByteStream& output, std::int32_t level, std::uint32_t blockSize,
                       std::uint32_t capacity, StreamProgressProc progress, void* userData,
                       std::uint32_t threads, StreamMeasure* measure) {
  std::vector<BlockBuffer> slots(2 * std::size_t{threads});
  const bool measured = measure != nullptr;
  std::uint32_t inTotal = 0;
  std::uint32_t outTotal = 0;
  // The caller keeps to reading and writing: a compressor of its own would
  // add its match finder's tables to the stream's memory.
  return detail::RunBlockPipeline<CompressWorkspace>(
      threads, false, slots,
      [&](BlockBuffer& b, StreamResult& stop) {
        if (!b.Provide(blockSize, capacity)) {
          stop = kNoMemory;
          return false;
        }
        stop = ReadBlock(input, b, blockSize);
        return stop.ok() && b.n != 0;
      },
      [level, measured](BlockBuffer& b, CompressWorkspace& workspace) {
        MeasureInput(b, measured);
        b.result = CompressBlock(workspace, b.input, b.n, b.area.get(), &b.outputLength, nullptr, level, nullptr,
                                 nullptr);
      },
      [&](BlockBuffer& b) -> StreamResult {
        if (b.result != CODEC_OK) return {StreamStatus::kCodecFailed, b.result};
        if (!WriteFrame(output, b.area.get(), b.outputLength)) return {StreamStatus::kWriteFailed};
        if (measure != nullptr) measure->Append(b.crc, b.n);
        inTotal += b.n;
        outTotal += b.outputLength;
        if (progress != nullptr && progress(inTotal, outTotal, userData) == 0) return {StreamStatus::kCancelled};
        return {};
      });
}

}  // namespace

StreamResult CompressStream(ByteStream& input, ByteStream& output, std::int32_t level, std::uint32_t blockSize,
                            StreamProgressProc progress, void* userData, std::uint32_t threads,
                            StreamMeasure* measure) {
  // A zero block size would read nothing and report an empty stream as a
  // complete one; a wrapped bound would place the input outside the buffer.
  const std::uint32_t capacity = OutputBound(blockSize);
  if (blockSize == 0 || capacity < blockSize) return {StreamStatus::kCodecFailed, CODEC_INVALID_ARGUMENT};
  threads = detail::StreamThreads(threads);
  if (threads == 1) return CompressOnCaller(input, output, level, blockSize, capacity, progress, userData, measure);
  return CompressOnWorkers(input, output, level, blockSize, capacity, progress, userData, threads, measure);
}

}  // namespace jov
