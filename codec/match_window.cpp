// Setup and release of the match window's tables, owned or borrowed, and the
// bucket lists of whole-input mode.
#include "codec/match_window.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace jov {

namespace {

// Replaces block with a fresh one of count * size bytes; null on failure.
template <typename T>
bool Renew(T*& block, std::uint32_t count, std::uint32_t size) {
  CodecFree(block);
  block = static_cast<T*>(CodecAlloc(count, size));
  return block != nullptr;
}

// Grows the set's tables to a window of n + f (never shrinks them); the fixed
// 65536-entry tables are allocated once.
CodecResult TakeLentTables(MatchWindow& w, std::uint32_t n, std::uint32_t f) {
  MatchTables& t = *w.lent;
  if (t.bufferBytes < n + 2 * f || t.buffer == nullptr) {
    t.bufferBytes = Renew(t.buffer, n + 2 * f, 1) ? n + 2 * f : 0;
    if (t.buffer == nullptr) return CODEC_OUT_OF_MEMORY;
  }
  if (t.ringEntries < n + f || t.chainNext == nullptr || t.bestLength == nullptr) {
    t.ringEntries = 0;
    if (!Renew(t.chainNext, n + f, 4) || !Renew(t.bestLength, n + f, 4)) return CODEC_OUT_OF_MEMORY;
    t.ringEntries = n + f;
  }
  for (std::uint32_t** fixed : {&t.chainHead, &t.chainCount, &t.pairHead}) {
    if (*fixed == nullptr && !Renew(*fixed, kHashBuckets, 4)) return CODEC_OUT_OF_MEMORY;
  }
  w.tables = t;
  return CODEC_OK;
}

CodecResult AllocateOwnTables(MatchWindow& w, std::uint32_t n, std::uint32_t f) {
  MatchTables& t = w.tables;
  t.buffer = static_cast<std::uint8_t*>(CodecAllocBytes(n + 2 * f));
  t.chainHead = static_cast<std::uint32_t*>(CodecAlloc(kHashBuckets, 4));
  t.chainNext = static_cast<std::uint32_t*>(CodecAlloc(n + f, 4));
  t.bestLength = static_cast<std::uint32_t*>(CodecAlloc(n + f, 4));
  t.chainCount = static_cast<std::uint32_t*>(CodecAlloc(kHashBuckets, 4));
  if (t.buffer == nullptr || t.chainHead == nullptr || t.chainNext == nullptr ||
      t.bestLength == nullptr || t.chainCount == nullptr) {
    return CODEC_OUT_OF_MEMORY;
  }
  t.pairHead = static_cast<std::uint32_t*>(CodecAlloc(kHashBuckets, 4));
  if (t.pairHead == nullptr) return CODEC_OUT_OF_MEMORY;
  return CODEC_OK;
}

// Whole-input mode: the positions 0 .. hashedEnd-1 sorted by bucket, each
// bucket in input order, into chainNext; chainCount[h] and chainHead[h] both
// at bucket h's first entry. bestLength holds each position's hash meanwhile:
// the searches overwrite it before they read it.
void ListBuckets(MatchWindow& w) {
  std::uint32_t* const listStart = w.tables.chainCount;
  std::uint32_t* const cursor = w.tables.chainHead;
  std::uint32_t* const hashes = w.tables.bestLength;
  std::uint32_t* const list = w.tables.chainNext;
  const std::uint32_t positions = w.hashedEnd;
  std::memset(cursor, 0, kHashBuckets * 4);
  for (std::uint32_t q = 0; q < positions; ++q) {
    const std::uint32_t h = Hash3(w, q);
    hashes[q] = h;
    ++cursor[h];
  }
  std::uint32_t sum = 0;
  for (std::uint32_t h = 0; h < kHashBuckets; ++h) {
    listStart[h] = sum;
    sum += cursor[h];
    cursor[h] = sum;
  }
  // Filled from the back, so each cursor ends at its bucket's first entry.
  for (std::uint32_t q = positions; q-- > 0;) list[--cursor[hashes[q]]] = q;
}

}  // namespace

CodecResult InitWindow(MatchWindow& w) {
  w.tables = MatchTables{};

  const std::uint32_t n = w.windowSize;
  const std::uint32_t f = w.maxLength;
  const CodecResult taken = w.lent != nullptr ? TakeLentTables(w, n, f) : AllocateOwnTables(w, n, f);
  if (taken != CODEC_OK) return taken;

  w.ringSize = n + f;
  w.freeSlots = n;
  w.mirror = w.tables.buffer + w.ringSize;
  std::memset(w.tables.pairHead, 0xFF, kHashBuckets * 4);

  w.readPos = 0;
  w.curPos = 0;
  const std::uint8_t*& pos = *w.source.pos;
  const auto left = static_cast<std::uint32_t>(*w.source.end - pos);
  w.lookahead = std::min(f, left);
  w.wholeInput = left <= n;
  if (w.wholeInput) {
    // Nothing has been written to the owner's output yet, so all of the input
    // is still intact; the cursor still moves by the look-ahead only.
    if (left > 0) std::memmove(w.tables.buffer, pos, left);
    w.hashedEnd = left >= 3 ? left - 2 : 0;
    ListBuckets(w);
  } else {
    w.hashedEnd = 0;
    std::memset(w.tables.chainCount, 0, kHashBuckets * 4);
    if (w.lookahead > 0) std::memmove(w.tables.buffer, pos, w.lookahead);
  }
  if (w.lookahead > 0) pos += w.lookahead;  // an empty input may come as a null pointer
  w.readPos = w.lookahead;
  w.removePos = f;
  return CODEC_OK;
}

void CloseWindow(MatchWindow& w) {
  if (w.lent == nullptr) ReleaseTables(w.tables);
  w.tables = MatchTables{};
}

void ReleaseTables(MatchTables& t) {
  CodecFree(t.pairHead);
  CodecFree(t.chainCount);
  CodecFree(t.bestLength);
  CodecFree(t.chainNext);
  CodecFree(t.chainHead);
  CodecFree(t.buffer);
  t = MatchTables{};
}

}  // namespace jov
