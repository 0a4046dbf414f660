// Block stream decoding, each block in place at the end of one buffer: the
// compressed bytes at its end, the decoded bytes written from its start.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "blockstream/block_stream.h"
#include "blockstream/block_workers.h"
#include "blockstream/frame_length.h"
#include "blockstream/stream_buffer.h"
#include "checksum/crc32.h"
#include "codec/decompress_block.h"

namespace jov {

namespace {

// One frame read and decoded; its bytes lie in an area of `capacity` bytes
// that the frame's owner keeps.
struct FrameBuffer {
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
void DecodeInPlace(FrameBuffer& f, std::uint8_t* area, std::uint32_t capacity, bool measure) {
  f.outputLength = capacity;
  f.result = DecompressBlock8(area + (capacity - f.n), f.n, area, f.outputLength);
  if (measure && f.result == CODEC_OK) f.crc = ~Crc32Extend(0xFFFFFFFFu, area, f.outputLength);
}

// The decoded frame written out and reported.
struct FrameWriter {
  ByteStream& output;
  StreamProgressProc progress;
  void* userData;
  StreamMeasure* measure;
  std::uint32_t totalIn = 0;
  std::uint32_t totalOut = 0;

  StreamResult operator()(const FrameBuffer& f, const std::uint8_t* area) {
    if (f.result != CODEC_OK) return {StreamStatus::kBadFrame, f.result};
    if (output.Write(area, f.outputLength) < f.outputLength) return {StreamStatus::kWriteFailed};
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
  const detail::StreamBuffer area = detail::AllocateStreamBuffer(capacity);
  if (!area) return kNoMemory;
  FrameBuffer f;
  FrameWriter writer{output, progress, userData, measure};
  for (;;) {
    StreamResult stop;
    if (!ReadFrame(input, area.get(), capacity, f.n, stop)) return stop;
    DecodeInPlace(f, area.get(), capacity, measure != nullptr);
    if (const StreamResult written = writer(f, area.get()); !written.ok()) return written;
  }
}

struct NoState {};

// A run of up to DecodeJobFrames frames, the unit handed to a thread: each
// frame decoded in place in its own part of one area, as on the caller. The
// area is taken whole when the slot is first used, but its pages are touched
// only as frames fill them.
struct DecodeJob {
  detail::StreamBuffer area;  // frame i at i * capacity
  std::array<FrameBuffer, kMostDecodeJobFrames> frames;
  std::size_t count = 0;      // frames read
};

// Up to 2 * threads jobs in flight: read in order here, decoded on threads - 1
// workers and on this thread while it would otherwise wait, written here in
// order, frame by frame. A frame that cannot be read ends the reading; the
// frames before it, in its job too, are still decoded and written.
StreamResult DecodeOnWorkers(ByteStream& input, ByteStream& output, std::uint32_t capacity,
                             std::uint32_t jobFrames, StreamProgressProc progress, void* userData,
                             std::uint32_t threads, StreamMeasure* measure) {
  std::vector<DecodeJob> slots(2 * std::size_t{threads});
  FrameWriter writer{output, progress, userData, measure};
  const bool measured = measure != nullptr;
  const std::uint32_t jobBytes = jobFrames * capacity;
  std::uint64_t framesRead = 0;
  // The reason the reading ended inside a job, given back on the next read.
  std::optional<StreamResult> ended;
  return detail::RunBlockPipeline<NoState>(
      threads - 1, true, slots,
      [&](DecodeJob& job, StreamResult& stop) {
        if (ended) {
          stop = *ended;
          return false;
        }
        if (!job.area) {
          job.area = detail::AllocateStreamBuffer(jobBytes);
          if (!job.area) {
            stop = kNoMemory;
            return false;
          }
        }
        job.count = 0;
        const std::uint32_t want = framesRead < kFramesOneByOne ? 1 : jobFrames;
        StreamResult why;
        while (job.count < want) {
          FrameBuffer& f = job.frames[job.count];
          if (!ReadFrame(input, job.area.get() + std::size_t{job.count} * capacity, capacity, f.n, why)) {
            ended = why;
            break;
          }
          ++job.count;
          ++framesRead;
        }
        stop = why;
        return job.count > 0;
      },
      [capacity, measured](DecodeJob& job, NoState&) {
        for (std::size_t i = 0; i < job.count; ++i) {
          FrameBuffer& f = job.frames[i];
          DecodeInPlace(f, job.area.get() + i * capacity, capacity, measured);
          // The writer stops at a bad frame: nothing after it is needed.
          if (f.result != CODEC_OK) break;
        }
      },
      [&](DecodeJob& job) -> StreamResult {
        for (std::size_t i = 0; i < job.count; ++i) {
          if (const StreamResult written = writer(job.frames[i], job.area.get() + i * capacity); !written.ok()) {
            return written;
          }
        }
        return {};
      });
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
  return DecodeOnWorkers(input, output, capacity, DecodeJobFrames(blockSize), progress, userData, threads, measure);
}

std::uint32_t DecodeJobFrames(std::uint32_t blockSize) {
  if (blockSize == 0) return kMostDecodeJobFrames;
  return std::clamp<std::uint32_t>(kDecodeJobBytes / blockSize, 1, kMostDecodeJobFrames);
}

void StreamMeasure::Append(std::uint32_t blockCrc, std::uint32_t count) {
  crc = Crc32Combine(crc, blockCrc, count);
  bytes += count;
}

}  // namespace jov
