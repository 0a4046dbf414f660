// MatchWindow: the block compressor's dictionary, a sliding window over the
// input with hash chains.
//
// How it works. The window copies the input into a ring of N + F bytes (N the
// window size, the largest match distance; F the longest match and the
// look-ahead), followed by an F-byte mirror of the ring's first F bytes. The
// compressor moves through the input one position at a time, in order; at a
// position it either asks FindMatch for the longest earlier occurrence of the
// bytes ahead, at most N positions back, or passes over it (SkipPositions);
// either way the position enters the tables. Three tables index the window:
// - hash chains over 3-byte prefixes: chainHead per bucket, chainNext per ring
//   index (the next older position of the same bucket), and chainCount, the
//   number of window positions in each bucket;
// - pairHead, the newest window position for every 2-byte prefix, or none;
// - bestLength, per ring index, the best length found there (F + 1 when the
//   position was passed over without a search).
//
// Invariants between calls:
// 1. The window is the last N positions before the current one; each of them
//    and every look-ahead byte is in the ring. A ring byte is overwritten only
//    after its position has left the window.
// 2. Following chainNext from chainHead[h] chainCount[h] - 1 times visits
//    exactly the window positions of bucket h, newest first. Leaving positions
//    are never unlinked; the count keeps walks from reaching them.
// 3. pairHead[k] is none exactly when no window position starts with key k.
// 4. For a ring index i < F written by AdvanceWindow, the mirror byte
//    buffer[ringSize + i] equals buffer[i], so comparisons that run past the
//    ring's end read on into the mirror and never test for wrap-around.
//
// Why each shortcut is there:
// - Walks are bounded by the bucket count and by maxChain, not by unlinking.
// - One pairHead lookup finds the nearest 2-byte match and shows at once when
//   no match is possible, in which case no chain is walked.
// - The quick test (bytes L-1 and L first) rejects most candidates after one
//   or two byte compares: only a candidate that agrees there can beat L.
// - Hash3 is a bijection on the third byte for fixed first two bytes, so once
//   a candidate agrees in bytes 0 and 1 and shares the bucket, byte 2 agrees.
// - The length compare runs 8 bytes at a time while 8 bytes of look-ahead
//   remain, then byte by byte; it reads only bytes the byte-wise compare could
//   read, so it finds the same lengths.
// - bestLength and niceLength end walks early.
//
// Whole-input mode: contiguous candidate lists. Following chainNext is a chain
// of dependent loads, each a likely cache miss, and the quick test rejects
// nearly every candidate, so a walk costs about one memory latency per
// candidate. When the whole input fits in the window (n <= N; always for the
// stream's 64 KiB blocks at level 10), no position ever leaves the window
// before the last search, and the ring index of every position is its input
// offset. InitWindow then copies the whole input into the ring, hashes every
// position that has three input bytes once, and sorts the positions by bucket
// (a counting sort, stable, so each bucket's positions are in input order).
// The tables change roles:
// - chainNext holds the sorted positions: bucket h occupies list entries
//   chainCount[h] up to the start of the next bucket;
// - chainCount[h] is the bucket's first list entry and does not change;
// - chainHead[h] is the list entry of the next position of bucket h to enter:
//   entering a position adds 1 to it.
// At a search at position P of bucket h, chainHead[h] is P's own entry, the
// entries below it down to chainCount[h] are exactly the earlier positions of
// the bucket, and chainHead[h] - chainCount[h] is their number, which is the
// chainCount[h] the ring would hold then, since nothing has left. Read from
// P's entry downwards they come newest first: the candidates of the chain
// walk in the same order, under the same maxChain cap and the same early
// ends, so every search reports the same match. Only the reads differ: one
// sequential array, whose next entries the processor loads while it tests
// the current one. Positions without three input bytes are never searched
// with a walk (a walk needs a look-ahead of 3), so they enter nothing. The
// ring-and-chain tables serve windows that slide (n > N).
//
// Longer keys for long buckets. In whole-input mode a search in a bucket of
// thousands of positions (zeros, table rows, runs) visits up to maxChain
// candidates, and once the best match is L bytes long only candidates that
// agree in L + 1 bytes can still raise it. So InitWindow also chains every
// position to the previous one whose first K bytes hash alike, for each key
// length K of kTierKeys (the tiers). Once a walk's best length reaches K - 1
// it leaves the bucket list for the K-byte chain of P: every candidate that
// could still raise the best agrees with P in K bytes, so it is on that
// chain, and the chain skips the rest. The walk keeps the bucket walk's
// bounds: the chain is followed from the candidate it left at (the newer
// entries of the chain are hash collisions: any true one would have raised
// the best before) down to the oldest position the bucket walk would have
// reached under maxChain, which is a position because each bucket's list is
// in input order. Candidates are met newest first as before and the early
// ends test the same candidates, so every search reports the same match. The
// tiers are built for inputs up to kTierInputLimit bytes (every block of the
// block stream), where their tables hold 16-bit entries; all of them, and the
// bucket counts, in one pass over the input. With the tiers, InitWindow also
// keeps each position's list entry and the number of earlier positions of
// its bucket (listRank, listBefore), so a search reads what chainHead and
// chainCount would give, and a skipped position costs no hashing.
//
// Why these keys: each tier costs about five instructions a position to
// build, paid for every position, while a tier saves only the candidates of
// walks that reach its length. Counted with callgrind over every 64 KiB block
// of the standard corpus at level 10, keys {5, 11, 24} cost 296 instructions
// a byte, against 314 for {5, 8, 11, 16, 32, 64}, 300 for {5, 11} and 303
// for {5, 8, 11, 16}. 11 is sharp: best lengths of 10 and 12 are common
// there, and {5, 8, 10, 16} cost 444. 24 bounds the walks of records that
// repeat a long prefix, which {5, 11} alone leave to the 11-byte chain.
//
// Lent tables. A window either owns its tables (allocated by InitWindow and
// released by CloseWindow through the AllocHooks) or borrows them from a
// MatchTables set that outlives it, so that a stream compressing block after
// block allocates once. Every table is set up by InitWindow to the same
// state either way (the ones the window does not clear are never read before
// they are written), so a borrowed set changes no result.
//
// Every ring index, length and count is unsigned 32-bit, so the 32- and 64-bit
// builds behave identically. The hot operations are defined inline here so
// that the compressor's loop expands them.
#pragma once

