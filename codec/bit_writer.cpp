// The one BitWriter primitive that is not on the hot path.
#include "codec/bit_writer.h"

namespace jov {

int ConfigureBits(BitWriter& writer, std::int32_t byteOrder, std::int32_t wordBits) {
  if (byteOrder != -1 && byteOrder != 0) return -1;
  if (wordBits != -1 && wordBits != 8 && wordBits != 16 && wordBits != 32) return -1;
  if (wordBits != -1) {
    writer.wordBits = wordBits;
    writer.wordBytes = wordBits / 8;
  }
  writer.bitBuf = 0;
  writer.bitCount = 0;
  writer.wordPos = nullptr;
  writer.outPos = nullptr;
  return 0;
}

}  // namespace jov
