// Setup and release of the match window's tables, owned or borrowed, and the
// bucket lists of whole-input mode.
#include "codec/match_window.h"

#include <algorithm>
#include <bit>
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
  if (tierEntries > 0) {
    if (t.tierPrev == nullptr && !Renew(t.tierPrev, kTierCount * kTierStride, 2)) return CODEC_OUT_OF_MEMORY;
    if (t.tierScratch == nullptr && !Renew(t.tierScratch, kTierScratchEntries, 2)) return CODEC_OUT_OF_MEMORY;
    if (t.tierEntries < tierEntries) {
      t.tierEntries = 0;
      if (!Renew(t.listRank, tierEntries, 2) || !Renew(t.listBefore, tierEntries, 2)) return CODEC_OUT_OF_MEMORY;
      t.tierEntries = tierEntries;
    }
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
    for (std::uint16_t** table : {&t.listRank, &t.listBefore}) {
      *table = static_cast<std::uint16_t*>(CodecAlloc(tierEntries, 2));
      if (*table == nullptr) return CODEC_OUT_OF_MEMORY;
    }
    t.tierPrev = static_cast<std::uint16_t*>(CodecAlloc(kTierCount * kTierStride, 2));
    t.tierScratch = static_cast<std::uint16_t*>(CodecAlloc(kTierScratchEntries, 2));
    if (t.tierPrev == nullptr || t.tierScratch == nullptr) return CODEC_OUT_OF_MEMORY;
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

// The tier chains and, with them, the bucket lists: one pass over the input
// enters every position in the chain of each key length K it has K input
// bytes for, linked to the previous one whose K bytes hash alike (both
// counted from 1, 0: none), and counts it in its bucket. The count so far is
// the position's number of earlier positions of the bucket (listBefore);
// listRank holds its bucket until the counts become bucket starts, then its
// list entry.
std::uint32_t TierHeadBits(std::uint32_t length) {
  return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::bit_width(length - 1)), 12, 16) - 2;
}

constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15u;

// The first kBytes (1 to 8) bytes of a word read from memory, the others zero.
template <std::uint32_t kBytes>
std::uint64_t FirstBytes(std::uint64_t word) {
  static_assert(kBytes >= 1 && kBytes <= 8);
  if constexpr (kBytes == 8) {
    return word;
  } else {
    return std::endian::native == std::endian::little ? word & ((std::uint64_t{1} << (8 * kBytes)) - 1)
                                                      : word >> (64 - 8 * kBytes);
  }
}

// The hash of the kKey bytes at `at`, 8 at a time: each key's hash goes on
// from the hash of its whole words before the last, which the compiler
// computes once for all the keys of a position. Reads only words that hold
// key bytes: for a position with the key's bytes, at most 7 bytes past the
// input, within the buffer's N + 2F (F is at least 8).
template <std::uint32_t kKey>
std::uint64_t KeyHash(const std::uint8_t* at) {
  static_assert(kKey >= 1);
  constexpr std::uint32_t kHead = kKey - (kKey - 1) % 8 - 1;  // the bytes before the last word's
  const std::uint64_t last = FirstBytes<kKey - kHead>(mem::Read64(at + kHead));
  if constexpr (kHead == 0) {
    return last * kMix;
  } else {
    return (KeyHash<kHead>(at) ^ last) * kMix;
  }
}

struct TierChains {
  std::uint16_t* heads;  // tier t's at t * kTierHeadStride
  std::uint16_t* prev;   // tier t's at t * kTierStride
  std::uint32_t shift;   // 64 less the heads' bits

  // Links fit 16 bits: a chained position is at most kTierInputLimit - 5.
  // The tier's offsets are added to the pointers, where they fold into the
  // addresses, not to the 32-bit indexes.
  template <std::uint32_t kTier>
  void Enter(std::uint64_t hash, std::size_t link) const {
    std::uint16_t& newest = (heads + kTier * kTierHeadStride)[hash >> shift];
    (prev + kTier * kTierStride)[link] = newest;
    newest = static_cast<std::uint16_t>(link);
  }
};

struct BucketCounts {
  std::uint16_t* counts;  // per bucket
  std::uint16_t* rank;
  std::uint16_t* before;