#include <bit>
#include <cstdint>

#include "codec/codec.h"
#include "codec/mem_access.h"

namespace jov {

inline constexpr std::uint32_t kHashBuckets = 65536;
inline constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;

// The key lengths of the tiers, shortest first, and the largest input they
// are built for: a block whose positions, list entries and counts fit 16
// bits, so their tables take 2 bytes a position.
inline constexpr std::uint32_t kTierCount = 3;
inline constexpr std::uint32_t kTierKeys[kTierCount] = {5, 11, 24};
inline constexpr std::uint32_t kTierInputLimit = 65536;
// The tier tables' layout: tier t's links start at t * kTierStride in
// tierPrev, and its heads at t * kTierHeadStride in tierScratch, so that one
// base and a constant offset reach each tier. The heads take a quarter as
// many buckets as there are positions (1024 to 16384); after them
// tierScratch holds the 16-bit bucket counts of the listing.
inline constexpr std::uint32_t kTierStride = kTierInputLimit;
inline constexpr std::uint32_t kTierHeadStride = kTierInputLimit / 4;
inline constexpr std::uint32_t kTierScratchEntries = kTierCount * kTierHeadStride + kHashBuckets;

// Tables that outlive a window: a MatchWindow whose `lent` points here takes
// them in InitWindow, growing any that is too small, and leaves them here at
// CloseWindow. Capacities are in entries.
struct MatchTables {
  std::uint8_t* buffer = nullptr;       // N + 2F bytes: ring and mirror
  std::uint32_t* chainHead = nullptr;   // 65536
  std::uint32_t* chainNext = nullptr;   // N + F
  std::uint32_t* bestLength = nullptr;  // N + F
  std::uint32_t* chainCount = nullptr;  // 65536
  std::uint32_t* pairHead = nullptr;    // 65536
  // Whole input within the tier limit only:
  std::uint16_t* tierPrev = nullptr;     // kTierCount * kTierStride: the chains
  std::uint16_t* tierScratch = nullptr;  // kTierScratchEntries: heads and counts
  std::uint16_t* listRank = nullptr;     // n, each position's list entry
  std::uint16_t* listBefore = nullptr;   // n, earlier positions of its bucket
  std::uint32_t bufferBytes = 0;  // buffer's capacity, when lent
  std::uint32_t ringEntries = 0;  // chainNext's and bestLength's capacity, when lent
  std::uint32_t tierEntries = 0;  // listRank's and listBefore's capacity, when lent
};

// Releases every table through the AllocHooks; the set is then empty.
void ReleaseTables(MatchTables& tables);

// What a search found: length 1 (and offset 0) when nothing is worth coding.
struct Match {
  std::uint32_t length = 1;
  std::uint32_t offset = 0;
};

struct MatchWindow {
  std::uint32_t windowSize = 0;   // N: 256 .. 0x800000, set by the owner
  std::uint32_t maxLength = 0;    // F: 8 .. 2048, set by the owner
  std::uint32_t niceLength = 0;   // a match this long ends the walk, set by the owner
  MatchTables* lent = nullptr;    // set by the owner: tables to borrow, or null
  const std::uint8_t* input = nullptr;  // the input, read in order
  std::uint32_t inputLength = 0;
  std::uint32_t inputRead = 0;    // input bytes copied into the ring so far
  std::uint32_t position = 0;     // the next position to enter
  std::uint32_t lookahead = 0;    // bytes held from the current position on
  std::uint32_t matchLength = 0;  // the walk's best length so far
  std::uint32_t matchPos = 0;     // ring index of that match
  std::uint32_t readPos = 0;      // ring index for the next input byte
  std::uint32_t curPos = 0;       // ring index of the current position
  std::uint32_t removePos = 0;    // ring index that leaves the window next
  std::uint32_t ringSize = 0;     // N + F
  std::uint8_t* mirror = nullptr; // buffer + ringSize
  std::uint32_t freeSlots = 0;    // steps left before positions start leaving
  MatchTables tables;              // its own, or the ones borrowed from `lent`
  bool wholeInput = false;         // the input fits: contiguous candidate lists
  bool tiers = false;              // whole input within kTierInputLimit: tier chains built
  std::uint32_t hashedEnd = 0;     // whole input: positions below this are listed
};

// Takes the tables (allocated, or borrowed from `lent`) for input[0, length)
// and reads the first look-ahead; with the whole input in the window, hashes
// and lists all of it. The input must stay readable, and each byte intact
// until the window has read it, while the window is open. CODEC_OK, or
// CODEC_OUT_OF_MEMORY with whatever was obtained left for CloseWindow
// (borrowed tables stay with their set).
CodecResult InitWindow(MatchWindow& window, const std::uint8_t* input, std::uint32_t length);
// Releases the tables, or hands borrowed ones back; a second call does nothing.
void CloseWindow(MatchWindow& window);

inline std::uint32_t Hash3(const MatchWindow& w, std::uint32_t p) {
  const std::uint8_t* b = w.tables.buffer + p;
  const std::uint32_t x = (((std::uint32_t{b[0]} << 5) ^ b[1]) << 5) ^ b[2];
  return ((x * 0x9F5Fu) >> 5) & 0xFFFFu;
}

inline std::uint32_t PairKey(const MatchWindow& w, std::uint32_t p) {
  return w.tables.buffer[p] + 256u * w.tables.buffer[p + 1];
}

// Lets the position at ring index r leave, once the window is full.
inline void DropOldest(MatchWindow& w, std::uint32_t r) {
  if (w.freeSlots > 0) {
    --w.freeSlots;
    return;
  }
  // With the whole input listed, chainCount holds bucket starts; a position
  // leaves only at the final step, after the last search.
  if (!w.wholeInput) --w.tables.chainCount[Hash3(w, r)];
  std::uint32_t& pair = w.tables.pairHead[PairKey(w, r)];
  if (pair == r) pair = kNoPosition;
}

namespace detail {
// Number of equal bytes of a and b from index k on, below limit.
inline std::uint32_t ExtendMatch(const std::uint8_t* a, const std::uint8_t* b,
                                 std::uint32_t k, std::uint32_t limit) {
  if constexpr (std::endian::native == std::endian::little) {
    while (k + 8 <= limit) {
      const std::uint64_t diff = mem::Read64(a + k) ^ mem::Read64(b + k);
      if (diff != 0) return k + static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
      k += 8;
    }
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

// Raises the window's best to candidate c's length k when it is longer; true
// when the walk must end there.
inline bool TakeLonger(MatchWindow& w, std::uint32_t c, std::uint32_t k) {
  w.matchLength = k;
  w.matchPos = c;
  return k == w.lookahead || k >= w.niceLength || k > w.tables.bestLength[c];
}

// Continues a whole-input walk on the tier chains: `from` raised the best to
// at least the first tier's key length less one, and positions below
// `oldest` are beyond the bucket walk's reach.
void WalkTiers(MatchWindow& w, std::uint32_t from, std::uint32_t oldest);

// A whole-input walk with tiers: down the sorted list from the entry below
// `at`, count candidates at most, onto the tier chains once the best is long
// enough. Out of line, as WalkTiers: its loop then keeps its state in
// registers.
void WalkBucket(MatchWindow& w, std::uint32_t at, std::uint32_t count);
}  // namespace detail

// Tests up to count candidates, taken from next() newest first, raising
// matchLength and matchPos on every strictly longer match.
template <typename NextCandidate>
inline void WalkCandidates(MatchWindow& w, std::uint32_t count, NextCandidate next) {
  const std::uint8_t* const buf = w.tables.buffer;
  const std::uint8_t* const cur = buf + w.curPos;
  const std::uint32_t avail = w.lookahead;
  std::uint32_t best = w.matchLength;
  // The four bytes of the quick test as two 16-bit words: bytes best-1 and
  // best, then bytes 0 and 1. All four must agree either way.
  std::uint16_t curTail = mem::Read16(cur + best - 1);
  const std::uint16_t curHead = mem::Read16(cur);
  for (;;) {
    const std::uint32_t c = next();
    const std::uint8_t* cand = buf + c;
    if (mem::Read16(cand + best - 1) == curTail && mem::Read16(cand) == curHead) {
      const std::uint32_t k = detail::ExtendMatch(cand, cur, 3, avail);
      if (k > best) {
        best = k;
        if (detail::TakeLonger(w, c, k)) return;
        curTail = mem::Read16(cur + best - 1);
      }
    }
    if (--count == 0) return;
  }
}

// The ring's walk: from first along chainNext.
inline void WalkChain(MatchWindow& w, std::uint32_t first, std::uint32_t count) {
  std::uint32_t c = first;
  WalkCandidates(w, count, [&] {
    const std::uint32_t candidate = c;
    c = w.tables.chainNext[c];
    return candidate;
  });
}

// The whole input's walk: down the sorted list from the entry below `at`,
// onto the tier chains once the best is long enough.
inline void WalkList(MatchWindow& w, std::uint32_t at, std::uint32_t count) {
  const std::uint32_t* entry = w.tables.chainNext + at;
  if (!w.tiers) {
    WalkCandidates(w, count, [&] { return *--entry; });
    return;
  }
  detail::WalkBucket(w, at, count);
}

// Ring mode: makes the next position current, reading one more input byte if
// any is left.
inline void AdvanceRing(MatchWindow& w) {
  if (w.inputRead < w.inputLength) {
    const std::uint8_t b = w.input[w.inputRead++];
    w.tables.buffer[w.readPos] = b;
    if (w.readPos < w.maxLength) w.mirror[w.readPos] = b;
  } else if (w.lookahead > 0) {
    --w.lookahead;
  }
  const std::uint32_t ring = w.ringSize;
  if (++w.readPos == ring) w.readPos = 0;
  if (++w.curPos == ring) w.curPos = 0;
  if (++w.removePos == ring) w.removePos = 0;
}

// The best match at position pos, which must be the window's next position
// and lie within the input; visits at most maxChain candidates (0: no limit)
// and enters the position.
inline Match FindMatch(MatchWindow& w, std::uint32_t pos, std::uint32_t maxChain) {
  const std::uint32_t p = w.curPos;
  if (w.wholeInput) {
    const std::uint32_t left = w.inputLength - pos;
    w.lookahead = left < w.maxLength ? left : w.maxLength;
  }
  std::uint32_t first = 0;  // ring: the newest candidate; list: P's entry
  std::uint32_t count = 0;
  if (w.tiers) {
    first = w.tables.listRank[p];
    count = w.tables.listBefore[p];
  } else if (w.wholeInput) {
    if (p < w.hashedEnd) {
      const std::uint32_t h = Hash3(w, p);
      first = w.tables.chainHead[h]++;
      count = first - w.tables.chainCount[h];
    }
  } else {
    const std::uint32_t h = Hash3(w, p);
    first = w.tables.chainHead[h];
    w.tables.chainNext[p] = first;
    count = w.tables.chainCount[h]++;
    w.tables.chainHead[h] = p;
  }
  if (maxChain > 0 && count > maxChain) count = maxChain;
  Match found;
  if (w.lookahead <= 1) {
    w.tables.bestLength[p] = w.maxLength + 1;
  } else {
    const std::uint32_t pairCandidate = w.tables.pairHead[PairKey(w, p)];
    if (pairCandidate != kNoPosition) {
      w.matchLength = 2;
      w.matchPos = pairCandidate;
      if (w.lookahead >= 3 && count > 0) {
        if (w.wholeInput) {
          WalkList(w, first, count);
        } else {
          WalkChain(w, first, count);
        }
      }
      found.length = w.matchLength;
      found.offset = p > w.matchPos ? p - w.matchPos : w.ringSize - (w.matchPos - p);
    }
    w.tables.bestLength[p] = found.length;
  }
  ++w.position;
  if (w.wholeInput) {
    w.tables.pairHead[PairKey(w, p)] = p;
    ++w.curPos;
  } else {
    DropOldest(w, w.removePos);
    w.tables.pairHead[PairKey(w, p)] = p;
    AdvanceRing(w);
  }
  return found;
}

// Passes over the next count positions without searching, entering each one.
inline void SkipPositions(MatchWindow& w, std::uint32_t count) {
  const std::uint32_t passedLength = w.maxLength + 1;
  w.position += count;
  if (w.wholeInput) {
    std::uint32_t p = w.curPos;
    const std::uint32_t end = p + count;
    for (; p < end; ++p) {
      if (!w.tiers && p < w.hashedEnd) ++w.tables.chainHead[Hash3(w, p)];
      w.tables.bestLength[p] = passedLength;
      w.tables.pairHead[PairKey(w, p)] = p;
    }
    w.curPos = end;
    return;
  }
  while (count-- > 0) {
    DropOldest(w, w.removePos);
    const std::uint32_t p = w.curPos;
    const std::uint32_t h = Hash3(w, p);
    w.tables.chainNext[p] = w.tables.chainHead[h];
    w.tables.chainHead[h] = p;
    ++w.tables.chainCount[h];
    w.tables.bestLength[p] = passedLength;
    w.tables.pairHead[PairKey(w, p)] = p;
    AdvanceRing(w);
  }
}

}  // namespace jov
