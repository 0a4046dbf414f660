// Setup and release of the match window's tables.
#include "codec/match_window.h"

#include <algorithm>

namespace jov {

CodecResult InitWindow(MatchWindow& w) {
  w.buffer = nullptr;
  w.chainHead = nullptr;
  w.chainNext = nullptr;
  w.bestLength = nullptr;
  w.chainCount = nullptr;
  w.pairHead = nullptr;

  const std::uint32_t n = w.windowSize;
  const std::uint32_t f = w.maxLength;
  w.buffer = static_cast<std::uint8_t*>(CodecAllocBytes(n + 2 * f));
  w.chainHead = static_cast<std::uint32_t*>(CodecAlloc(kHashBuckets, 4));
  w.chainNext = static_cast<std::uint32_t*>(CodecAlloc(n + f, 4));
  w.bestLength = static_cast<std::uint32_t*>(CodecAlloc(n + f, 4));
  w.chainCount = static_cast<std::uint32_t*>(CodecAlloc(kHashBuckets, 4));
  if (w.buffer == nullptr || w.chainHead == nullptr || w.chainNext == nullptr ||
      w.bestLength == nullptr || w.chainCount == nullptr) {
    return CODEC_OUT_OF_MEMORY;
  }
  w.pairHead = static_cast<std::uint32_t*>(CodecAlloc(kHashBuckets, 4));
  if (w.pairHead == nullptr) return CODEC_OUT_OF_MEMORY;

  w.ringSize = n + f;
  w.freeSlots = n;
  w.mirror = w.buffer + w.ringSize;
  CodecFill(w.chainCount, 0, kHashBuckets * 4);
  CodecFill(w.pairHead, 0xFF, kHashBuckets * 4);

  w.readPos = 0;
  w.curPos = 0;
  const std::uint8_t*& pos = *w.source.pos;
  const auto left = static_cast<std::uint32_t>(*w.source.end - pos);
  w.lookahead = std::min(f, left);
  if (w.lookahead > 0) {  // an empty input may come as a null pointer
    CodecMove(w.buffer, pos, w.lookahead);
    pos += w.lookahead;
  }
  w.readPos = w.lookahead;
  w.removePos = f;
  return CODEC_OK;
}

void CloseWindow(MatchWindow& w) {
  CodecFree(w.pairHead);
  w.pairHead = nullptr;
  CodecFree(w.chainCount);
  w.chainCount = nullptr;
  CodecFree(w.bestLength);
  w.bestLength = nullptr;
  CodecFree(w.chainNext);
  w.chainNext = nullptr;
  CodecFree(w.chainHead);
  w.chainHead = nullptr;
  CodecFree(w.buffer);
  w.buffer = nullptr;
}

}  // namespace jov