  void Count(const MatchWindow& w, std::uint32_t q) const {
    const std::uint32_t h = Hash3(w, q);
    const std::uint16_t earlier = counts[h];
    rank[q] = static_cast<std::uint16_t>(h);
    before[q] = earlier;
    counts[h] = static_cast<std::uint16_t>(earlier + 1);
  }
};

// Enters the position q, which has every key's bytes, in every tier.
template <std::size_t... kTiers>
void EnterAll(const TierChains& chains, const std::uint8_t* buf, std::uint32_t q,
              std::index_sequence<kTiers...>) {
  (chains.Enter<kTiers>(KeyHash<kTierKeys[kTiers]>(buf + q), std::size_t{q} + 1), ...);
}

// Enters the position q in the tiers whose keys it has the bytes for.
template <std::size_t... kTiers>
void EnterWithin(const TierChains& chains, const std::uint8_t* buf, std::uint32_t q, std::uint32_t n,
                 std::index_sequence<kTiers...>) {
  ((q + kTierKeys[kTiers] <= n ? chains.Enter<kTiers>(KeyHash<kTierKeys[kTiers]>(buf + q), std::size_t{q} + 1)
                               : void()),
   ...);
}

void ChainTiers(MatchWindow& w) {
  static_assert(kTierHeadStride == 1u << 14 && kTierInputLimit <= 65536);
  constexpr std::uint32_t kLongestKey = kTierKeys[kTierCount - 1];
  constexpr auto kTiers = std::make_index_sequence<kTierCount>();
  const std::uint32_t n = w.inputLength;
  const std::uint32_t bits = TierHeadBits(n);
  const TierChains chains{w.tables.tierScratch, w.tables.tierPrev, 64 - bits};
  for (std::uint32_t t = 0; t < kTierCount; ++t) {
    std::memset(chains.heads + t * kTierHeadStride, 0, (std::size_t{1} << bits) * 2);
    chains.prev[t * kTierStride] = 0;  // link 0 leads nowhere else (see ScanChain)
  }
  const BucketCounts list{w.tables.tierScratch + kTierCount * kTierHeadStride, w.tables.listRank,
                          w.tables.listBefore};
  std::memset(list.counts, 0, kHashBuckets * 2);

  const std::uint8_t* const buf = w.tables.buffer;
  const std::uint32_t positions = w.hashedEnd;
  const std::uint32_t wholeEnd = n >= kLongestKey ? n - kLongestKey + 1 : 0;  // positions with every key
  for (std::uint32_t q = 0; q < wholeEnd; ++q) {
    list.Count(w, q);
    EnterAll(chains, buf, q, kTiers);
  }
  for (std::uint32_t q = wholeEnd; q < positions; ++q) {
    list.Count(w, q);
    EnterWithin(chains, buf, q, n, kTiers);
  }

  // The counts become bucket starts (their sum, positions, fits 16 bits),
  // and each position takes its place in the list.
  std::uint32_t sum = 0;
  for (std::uint32_t h = 0; h < kHashBuckets; ++h) {
    const std::uint32_t count = list.counts[h];
    list.counts[h] = static_cast<std::uint16_t>(sum);
    sum += count;
  }
  std::uint32_t* const sorted = w.tables.chainNext;
  for (std::uint32_t q = 0; q < positions; ++q) {
    const std::uint32_t entry = list.counts[list.rank[q]] + std::uint32_t{list.before[q]};
    list.rank[q] = static_cast<std::uint16_t>(entry);
    sorted[entry] = q;
  }
  for (std::uint32_t q = positions; q < n; ++q) {
    list.rank[q] = 0;
    list.before[q] = 0;
  }
}
}  // namespace

