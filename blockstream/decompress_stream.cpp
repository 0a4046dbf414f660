// Block stream decoding, each block in place at the end of one buffer.
#include <memory>

#include "blockstream/block_stream.h"
#include "codec/decompress_block.h"

namespace jov {

bool DecompressStream(ByteStream& input, ByteStream& output, std::uint32_t blockSize,
                      StreamProgressProc progress, void* userData) {
  const std::uint32_t capacity = OutputBound(blockSize);
  if (capacity < blockSize) return false;  // the bound wrapped 32 bits
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity]);
  std::uint32_t totalIn = 0;
  std::uint32_t totalOut = 0;
  for (;;) {
    std::uint8_t word[4];
    const std::uint32_t got = input.Read(word, 4);
    if (got == 0) return true;
    if (got < 4) return false;
    const std::uint32_t n = word[0] | (std::uint32_t{word[1]} << 8) |
                            (std::uint32_t{word[2]} << 16) | (std::uint32_t{word[3]} << 24);
    if (n > capacity) return false;
    std::uint8_t* const block = buffer.get() + (capacity - n);
    if (input.Read(block, n) < n) return false;
    std::uint32_t outputLength = capacity;
    if (DecompressBlock8(block, n, buffer.get(), outputLength) != CODEC_OK) return false;
    if (output.Write(buffer.get(), outputLength) < outputLength) return false;
    if (progress != nullptr) {
      totalIn += n;
      totalOut += outputLength;
      progress(totalIn, totalOut, userData);
    }
  }
}

}  // namespace jov
