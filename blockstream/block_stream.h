// The block stream: a byte stream cut into blocks, each compressed on its own
// and framed by its compressed length (4 bytes, little-endian). No header, no
// count, no end marker: the stream ends where its data ends.
//
// Threads. Both calls take a thread count (0 and 1: none; at most 8 are
// used). With more than one, blocks are compressed or decoded on that many
// worker threads, started as blocks arrive (a stream of one block starts
// none), with at most 2 * threads blocks in memory. Every ByteStream read and
// write and every progress call stays on the calling thread, frames are
// written in stream order, and the bytes written never depend on the count.
// Every worker is joined before the call returns, also when it fails or an
// exception passes through (an exception thrown on a worker, such as
// std::bad_alloc, is rethrown on the calling thread when its block's turn to
// be written comes, after the frames before it are written).
//
// Progress and cancel. A progress procedure that returns 0 stops the stream:
// no frame is written after that call and the call returns false (any other
// result changes nothing). Frames written before stay written.
#pragma once

#include <cstdint>

#include "blockstream/byte_stream.h"

namespace jov {

// Bytes of a frame's length word, little-endian.
inline constexpr std::uint32_t kFrameLengthBytes = 4;

// The most worker threads a stream call uses.
inline constexpr std::uint32_t kMaxStreamThreads = 8;

// Decodes frames from input to output until the input ends. Each frame's
// length must be at most OutputBound(blockSize) and its block must decode to at
// most that many bytes; each block is decoded in place in one buffer of that
// size. Progress (optional) is called once per frame after its output is
// written, with the running totals of compressed block bytes (length words not
// counted) and of decoded bytes, for every thread count alike. Returns false
// on a truncated length word, a length above the capacity, a truncated block,
// a decoding failure or a short write, with exactly the frames before the bad
// one written; false also when progress returns 0, with the frame just
// reported written and nothing after it. A read error looks like the end of
// the data. With one thread the input stops right behind the bad frame; with
// more, reading may have gone on ahead of it by up to 2 * threads frames.
// Never reads or writes outside its buffers, whatever the input holds.
bool DecompressStream(ByteStream& input, ByteStream& output, std::uint32_t blockSize,
                      StreamProgressProc progress, void* userData, std::uint32_t threads = 1);

// Reads input in blocks of blockSize bytes, compresses each at the level and
// writes one frame per block. Returns false when the compressor fails (a level
// outside 1..10, no memory) or a write falls short, with the frames before
// written and nothing after; an empty input writes nothing and succeeds. A
// blockSize of 0, or one whose OutputBound does not fit 32 bits, fails before
// anything is read.
//
// Progress (optional), with one thread: the compressor's reports as running
// totals over the whole stream, per block a start report (the totals of the
// blocks before), reports about every 1024 input bytes and an end report (the
// totals including the block). A 0 from any report of a block stops the
// stream at that block's end, without writing it. With more threads: one call
// per block, right after its frame is written, with the totals of its end
// report; the last call of each block carries the same totals in both cases.
// A 0 there stops the stream with that block written and none after.
bool CompressStream(ByteStream& input, ByteStream& output, std::int32_t level,
                    std::uint32_t blockSize, StreamProgressProc progress, void* userData,
                    std::uint32_t threads = 1);

}  // namespace jov
