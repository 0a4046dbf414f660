// MatchWindow: the block compressor's dictionary, a sliding window over the
// input with hash chains.
//
// How it works. The window copies the input into a ring of N + F bytes (N the
// window size, the largest match distance; F the longest match and the
// look-ahead), followed by an F-byte mirror of the ring's first F bytes. The
// compressor moves through the input one position at a time; at each position
// FindBest reports the longest earlier occurrence of the bytes ahead, at most
// N positions back, and enters the position into the tables. Three tables
// index the window:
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
  std::uint32_t bufferBytes = 0;  // buffer's capacity, when lent
  std::uint32_t ringEntries = 0;  // chainNext's and bestLength's capacity, when lent
};

// Releases every table through the AllocHooks; the set is then empty.
void ReleaseTables(MatchTables& tables);

// The owner's input cursor and end, read and advanced by the window.
struct WindowSource {
  const std::uint8_t** pos = nullptr;
  const std::uint8_t* const* end = nullptr;
};

struct MatchWindow {
  std::uint32_t windowSize = 0;   // N: 256 .. 0x800000, set by the owner
  std::uint32_t maxLength = 0;    // F: 8 .. 2048, set by the owner
  std::uint32_t maxChain = 0;     // most chain entries per search; 0: no limit
  std::uint32_t niceLength = 0;   // a match this long ends the walk
  std::uint32_t matchLength = 0;  // in: length to beat (1); out: best length
  std::uint32_t matchOffset = 0;  // out: distance of the best match
  std::uint32_t lookahead = 0;    // bytes held from the current position on
  std::int32_t currentByte = 0;   // byte at the current position, or -1 at the end
  WindowSource source;
  std::uint32_t matchPos = 0;     // ring index of the best match
  std::uint32_t readPos = 0;      // ring index for the next input byte
  std::uint32_t curPos = 0;       // ring index of the current position
  std::uint32_t removePos = 0;    // ring index that leaves the window next
  std::uint32_t ringSize = 0;     // N + F
  std::uint8_t* mirror = nullptr; // buffer + ringSize
  std::uint32_t freeSlots = 0;    // steps left before positions start leaving
  MatchTables tables;              // its own, or the ones borrowed from `lent`
  MatchTables* lent = nullptr;     // set by the owner: tables to borrow, or null
  bool wholeInput = false;         // the input fits: contiguous candidate lists
  std::uint32_t hashedEnd = 0;     // whole input: positions below this are listed
};

// Takes the six tables (allocated, or borrowed from `lent`) and reads the
// first look-ahead; with the whole input in the window, hashes and lists all
// of it. CODEC_OK, or CODEC_OUT_OF_MEMORY with whatever was obtained left for
// CloseWindow (borrowed tables stay with their set).
CodecResult InitWindow(MatchWindow& window);
// Releases the six tables, or hands borrowed ones back; a second call does
// nothing.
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
        w.matchLength = k;
        w.matchPos = c;
        if (k == avail || k >= w.niceLength || k > w.tables.bestLength[c]) return;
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

// The whole input's walk: down the sorted list from the entry below `at`.
inline void WalkList(MatchWindow& w, std::uint32_t at, std::uint32_t count) {
  const std::uint32_t* entry = w.tables.chainNext + at;
  WalkCandidates(w, count, [&] { return *--entry; });
}

// Finds the best match for the current position (matchLength must be 1 on
// entry), enters the position, lets the oldest leave and records the pair.
inline void FindBest(MatchWindow& w) {
  const std::uint32_t p = w.curPos;
  const std::uint32_t startLength = w.matchLength;
  std::uint32_t first = 0;  // ring: the newest candidate; list: P's entry
  std::uint32_t count = 0;
  if (w.wholeInput) {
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
  if (w.maxChain > 0 && count > w.maxChain) count = w.maxChain;
  w.currentByte = w.tables.buffer[p];
  if (startLength >= w.lookahead) {
    w.matchOffset = 0;
    if (w.lookahead == 0) w.currentByte = -1;
    w.tables.bestLength[p] = w.maxLength + 1;
  } else {
    const std::uint32_t pairCandidate = w.tables.pairHead[PairKey(w, p)];
    if (pairCandidate != kNoPosition) {
      if (w.matchLength < 2) {
        w.matchLength = 2;
        w.matchPos = pairCandidate;
      }
      if (w.lookahead >= 3 && count > 0) {
        if (w.wholeInput) {
          WalkList(w, first, count);
        } else {
          WalkChain(w, first, count);
        }
      }
    }
    if (w.matchLength > startLength) {
      w.matchOffset = p > w.matchPos ? p - w.matchPos : w.ringSize - (w.matchPos - p);
    }
    w.tables.bestLength[p] = w.matchLength;
  }
  DropOldest(w, w.removePos);
  w.tables.pairHead[PairKey(w, p)] = p;
}

// Makes the next position current, reading one more input byte if any is left.
inline void AdvanceWindow(MatchWindow& w) {
  const std::uint8_t*& pos = *w.source.pos;
  if (pos < *w.source.end) {
    const std::uint8_t b = *pos++;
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

// Passes over count positions without searching, entering each one.
inline void AcceptBytes(MatchWindow& w, std::uint32_t count) {
  const std::uint32_t passedLength = w.maxLength + 1;
  while (count-- > 0) {
    DropOldest(w, w.removePos);
    const std::uint32_t p = w.curPos;
    if (w.wholeInput) {
      if (p < w.hashedEnd) ++w.tables.chainHead[Hash3(w, p)];
    } else {
      const std::uint32_t h = Hash3(w, p);
      w.tables.chainNext[p] = w.tables.chainHead[h];
      w.tables.chainHead[h] = p;
      ++w.tables.chainCount[h];
    }
    w.tables.bestLength[p] = passedLength;
    w.tables.pairHead[PairKey(w, p)] = p;
    AdvanceWindow(w);
  }
}

}  // namespace jov
