// Setup and release of the match window's tables, owned or borrowed, and the
// bucket lists of whole-input mode.
#include "codec/match_window.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace jov {

namespace {

// Replaces block with a fresh one of count * size bytes; null on failure.
template <typename T>
bool Renew(T*& block, std::uint32_t count, std::uint32_t size) {
  CodecFree(block);
  block = static_cast<T*>(CodecAlloc(count, size));
  return block != nullptr;
}

// Grows the set's tables to a window of n + f and tier chains of tierEntries
// (never shrinks them); the fixed 65536-entry tables are allocated once.
CodecResult TakeLentTables(MatchWindow& w, std::uint32_t n, std::uint32_t f, std::uint32_t tierEntries) {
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
  if (tierEntries > 0 && t.tierEntries < tierEntries) {
    t.tierEntries = 0;
    for (std::uint32_t*& prev : t.tierPrev) {
      if (!Renew(prev, tierEntries, 4)) return CODEC_OUT_OF_MEMORY;
    }
    t.tierEntries = tierEntries;
  }
  w.tables = t;
  return CODEC_OK;
}

CodecResult AllocateOwnTables(MatchWindow& w, std::uint32_t n, std::uint32_t f, std::uint32_t tierEntries) {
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
  if (tierEntries > 0) {
    for (std::uint32_t*& prev : t.tierPrev) {
      prev = static_cast<std::uint32_t*>(CodecAlloc(tierEntries, 4));
      if (prev == nullptr) return CODEC_OUT_OF_MEMORY;
    }
  }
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

// The tier chains: for each key length K, every position with K input bytes
// linked to the previous one whose K bytes hash alike. pairHead serves as the
// chains' heads meanwhile; InitWindow clears it afterwards.
template <std::uint32_t kKey>
std::uint32_t TierHash(const std::uint8_t* b) {
  // Whole words, then the key's last bytes from one more word: its other
  // bytes lie within the buffer (N + 2F bytes) but past the key, so they are
  // masked off.
  std::uint64_t h = 0;
  std::uint32_t k = 0;
  for (; k + 8 <= kKey; k += 8) h = (h ^ mem::Read64(b + k)) * 0x9E3779B97F4A7C15u;
  if constexpr (kKey % 8 != 0) {
    constexpr std::uint32_t kTailBits = 8 * (kKey % 8);
    const std::uint64_t word = mem::Read64(b + k);
    const std::uint64_t tail = std::endian::native == std::endian::little
                                   ? word & ((std::uint64_t{1} << kTailBits) - 1)
                                   : word >> (64 - kTailBits);
    h = (h ^ tail) * 0x9E3779B97F4A7C15u;
  }
  return static_cast<std::uint32_t>(h >> 48);
}

template <std::uint32_t kKey>
void ChainTier(MatchWindow& w, std::uint32_t* prev) {
  std::uint32_t* const head = w.tables.pairHead;
  std::memset(head, 0xFF, kHashBuckets * 4);
  const std::uint8_t* const buf = w.tables.buffer;
  const std::uint32_t end = w.inputLength - kKey + 1;
  for (std::uint32_t q = 0; q < end; ++q) {
    std::uint32_t& newest = head[TierHash<kKey>(buf + q)];
    prev[q] = newest;
    newest = q;
  }
}

template <std::size_t... kTier>
void ChainEveryTier(MatchWindow& w, std::index_sequence<kTier...>) {
  ((w.inputLength >= kTierKeys[kTier] ? ChainTier<kTierKeys[kTier]>(w, w.tables.tierPrev[kTier]) : void()), ...);
}

void ChainTiers(MatchWindow& w) { ChainEveryTier(w, std::make_index_sequence<kTierCount>()); }

}  // namespace

void detail::WalkTiers(MatchWindow& w, std::uint32_t from, std::uint32_t oldest) {
  const std::uint8_t* const buf = w.tables.buffer;
  const std::uint32_t p = w.curPos;
  const std::uint8_t* const cur = buf + p;
  const std::uint32_t avail = w.lookahead;
  std::uint32_t best = w.matchLength;
  std::uint32_t tier = 0;
  for (;;) {
    // The best is shorter than the look-ahead, so P has the key's bytes and
    // is on the chain.
    while (tier + 1 < kTierCount && best >= kTierKeys[tier + 1] - 1) ++tier;
    const std::uint32_t* const prev = w.tables.tierPrev[tier];
    const std::uint32_t switchLength = tier + 1 < kTierCount ? kTierKeys[tier + 1] - 1 : kNoPosition;
    std::uint32_t c = prev[p];
    while (c != kNoPosition && c >= from) c = prev[c];
    std::uint16_t curTail = mem::Read16(cur + best - 1);
    bool climbed = false;
    for (; c != kNoPosition && c >= oldest; c = prev[c]) {
      const std::uint8_t* cand = buf + c;
      if (mem::Read16(cand + best - 1) != curTail) continue;
      // A chain holds hash collisions too: compare from the first byte.
      const std::uint32_t k = ExtendMatch(cand, cur, 0, avail);
      if (k <= best) continue;
      best = k;
      if (TakeLonger(w, c, k)) return;
      if (k >= switchLength) {
        from = c;
        climbed = true;
        break;
      }
      curTail = mem::Read16(cur + best - 1);
    }
    if (!climbed) return;
  }
}

CodecResult InitWindow(MatchWindow& w, const std::uint8_t* input, std::uint32_t length) {
  w.tables = MatchTables{};
  w.input = input;
  w.inputLength = length;
  w.position = 0;

  const std::uint32_t n = w.windowSize;
  const std::uint32_t f = w.maxLength;
  w.wholeInput = length <= n;
  w.tiers = w.wholeInput && length <= kTierInputLimit && length >= kTierKeys[0];
  const std::uint32_t tierEntries = w.tiers ? length : 0;
  const CodecResult taken =
      w.lent != nullptr ? TakeLentTables(w, n, f, tierEntries) : AllocateOwnTables(w, n, f, tierEntries);
  if (taken != CODEC_OK) return taken;

  w.ringSize = n + f;
  w.freeSlots = n;
  w.mirror = w.tables.buffer + w.ringSize;

  w.readPos = 0;
  w.curPos = 0;
  w.lookahead = std::min(f, length);
  if (w.wholeInput) {
    // Nothing has been written to the owner's output yet, so all of the input
    // is still intact.
    if (length > 0) std::memmove(w.tables.buffer, input, length);
    w.inputRead = length;
    w.hashedEnd = length >= 3 ? length - 2 : 0;
    if (w.tiers) ChainTiers(w);
    ListBuckets(w);
  } else {
    w.hashedEnd = 0;
    std::memset(w.tables.chainCount, 0, kHashBuckets * 4);
    std::memmove(w.tables.buffer, input, w.lookahead);
    w.inputRead = w.lookahead;
  }
  std::memset(w.tables.pairHead, 0xFF, kHashBuckets * 4);
  w.readPos = w.lookahead;
  w.removePos = f;
  return CODEC_OK;
}

void CloseWindow(MatchWindow& w) {
  if (w.lent == nullptr) ReleaseTables(w.tables);
  w.tables = MatchTables{};
}

void ReleaseTables(MatchTables& t) {
  for (std::uint32_t* prev : t.tierPrev) CodecFree(prev);
  CodecFree(t.pairHead);
  CodecFree(t.chainCount);
  CodecFree(t.bestLength);
  CodecFree(t.chainNext);
  CodecFree(t.chainHead);
  CodecFree(t.buffer);
  t = MatchTables{};
}

}  // namespace jov
