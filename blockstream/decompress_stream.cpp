// Block stream decoding, each block in place at the end of one buffer: the
// compressed bytes at its end, the decoded bytes written from its start.
#include <memory>
#include <vector>

#include "blockstream/block_stream.h"
#include "blockstream/block_workers.h"
#include "codec/decompress_block.h"

namespace jov {

namespace {

struct FrameBuffer {
  std::unique_ptr<std::uint8_t[]> area;
  std::uint32_t n = 0;
  std::uint32_t outputLength = 0;
  CodecResult result = CODEC_OK;
};

enum class FrameRead { kFrame, kEnd, kBad };

// Reads one frame's length word and block into the end of area.
FrameRead ReadFrame(ByteStream& input, std::uint8_t* area, std::uint32_t capacity, std::uint32_t& n) {
  std::uint8_t word[kFrameLengthBytes];
  const std::uint32_t got = input.Read(word, kFrameLengthBytes);
  if (got == 0) return FrameRead::kEnd;
  if (got < kFrameLengthBytes) return FrameRead::kBad;
  n = word[0] | (std::uint32_t{word[1]} << 8) | (std::uint32_t{word[2]} << 16) | (std::uint32_t{word[3]} << 24);
  if (n > capacity) return FrameRead::kBad;
  if (input.Read(area + (capacity - n), n) < n) return FrameRead::kBad;
  return FrameRead::kFrame;
}

void DecodeInPlace(FrameBuffer& f, std::uint32_t capacity) {
  f.outputLength = capacity;
  f.result = DecompressBlock8(f.area.get() + (capacity - f.n), f.n, f.area.get(), f.outputLength);
}

bool DecodeOnCaller(ByteStream& input, ByteStream& output, std::uint32_t capacity, StreamProgressProc progress,
                    void* userData) {
  FrameBuffer f;
  f.area.reset(new std::uint8_t[capacity]);
  std::uint32_t totalIn = 0;
  std::uint32_t totalOut = 0;
  for (;;) {
    switch (ReadFrame(input, f.area.get(), capacity, f.n)) {
      case FrameRead::kEnd: return true;
      case FrameRead::kBad: return false;
      case FrameRead::kFrame: break;
    }
    DecodeInPlace(f, capacity);
    if (f.result != CODEC_OK) return false;
    if (output.Write(f.area.get(), f.outputLength) < f.outputLength) return false;
    if (progress != nullptr) {
      totalIn += f.n;
      totalOut += f.outputLength;
      if (progress(totalIn, totalOut, userData) == 0) return false;
    }
  }
}

struct NoState {};

// Up to 2 * threads frames in flight: read in order here, decoded on the
// workers, written here in order. A frame that cannot be read ends the
// reading; the frames before it are still decoded and written.
bool DecodeOnWorkers(ByteStream& input, ByteStream& output, std::uint32_t capacity, StreamProgressProc progress,
                     void* userData, std::uint32_t threads) {
  std::vector<FrameBuffer> slots(2 * std::size_t{threads});
  std::uint32_t totalIn = 0;
  std::uint32_t totalOut = 0;
  return detail::RunBlockPipeline<NoState>(
      threads, slots,
      [&](FrameBuffer& f) {
        if (!f.area) f.area.reset(new std::uint8_t[capacity]);
        switch (ReadFrame(input, f.area.get(), capacity, f.n)) {
          case FrameRead::kFrame: return detail::SlotRead::kFilled;
          case FrameRead::kEnd: return detail::SlotRead::kEnd;
          case FrameRead::kBad: break;
        }
        return detail::SlotRead::kBad;
      },
      [capacity](FrameBuffer& f, NoState&) { DecodeInPlace(f, capacity); },
      [&](FrameBuffer& f) {
        if (f.result != CODEC_OK || output.Write(f.area.get(), f.outputLength) < f.outputLength) return false;
        if (progress == nullptr) return true;
        totalIn += f.n;
        totalOut += f.outputLength;
        return progress(totalIn, totalOut, userData) != 0;
      });
}

}  // namespace

bool DecompressStream(ByteStream& input, ByteStream& output, std::uint32_t blockSize, StreamProgressProc progress,
                      void* userData, std::uint32_t threads) {
  const std::uint32_t capacity = OutputBound(blockSize);
  if (capacity < blockSize) return false;  // the bound wrapped 32 bits
  threads = detail::StreamThreads(threads);
  if (threads == 1) return DecodeOnCaller(input, output, capacity, progress, userData);
  return DecodeOnWorkers(input, output, capacity, progress, userData, threads);
}

}  // namespace jov
