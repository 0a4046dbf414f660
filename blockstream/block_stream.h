// The block stream: a byte stream cut into blocks, each compressed on its own
// and framed by its compressed length (4 bytes, little-endian). No header, no
// count, no end marker: the stream ends where its data ends.
//
// Memory. Every buffer of a stream call comes through the codec's allocation
// hooks (codec/codec.h), so a host that limits the codec limits the stream.
//
// Threads. Both calls take a thread count (0 and 1: none; at most 8 are
// used). With more than one, blocks are compressed on that many worker
// threads, started as blocks arrive (a stream of one block starts none), with
// at most 2 * threads blocks in memory; or decoded on threads - 1 workers and
// the calling thread, in jobs of one or more frames (see DecodeJobFrames),
// with at most 2 * threads jobs in memory (a stream of one job starts no
// thread). Every ByteStream read and write and every progress call stays on
// the calling thread, frames are written in stream order, and the bytes
// written never depend on the count.
// Every worker is joined before the call returns, also when it fails or an
// exception passes through (an exception thrown on a worker, such as
// std::bad_alloc, is rethrown on the calling thread when its block's turn to
// be written comes, after the frames before it are written).
//
// Progress and cancel. A progress procedure that returns 0 stops the stream:
// no frame is written after that call and the call returns kCancelled (any
// other result changes nothing). Frames written before stay written.
//
// Results. Each call says why it stopped, so a caller maps every cause to one
// code of its own without guessing from the streams afterwards.
#pragma once

#include <cstdint>

#include "blockstream/byte_stream.h"
#include "blockstream/frame_length.h"
#include "codec/codec.h"

namespace jov {

// Why a stream call stopped.
enum class StreamStatus {
  kDone,         // the input ended and every frame was written
  kCancelled,    // the progress procedure answered 0
  kReadFailed,   // the input reported a failed read (ByteStream::ReadFailed)
  kWriteFailed,  // a write fell short
  kBadFrame,     // decoding: a truncated length word or block, a length above
                 // the capacity, or a block that does not decode (codec says how)
  kCodecFailed,  // the codec refused: no memory (CODEC_OUT_OF_MEMORY, also for
                 // the stream's own buffers), a level it does not know, a block
                 // size it cannot take (CODEC_INVALID_ARGUMENT)
};

struct StreamResult {
  StreamStatus status = StreamStatus::kDone;
  CodecResult codec = CODEC_OK;  // the codec's own result for kBadFrame and kCodecFailed
  bool ok() const { return status == StreamStatus::kDone; }
};

// The CRC-32 and the length of the data a stream call has coded: what
// DecompressStream wrote, or what CompressStream read, for the blocks written
// (a block read but not written is not counted). Each block's CRC is taken on
// the thread that codes it, right beside the decoding or compressing, and the
// calling thread only joins them in stream order (Crc32Combine), so it never
// passes over the data a second time.
struct StreamMeasure {
  std::uint32_t crc = 0;  // of no bytes
  std::uint64_t bytes = 0;

  // Appends a block of `count` bytes whose CRC-32 is blockCrc.
  void Append(std::uint32_t blockCrc, std::uint32_t count);
};

// The most worker threads a stream call uses.
inline constexpr std::uint32_t kMaxStreamThreads = 8;

// Decoding with worker threads hands a thread a run of frames at a time, a
// job: one frame for each of the first kFramesOneByOne frames of a stream,
// DecodeJobFrames(blockSize) frames after that (the last job may be
// shorter). Jobs of about kDecodeJobBytes of output keep the hand-offs
// between threads, each a lock and at times a wake-up, rare against the
// decoding of a long stream; a short stream keeps to single frames, since
// every job in flight is memory touched for the first time, and on a
// virtual machine a first touch of a page can cost more than decoding it.
inline constexpr std::uint32_t kDecodeJobBytes = std::uint32_t{256} << 10;
inline constexpr std::uint32_t kMostDecodeJobFrames = 16;
inline constexpr std::uint32_t kFramesOneByOne = 64;
std::uint32_t DecodeJobFrames(std::uint32_t blockSize);

// Decodes frames from input to output until the input ends. Each frame's
// length must be at most OutputBound(blockSize) and its block must decode to at
// most that many bytes; each block is decoded in place in one buffer of that
// size. Progress (optional) is called once per frame after its output is
// written, with the running totals of compressed block bytes (length words not
// counted) and of decoded bytes, for every thread count alike. Returns
// kBadFrame for a truncated length word, a length above the capacity, a
// truncated block or a decoding failure, kWriteFailed for a short write and
// kReadFailed for a read the input reports as failed, with exactly the frames
// before the bad one written; kCancelled when progress returns 0, with the
// frame just reported written and nothing after it; kCodecFailed with
// CODEC_OUT_OF_MEMORY when the allocate hook refuses a buffer. With one
// thread the input stops right behind the bad frame; with more, reading may
// have gone on ahead of it by up to 2 * threads jobs. Never reads or writes
// outside its buffers, whatever the input holds.
// measure (optional) receives the CRC-32 and length of the decoded bytes written.
StreamResult DecompressStream(ByteStream& input, ByteStream& output, std::uint32_t blockSize,
                              StreamProgressProc progress, void* userData, std::uint32_t threads = 1,
                              StreamMeasure* measure = nullptr);

// Reads input in blocks of blockSize bytes, compresses each at the level and
// writes one frame per block. Returns kCodecFailed with the compressor's
// result when it fails (a level outside 1..10, no memory, also for the
// stream's own buffers), kWriteFailed when a write falls short and
// kReadFailed when the input reports a failed read, with the frames before
// written and nothing after; an empty input writes nothing and succeeds. A
// blockSize of 0, or one whose OutputBound does not fit 32 bits, fails with
// CODEC_INVALID_ARGUMENT before anything is read.
//
// Progress (optional), with one thread: the compressor's reports as running
// totals over the whole stream, per block a start report (the totals of the
// blocks before), reports about every 1024 input bytes and an end report (the
// totals including the block). A 0 from any report of a block stops the
// stream at that block's end, without writing it. With more threads: one call
// per block, right after its frame is written, with the totals of its end
// report; the last call of each block carries the same totals in both cases.
// A 0 there stops the stream with that block written and none after.
// measure (optional) receives the CRC-32 and length of the input bytes whose
// frames were written. Each frame's length word and block go out in one
// gathered write.
StreamResult CompressStream(ByteStream& input, ByteStream& output, std::int32_t level,
                            std::uint32_t blockSize, StreamProgressProc progress, void* userData,
                            std::uint32_t threads = 1, StreamMeasure* measure = nullptr);

}  // namespace jov
