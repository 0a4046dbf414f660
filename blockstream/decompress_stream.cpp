// Block stream decoding, each block in place at the end of one buffer: the
// compressed bytes at its end, the decoded bytes written from its start.
#include <memory>
#include <vector>

#include "blockstream/block_stream.h"
#include "blockstream/block_workers.h"
#include "blockstream/frame_length.h"
#include "blockstream/stream_buffer.h"
#include "checksum/crc32.h"
#include "codec/decompress_block.h"

namespace jov {

namespace {

struct FrameBuffer {
  detail::StreamBuffer area;
  std::uint32_t n = 0;
  std::uint32_t outputLength = 0;
  std::uint32_t crc = 0;  // of the decoded bytes, when the stream measures
  CodecResult result = CODEC_OK;
};

constexpr StreamResult kNoMemory{StreamStatus::kCodecFailed, CODEC_OUT_OF_MEMORY};

// Why a read came up short: the input's failure, else the frame's.
StreamResult ShortRead(const ByteStream& input) {
  return {input.ReadFailed() ? StreamStatus::kReadFailed : StreamStatus::kBadFrame};
}

// Reads one frame's length word and block into the end of area: true for a
// frame, else false with stop saying why (kDone at the end of the input).
bool ReadFrame(ByteStream& input, std::uint8_t* area, std::uint32_t capacity, std::uint32_t& n, StreamResult& stop) {
  std::uint8_t word[kFrameLengthBytes];
  const std::uint32_t got = input.Read(word, kFrameLengthBytes);
  if (got < kFrameLengthBytes) {
    stop = got == 0 && !input.ReadFailed() ? StreamResult{} : ShortRead(input);
    return false;
  }
  n = LoadFrameLength(word);
  if (n > capacity) {
    stop = {StreamStatus::kBadFrame};
    return false;
  }
  if (input.Read(area + (capacity - n), n) < n) {
    stop = ShortRead(input);
    return false;
  }
  return true;
}

// The CRC is taken here, while the decoded bytes are still in this thread's
// cache, and not by the caller's thread on its way to writing them.
void DecodeInPlace(FrameBuffer& f, std::uint32_t capacity, bool measure) {
  f.outputLength = capacity;
  f.result = DecompressBlock8(f.area.get() + (capacity - f.n), f.n, f.area.get(), f.outputLength);
  if (measure && f.result == CODEC_OK) f.crc = ~Crc32Extend(0xFFFFFFFFu, f.area.get(), f.outputLength);
}

// The decoded frame written out and reported.
struct FrameWriter {
  ByteStream& output;
  StreamProgressProc progress;
  void* userData;
  StreamMeasure* measure;
  std::uint32_t totalIn = 0;
  std::uint32_t totalOut = 0;

  StreamResult operator()(const FrameBuffer& f) {
    if (f.result != CODEC_OK) return {StreamStatus::kBadFrame, f.result};
    if (output.Write(f.area.get(), f.outputLength) < f.outputLength) return {StreamStatus::kWriteFailed};
    if (measure != nullptr) measure->Append(f.crc, f.outputLength);
    if (progress == nullptr) return {};
    totalIn += f.n;
    totalOut += f.outputLength;
    if (progress(totalIn, totalOut, userData) == 0) return {StreamStatus::kCancelled};
    return {};
  }
};

StreamResult DecodeOnCaller(ByteStream& input, ByteStream& output, std::uint32_t capacity,
                            StreamProgressProc progress, void* userData, StreamMeasure* measure) {
  FrameBuffer f;
  f.area = detail::AllocateStreamBuffer(capacity);
  if (!f.area) return kNoMemory;
  FrameWriter writer{output, progress, userData, measure};
  for (;;) {
    StreamResult stop;
    if (!ReadFrame(input, f.area.get(), capacity, f.n, stop)) return stop;
    DecodeInPlace(f, capacity, measure != nullptr);
    if (const StreamResult written = writer(f); !written.ok()) return written;
  }
}

struct NoState {};

// Up to 2 * threads frames in flight: read in order here, decoded on the
// workers, written here in order. A frame that cannot be read ends the
// reading; the frames before it are still decoded and written.
StreamResult DecodeOnWorkers(ByteStream& input, ByteStream& output, std::uint32_t capacity,
                             StreamProgressProc progress, void* userData, std::uint32_t threads,
                             StreamMeasure* measure) {
  std::vector<FrameBuffer> slots(2 * std::size_t{threads});
  FrameWriter writer{output, progress, userData, measure};
  const bool measured = measure != nullptr;
  return detail::RunBlockPipeline<NoState>(
      threads, slots,
      [&](FrameBuffer& f, StreamResult& stop) {
        if (!f.area) f.area = detail::AllocateStreamBuffer(capacity);
        if (!f.area) {
          stop = kNoMemory;
          return false;
        }
        return ReadFrame(input, f.area.get(), capacity, f.n, stop);
      },
      [capacity, measured](FrameBuffer& f, NoState&) { DecodeInPlace(f, capacity, measured); },
      [&](FrameBuffer& f) { return writer(f); });
}

}  // namespace

StreamResult DecompressStream(ByteStream& input, ByteStream& output, std::uint32_t blockSize,
                              StreamProgressProc progress, void* userData, std::uint32_t threads,
                              StreamMeasure* measure) {
  const std::uint32_t capacity = OutputBound(blockSize);
  // The bound wrapped 32 bits.
  if (capacity < blockSize) return {StreamStatus::kCodecFailed, CODEC_INVALID_ARGUMENT};
  threads = detail::StreamThreads(threads);
  if (threads == 1) return DecodeOnCaller(input, output, capacity, progress, userData, measure);
  return DecodeOnWorkers(input, output, capacity, progress, userData, threads, measure);
}

void StreamMeasure::Append(std::uint32_t blockCrc, std::uint32_t count) {
  crc = Crc32Combine(crc, blockCrc, count);
  bytes += count;
}

}  // namespace jov
