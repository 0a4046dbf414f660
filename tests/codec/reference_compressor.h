// A second, deliberately plain implementation of the compressor: byte-wise
// compares, no shortcuts, tables as std::vector. The production compressor
// must produce exactly its bytes; any optimisation that changes one output bit
// shows up as a difference.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/bit_writer.h"
#include "codec/level_table.h"

namespace jov::test {

// Builds a compressed block by hash-chain search over a ring buffer, with a lazy choice between
// neighbouring matches. Run loops over Step, which indexes positions, searches the last one
// through Find and leaves the result in len_, off_, avail_ and codePos_. Step then advances, so
// cur_ is already one past the searched position while Run chooses literal, match or later match.
// Drop unlinks what leaves the window, and must read its bytes before Advance overwrites them.
class ReferenceCompressor {
 public:
  // Levels count from 1, so level 1 reads entry 0. The input is held by reference and must outlive
  // Run.
  ReferenceCompressor(const std::vector<std::uint8_t>& input, int level)
      : in_(input), lp_(LevelTable[static_cast<std::size_t>(level - 1)]) {}

  std::vector<std::uint8_t> Run() {
    const auto n = static_cast<std::uint32_t>(in_.size());
    N_ = std::min<std::uint32_t>(lp_.maxOffset, 0x800000);
    if (n < N_) N_ = std::max<std::uint32_t>(n, 256);
    F_ = 2048;
    ring_ = N_ + F_;
    // The last F_ bytes mirror the ring's start, so a compare near its end runs on without
    // wrapping.
    buf_.assign(N_ + 2 * F_, 0);
    head_.assign(65536, 0);
    next_.assign(ring_, 0);
    best_.assign(ring_, 0);
    count_.assign(65536, 0);
    pair_.assign(65536, 0xFFFFFFFFu);
    free_ = N_;
    la_ = std::min(F_, n);
    for (std::uint32_t i = 0; i < la_; ++i) buf_[i] = in_[i];
    src_ = la_;
    rd_ = la_;
    cur_ = 0;
    // As ring_ is N_ + F_, position F_ lies N_ behind position 0; rm_ keeps that distance.
    rm_ = F_;
    nice_ = lp_.niceLength;

    // Room for any window: far 3-byte matches can outgrow OutputBound.
    std::vector<std::uint8_t> out(2 * std::size_t{n} + 1024);
    CompressStats stats{};
    BitWriter w;
    ConfigureBits(w, 0, 8);
    w.outPos = out.data();
    w.stats = &stats;
    w.lastOffset = 1;

    std::uint32_t runStart = 0, runLength = 0;
    chain_ = lp_.maxChain;
    Step(0, 0);
    while (avail_ > 0) {
      if (runLength == 0) runStart = codePos_;
      const std::uint32_t L = len_, D = off_;
      // The coding rule and the lazy weights are written out here, not taken
      // from block_format.h and level_table.h, so that a fault in those
      // shows up as a difference.
      if (L < 2 || (L == 2 && D > 1280)) {
        ++runLength;
        chain_ = lp_.maxChain;
        Step(1, 0);
        continue;
      }
      std::uint32_t maxAhead = 0;
      std::int32_t cost1 = 0;
      if (lp_.lazyTries > 0 && L < lp_.maxLazy && D != w.lastOffset) {
        cost1 = CodedMatchCost(w, L, D);
        // At most L - 1, so that length - skip in the Step after the match cannot wrap below zero.
        maxAhead = std::min(lp_.lazyTries, L - 1);
      }
      std::uint32_t ahead = 0;
      bool later = false;
      while (ahead < maxAhead && avail_ > L) {
        chain_ = L < lp_.goodLength ? lp_.maxChain : lp_.maxChain >> 2;
        Step(1, 0);
        ++ahead;
        if (len_ >= 2) {
          const std::int32_t cost2 = CodedMatchCost(w, len_, off_);
          // Each byte passed costs 9, each byte of reach gains 5: one step ahead and one byte
          // longer is 10 against 9, so cost2 may equal cost1; at equal length it must be more than
          // 4 lower.
          if (cost2 != -1 &&
              cost1 + 5 * static_cast<std::int32_t>(ahead + len_ - L) > cost2 + 9 * static_cast<std::int32_t>(ahead)) {
            later = true;
            break;
          }
        }
      }
      if (later) {
        runLength += ahead;
        continue;
      }
      EmitLiteralRun(w, in_.data() + runStart, runLength);
      runLength = 0;
      EmitMatch(w, L, D);
      chain_ = lp_.maxChain;
      // The look-ahead already indexed some positions: with L = 5 and ahead = 2, two more are
      // inserted before the next search.
      Step(L, 1 + ahead);
    }
    EmitLiteralRun(w, in_.data() + runStart, runLength);
    EmitEndMarker(w);
    out.resize(static_cast<std::size_t>(w.outPos - out.data()));
    return out;
  }

