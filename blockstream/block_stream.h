// The block stream: a byte stream cut into blocks, each compressed on its own
// and framed by its compressed length (4 bytes, little-endian). No header, no
// count, no end marker: the stream ends where its data ends.
#pragma once

#include <cstdint>

#include "blockstream/byte_stream.h"

namespace jov {

// Decodes frames from input to output until the input ends. Each frame's
// length must be at most OutputBound(blockSize) and its block must decode to at
// most that many bytes; each block is decoded in place in one buffer of that
// size. Progress (optional) is called once per frame after its output is
// written, with the running totals of compressed block bytes (length words not
// counted) and of decoded bytes. Returns false on a truncated length word, a
// length above the capacity, a truncated block, a decoding failure or a short
// write; the frames written before stay written. A read error looks like the
// end of the data. Never reads or writes outside its buffer, whatever the
// input holds.
bool DecompressStream(ByteStream& input, ByteStream& output, std::uint32_t blockSize,
                      StreamProgressProc progress, void* userData);

// Reads input in blocks of blockSize bytes, compresses each at the level and
// writes one frame per block. Progress (optional) receives the compressor's
// reports as running totals over the whole stream. Returns false when the
// compressor fails (a level outside 1..10, no memory) or a write falls short;
// the frames written before stay written. An empty input writes nothing and
// succeeds. A blockSize of 0, or one whose OutputBound does not fit 32 bits,
// fails before anything is read.
bool CompressStream(ByteStream& input, ByteStream& output, std::int32_t level,
                    std::uint32_t blockSize, StreamProgressProc progress, void* userData);

}  // namespace jov