namespace {

// The first link above `oldest` from `link` on whose candidate agrees with the
// tail word at the quick test's place (tailBase + link: chain links count
// from 1), or a link at or below `oldest` when none does. Kept apart and
// small, so that the scan over a chain holds everything in registers.
// Links only fall along a chain, and link 0 (prev[0] is 0) stays 0 with its
// quick test reading within the buffer, so the bound is tested every second
// link: a candidate found past it counts as none.
inline std::uint32_t ScanChain(const std::uint16_t* prev, std::uint32_t link, std::uint32_t oldest,
                               const std::uint8_t* tailBase, std::uint16_t tail) {
  for (;;) {
    if (mem::Read16(tailBase + link) == tail) break;
    link = prev[link];
    if (mem::Read16(tailBase + link) == tail) break;
    link = prev[link];
    if (link <= oldest) break;
  }
  return link;
}

// The entry from `entry` down (exclusive) to `end` (inclusive) whose
// candidate's first four bytes agree with head under mask, or null.
inline const std::uint32_t* ScanList(const std::uint32_t* entry, const std::uint32_t* end,
                                     const std::uint8_t* buf, std::uint32_t head, std::uint32_t mask) {
  // Four entries a round while four are left, then one at a time.
  while (entry - end >= 4) {
    if (((mem::Read32(buf + entry[-1]) ^ head) & mask) == 0) return entry - 1;
    if (((mem::Read32(buf + entry[-2]) ^ head) & mask) == 0) return entry - 2;
    if (((mem::Read32(buf + entry[-3]) ^ head) & mask) == 0) return entry - 3;
    if (((mem::Read32(buf + entry[-4]) ^ head) & mask) == 0) return entry - 4;
    entry -= 4;
  }
  while (entry != end) {
    --entry;
    if (((mem::Read32(buf + *entry) ^ head) & mask) == 0) return entry;
  }
  return nullptr;
}

}  // namespace

void detail::WalkBucket(MatchWindow& w, std::uint32_t at, std::uint32_t count) {
  static_assert(kTierKeys[0] == 5);
  const std::uint32_t* entry = w.tables.chainNext + at;
  const std::uint32_t* const end = entry - count;
  const std::uint32_t oldest = *end;
  const std::uint8_t* const buf = w.tables.buffer;
  const std::uint8_t* const cur = buf + w.curPos;
  // The best is 2 or 3 until the walk moves to the chains at 4, so the quick
  // test is one compare of the first four bytes under a mask of best + 1.
  const std::uint32_t head = mem::Read32(cur);
  constexpr std::uint8_t kThreeBytes[4] = {0xFF, 0xFF, 0xFF, 0};
  std::uint32_t mask = w.matchLength == 2 ? mem::Read32(kThreeBytes) : 0xFFFFFFFFu;
  while ((entry = ScanList(entry, end, buf, head, mask)) != nullptr) {
    const std::uint32_t c = *entry;
    const std::uint32_t k = ExtendMatch(buf + c, cur, w.matchLength + 1, w.lookahead);
    if (TakeLonger(w, c, k)) return;
    if (k >= kTierKeys[0] - 1) {
      WalkTiers(w, c, oldest);
      return;
    }
    if (entry == end) return;
    mask = 0xFFFFFFFFu;
  }
}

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
    const std::uint16_t* const prev = w.tables.tierPrev + tier * kTierStride;
    const std::uint32_t switchLength = tier + 1 < kTierCount ? kTierKeys[tier + 1] - 1 : kNoPosition;
    // Chain links count positions from 1, so that 0 ends a chain and one
    // comparison with the bounds (themselves counted from 0) tests both.
    std::uint32_t link = prev[p + 1];
    while (link > from) link = prev[link];
    bool climbed = false;
    for (;;) {
      // Candidate link - 1 read at best - 1: the quick test's two bytes.
      link = ScanChain(prev, link, oldest, buf + best - 2, mem::Read16(cur + best - 1));
      if (link <= oldest) break;
      const std::uint32_t c = link - 1;
      link = prev[link];
      // A chain holds hash collisions too: compare from the first byte.
      const std::uint32_t k = ExtendMatch(buf + c, cur, 0, avail);
      if (k <= best) continue;
      best = k;
      if (TakeLonger(w, c, k)) return;
      if (k >= switchLength) {
        from = c;
        climbed = true;
        break;
      }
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
    if (w.tiers) {
      ChainTiers(w);
    } else {
      ListBuckets(w);
    }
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
  CodecFree(t.tierScratch);
  CodecFree(t.tierPrev);
  CodecFree(t.listBefore);
  CodecFree(t.listRank);
  CodecFree(t.pairHead);
  CodecFree(t.chainCount);
  CodecFree(t.bestLength);
  CodecFree(t.chainNext);
  CodecFree(t.chainHead);
  CodecFree(t.buffer);
  t = MatchTables{};
}

}  // namespace jov