 private:
  std::uint32_t H(std::uint32_t p) const {
    const std::uint32_t x = (((std::uint32_t{buf_[p]} << 5) ^ buf_[p + 1]) << 5) ^ buf_[p + 2];
    return ((x * 0x9F5Fu) >> 5) & 0xFFFF;
  }
  std::uint32_t K(std::uint32_t p) const { return buf_[p] + 256u * buf_[p + 1]; }
  void Drop(std::uint32_t r) {
    // The first N_ calls remove nothing, as no position is that old yet.
    if (free_ > 0) { --free_; return; }
    --count_[H(r)];
    if (pair_[K(r)] == r) pair_[K(r)] = 0xFFFFFFFFu;
  }
  void Advance() {
    if (src_ < in_.size()) {
      const std::uint8_t b = in_[src_++];
      buf_[rd_] = b;
      if (rd_ < F_) buf_[ring_ + rd_] = b;
    } else if (la_ > 0) {
      --la_;
    }
    rd_ = (rd_ + 1) % ring_;
    cur_ = (cur_ + 1) % ring_;
    rm_ = (rm_ + 1) % ring_;
  }
  void Find() {
    const std::uint32_t P = cur_;
    const std::uint32_t h = H(P);
    const std::uint32_t first = head_[h];
    next_[P] = first;
    std::uint32_t cnt = count_[h]++;
    // Chains have no end mark; the count bounds the walk, and a chain_ of 0 leaves it uncapped.
    if (chain_ > 0 && cnt > chain_) cnt = chain_;
    head_[h] = P;
    cb_ = buf_[P];
    if (1 >= la_) {
      moff_ = 0;
      if (la_ == 0) cb_ = -1;
      best_[P] = F_ + 1;
    } else {
      const std::uint32_t c2 = pair_[K(P)];
      if (c2 != 0xFFFFFFFFu) {
        mlen_ = 2;
        mpos_ = c2;
        if (la_ >= 3) {
          std::uint32_t c = first;
          for (std::uint32_t v = 0; v < cnt; ++v, c = next_[c]) {
            const std::uint32_t L = mlen_;
            if (buf_[c + L - 1] != buf_[P + L - 1] || buf_[c + L] != buf_[P + L] || buf_[c] != buf_[P] ||
                buf_[c + 1] != buf_[P + 1]) {
              continue;
            }
            // An equal hash and equal first two bytes imply an equal third, so counting starts at
            // 3.
            std::uint32_t k = 3;
            while (k < la_ && buf_[c + k] == buf_[P + k]) ++k;
            if (k > L) {
              mlen_ = k;
              mpos_ = c;
              // Past best_[c], an older position matching even longer here would also have matched
              // c beyond best_[c], so the walk stops.
              if (k == la_ || k >= nice_ || k > best_[c]) break;
            }
          }
        }
      }
      // Across the wrap, with ring_ 2304, P 10 and mpos_ 2300, the distance is 2304 - 2290 = 14.
      if (mlen_ > 1) moff_ = P > mpos_ ? P - mpos_ : ring_ - (mpos_ - P);
      best_[P] = mlen_;
    }
    // Dropped only after the search, so a match exactly N_ back is still found.
    Drop(rm_);
    pair_[K(P)] = P;
  }
  void Step(std::uint32_t length, std::uint32_t skip) {
    if (skip > 0) {
      for (std::uint32_t i = 0; i < length - skip; ++i) {
        Drop(rm_);
        const std::uint32_t P = cur_, h = H(P);
        next_[P] = head_[h];
        head_[h] = P;
        // Never searched, so F_ + 1, above any k, keeps Find from stopping at this position.
        best_[P] = F_ + 1;
        ++count_[h];
        pair_[K(P)] = P;
        Advance();
      }
    }
    mlen_ = 1;
    Find();
    len_ = mlen_;
    off_ = moff_;
    Advance();
    // Advance has already run: a 5-byte input leaves la_ at 4, so avail_ is 5 and codePos_ 0.
    avail_ = cb_ == -1 ? 0 : la_ + 1;
    if (cb_ == -1) len_ = 0;
    codePos_ = src_ - avail_;
  }

  const std::vector<std::uint8_t>& in_;
  const LevelParams& lp_;
  std::uint32_t N_ = 0, F_ = 0, ring_ = 0, free_ = 0, la_ = 0, rd_ = 0, cur_ = 0, rm_ = 0, nice_ = 0;
  std::size_t src_ = 0;
  std::vector<std::uint8_t> buf_;
  std::vector<std::uint32_t> head_, next_, best_, count_, pair_;
  std::uint32_t chain_ = 0, mlen_ = 1, moff_ = 0, mpos_ = 0, len_ = 0, off_ = 0, avail_ = 0;
  std::uint32_t codePos_ = 0;
  std::int32_t cb_ = 0;
};

}  // namespace jov::test
