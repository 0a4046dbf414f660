// The match finder against a plain model of its search, driven by the same
// random sequence of searches and skips: every search must report the same
// (length, offset). The rows reach the ring, the whole-input bucket lists and
// their tier chains, and every early end of a walk. The word size of the
// output does not enter here: it only changes how the bit writer packs the
// flags, never what the finder reports, so one run covers every word size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/level_table.h"
#include "codec/match_window.h"
#include "tests/test_util.h"

namespace jov {
namespace {

using test::Bytes;

struct Found {
  std::uint32_t length = 1, offset = 0;
  bool operator==(const Found&) const = default;
};

// The finder's bucket of the 3 bytes at b: collisions between different
// prefixes are part of what a walk visits and counts, so the model must
// share them.
std::uint32_t BucketOf(const std::uint8_t* b) {
  const std::uint32_t x = (((std::uint32_t{b[0]} << 5) ^ b[1]) << 5) ^ b[2];
  return ((x * 0x9F5Fu) >> 5) & 0xFFFFu;
}

// How often the model's walks took each way out, and how far the best match
// climbed: the rows are checked to reach every branch.
struct Reached {
  std::uint64_t lookaheadStops = 0;   // a match as long as the bytes left
  std::uint64_t niceStops = 0;        // a match of niceLength or more
  std::uint64_t bestLengthStops = 0;  // longer than the candidate's own best
  std::uint64_t cappedWalks = 0;      // maxChain reached with window candidates left
  std::uint64_t cappedBeforeLonger = 0;  // ... and a longer match among them (best >= 4)
  std::uint64_t ties = 0;             // an older candidate as long as the best (3 or more)
  std::uint64_t tiesKept = 0;         // ... that the best still had at the walk's end, 5 or more
  std::uint64_t raisedFrom[kTierCount] = {};  // raised while best >= kTierKeys[t] - 1

  void Add(const Reached& r) {
    lookaheadStops += r.lookaheadStops;
    niceStops += r.niceStops;
    bestLengthStops += r.bestLengthStops;
    cappedWalks += r.cappedWalks;
    cappedBeforeLonger += r.cappedBeforeLonger;
    ties += r.ties;
    tiesKept += r.tiesKept;
    for (std::uint32_t t = 0; t < kTierCount; ++t) raisedFrom[t] += r.raisedFrom[t];
  }
};

// The search, written plainly in input positions, as the reference compressor
// searches: a position enters when it is searched or passed over; the window
// at position P is P - N .. P - 1; a 2-byte match with the newest window
// position of the same 2 bytes is the fallback; buckets are lists of entered
// positions, walked newest first; byte compares start at 0. Nothing here
// knows of rings, sorted lists or tiers.
class ReferenceFinder {
 public:
  ReferenceFinder(const Bytes& input, std::uint32_t windowSize, std::uint32_t maxLength,
                  std::uint32_t niceLength)
      : in_(input), n_(static_cast<std::uint32_t>(input.size())), window_(windowSize),
        maxLength_(maxLength), nice_(niceLength), bestLength_(input.size()),
        newestPair_(65536, kNoPosition), buckets_(kHashBuckets) {}

  std::uint32_t Position() const { return pos_; }
  const Reached& Stats() const { return reached_; }

  // The best match at the next position, visiting at most maxChain (0: all)
  // candidates of its bucket.
  Found Search(std::uint32_t maxChain) {
    const std::uint32_t p = pos_;
    const std::uint32_t lookahead = std::min(maxLength_, n_ - p);
    const std::uint32_t windowStart = p > window_ ? p - window_ : 0;
    Found found;
    std::uint32_t best = maxLength_ + 1;  // what a later walk sees as this position's best
    if (lookahead >= 2) {
      const std::uint32_t pair = newestPair_[PairOf(p)];
      if (pair != kNoPosition && pair >= windowStart) {
        std::uint32_t length = 2;
        std::uint32_t at = pair;
        if (lookahead >= 3) Walk(p, lookahead, windowStart, maxChain, length, at);
        found = {length, p - at};
      }
      best = found.length;
    }
    Enter(p, best);
    return found;
  }

  void Skip(std::uint32_t count) {
    while (count-- > 0) Enter(pos_, maxLength_ + 1);
  }

 private:
  std::uint32_t PairOf(std::uint32_t p) const { return in_[p] + 256u * in_[p + 1]; }

  std::uint32_t Common(std::uint32_t c, std::uint32_t p, std::uint32_t limit) const {
    std::uint32_t k = 0;
    while (k < limit && in_[c + k] == in_[p + k]) ++k;
    return k;
  }

  // Newest first; only a strictly longer match is taken, and the walk ends at
  // the first one that fills the look-ahead, reaches niceLength or beats the
  // best found at the candidate itself.
  void Walk(std::uint32_t p, std::uint32_t lookahead, std::uint32_t windowStart, std::uint32_t maxChain,
            std::uint32_t& length, std::uint32_t& at) {
    const std::vector<std::uint32_t>& bucket = buckets_[BucketOf(&in_[p])];
    std::uint32_t visited = 0;
    bool tied = false;
    for (std::size_t i = bucket.size(); i-- > 0;) {
      const std::uint32_t c = bucket[i];
      if (c < windowStart) break;
      if (maxChain > 0 && visited == maxChain) {
        ++reached_.cappedWalks;
        if (length >= kTierKeys[0] - 1) NoteLongerBeyond(bucket, i, p, lookahead, windowStart, length);
        break;
      }
      ++visited;
      const std::uint32_t k = Common(c, p, lookahead);
      if (k == length && k >= 3) {
        ++reached_.ties;
        tied = true;
      }
      if (k <= length) continue;
      tied = false;
      for (std::uint32_t t = 0; t < kTierCount; ++t) {
        if (length >= kTierKeys[t] - 1) ++reached_.raisedFrom[t];
      }
      length = k;
      at = c;
      if (k == lookahead) {
        ++reached_.lookaheadStops;
        return;
      }
      if (k >= nice_) {
        ++reached_.niceStops;
        return;
      }
      if (k > bestLength_[c]) {
        ++reached_.bestLengthStops;
        return;
      }
    }
    if (tied && length >= kTierKeys[0]) ++reached_.tiesKept;
  }

  // Whether a few more candidates past the cap hold a longer match: the tier
  // chains must stop at the cap's oldest candidate as the bucket walk does.
  void NoteLongerBeyond(const std::vector<std::uint32_t>& bucket, std::size_t i, std::uint32_t p,
                        std::uint32_t lookahead, std::uint32_t windowStart, std::uint32_t length) {
    for (std::size_t seen = 0; seen < 256; ++seen, --i) {
      if (bucket[i] < windowStart) return;
      if (Common(bucket[i], p, lookahead) > length) {
        ++reached_.cappedBeforeLonger;
        return;
      }
      if (i == 0) return;
    }
  }

  void Enter(std::uint32_t p, std::uint32_t best) {
    bestLength_[p] = best;
    // Only positions with a byte after them, or two, can start a pair or a
    // walk's candidate; the finder's entries for the last two are never read.
    if (p + 1 < n_) newestPair_[PairOf(p)] = p;
    if (p + 2 < n_) buckets_[BucketOf(&in_[p])].push_back(p);
    ++pos_;
  }

  const Bytes& in_;
  const std::uint32_t n_, window_, maxLength_, nice_;
  std::uint32_t pos_ = 0;
  std::vector<std::uint32_t> bestLength_;
  std::vector<std::uint32_t> newestPair_;
  std::vector<std::vector<std::uint32_t>> buckets_;
  Reached reached_;
};

// ---- Generated inputs ----

enum class Kind {
  kPieces,      // copies of one random piece's prefixes, 3 to 400 bytes long: one long bucket, every tier
  kZeroRuns,    // zero runs of up to 3000 bytes, each followed by a few varying bytes
  kCounter,     // 6-byte records sharing 3 bytes, then a counter: thousands in one bucket
  kCollisions,  // tokens of 3-byte prefixes that share a bucket but differ
  kWords,       // text of a small vocabulary: many short matches and ties
  kMixed,       // a quarter of each of the above
};

Bytes RandomRange(std::mt19937& gen, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

void Pieces(Bytes& out, std::size_t n, std::mt19937& gen) {
  static constexpr std::uint32_t kShared[] = {3,  4,  5,  6,  7,  8,  9,  11, 12, 13,  15,  16,  17, 20,
                                              31, 32, 33, 40, 63, 64, 65, 80, 100, 130, 200, 300, 400};
  const Bytes base = RandomRange(gen, 400);
  const std::size_t start = out.size();
  while (out.size() < n) {
    const std::uint32_t r = gen() % 10;
    if (r < 6) {
      const std::uint32_t shared = kShared[gen() % std::size(kShared)];
      out.insert(out.end(), base.begin(), base.begin() + shared);
      const Bytes tail = RandomRange(gen, 1 + gen() % 12);
      out.insert(out.end(), tail.begin(), tail.end());
    } else if (r < 8 && out.size() - start > 400) {
      // An exact repeat of earlier bytes: equally long matches at several offsets.
      const std::size_t length = 20 + gen() % 280;
      const std::size_t from = start + gen() % (out.size() - start - length);
      for (std::size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
    } else {
      const Bytes noise = RandomRange(gen, 1 + gen() % 30);
      out.insert(out.end(), noise.begin(), noise.end());
    }
  }
}

void ZeroRuns(Bytes& out, std::size_t n, std::mt19937& gen) {
  static constexpr std::uint8_t kVarying[] = {1, 2, 3, 0x80, 0xFF};
  while (out.size() < n) {
    out.insert(out.end(), 1 + gen() % 3000, 0);
    const std::uint32_t count = 1 + gen() % 8;
    for (std::uint32_t i = 0; i < count; ++i) {
      out.push_back(gen() % 2 == 0 ? kVarying[gen() % std::size(kVarying)] : static_cast<std::uint8_t>(gen()));
    }
  }
}

void Counter(Bytes& out, std::size_t n, std::mt19937& gen) {
  std::uint32_t counter = gen() % 4096;
  while (out.size() < n) {
    counter += 1 + gen() % 3;
    out.insert(out.end(), {0x10, 0x20, 0x30, static_cast<std::uint8_t>(counter >> 8),
                           static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(gen() % 4)});
  }
}

void Collisions(Bytes& out, std::size_t n, std::mt19937& gen) {
  // Sixteen different 3-byte prefixes of one bucket.
  const Bytes seed = RandomRange(gen, 3);
  const std::uint32_t bucket = BucketOf(seed.data());
  std::vector<Bytes> prefixes;
  const std::uint32_t firstPair = gen() % 65536;
  for (std::uint32_t pair = 0; prefixes.size() < 16; ++pair) {
    std::uint8_t b[3] = {static_cast<std::uint8_t>((firstPair + pair) >> 8),
                         static_cast<std::uint8_t>(firstPair + pair), 0};
    for (std::uint32_t third = 0; third < 256; ++third) {
      b[2] = static_cast<std::uint8_t>(third);
      if (BucketOf(b) == bucket) prefixes.push_back(Bytes(b, b + 3));
    }
  }
  while (out.size() < n) {
    const Bytes& prefix = prefixes[gen() % (gen() % 2 == 0 ? 4 : prefixes.size())];
    out.insert(out.end(), prefix.begin(), prefix.end());
    const std::uint32_t count = gen() % 4;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(gen() % 2));
  }
}

void Words(Bytes& out, std::size_t n, std::mt19937& gen) {
  std::vector<std::string> vocabulary(64);
  for (auto& word : vocabulary) {
    const std::uint32_t length = 2 + gen() % 8;
    for (std::uint32_t i = 0; i < length; ++i) word += static_cast<char>('a' + gen() % 8);
  }
  while (out.size() < n) {
    const std::string& word = vocabulary[gen() % (gen() % 3 == 0 ? vocabulary.size() : 8)];
    out.insert(out.end(), word.begin(), word.end());
    out.push_back(gen() % 5 == 0 ? '\n' : ' ');
  }
}

// n bytes of the kind, ending in a copy of earlier bytes so that the last
// searches find matches cut short by the end of the input.
Bytes MakeInput(Kind kind, std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  const std::size_t tail = n >= 64 ? std::min<std::size_t>(n / 8, 2500) : 0;
  const std::size_t body = n - tail;
  Bytes out;
  switch (kind) {
    case Kind::kPieces: Pieces(out, body, gen); break;
    case Kind::kZeroRuns: ZeroRuns(out, body, gen); break;
    case Kind::kCounter: Counter(out, body, gen); break;
    case Kind::kCollisions: Collisions(out, body, gen); break;
    case Kind::kWords: Words(out, body, gen); break;
    case Kind::kMixed:
      Pieces(out, body / 4, gen);
      ZeroRuns(out, body / 2, gen);
      Collisions(out, body * 3 / 4, gen);
      Words(out, body, gen);
      break;
  }
  out.resize(body);
  if (tail > 0) {
    const std::size_t from = gen() % (body - tail);
    for (std::size_t i = 0; i < tail; ++i) out.push_back(out[from + i]);
  }
  return out;
}

// ---- Driving both ----

struct Op {
  bool search;
  std::uint32_t arg;  // maxChain of a search, or the positions skipped
  Found expected;
};

struct Row {
  const char* what;
  Kind kind;
  std::uint32_t size;
  std::uint32_t windowSize;  // N
  std::uint32_t maxLength;   // F
  int level;                 // niceLength (held to F) and maxChain
  bool sparse = false;       // long skips between short bursts of searches

  bool Tiers() const { return size <= windowSize && size <= kTierInputLimit && size >= kTierKeys[0]; }
};

// The ops as the compressor issues them (a search at each literal, lazy
// look-aheads with a quarter of maxChain, a coded match's positions passed
// over), mixed at random with uncapped walks, tiny caps and odd skips; the
// model's answers are the expected ones.
std::vector<Op> PlanOps(const Row& row, const Bytes& input, Reached& reached) {
  const LevelParams& lp = LevelTable[static_cast<std::size_t>(row.level - 1)];
  const std::uint32_t nice = std::min(lp.niceLength, row.maxLength);
  ReferenceFinder model(input, row.windowSize, row.maxLength, nice);
  std::mt19937 gen(row.size * 31u + row.windowSize + static_cast<std::uint32_t>(row.level));
  const auto n = static_cast<std::uint32_t>(input.size());
  std::vector<Op> ops;
  std::uint32_t lastLength = 1;
  std::uint32_t burst = 0;
  while (model.Position() < n) {
    const std::uint32_t left = n - model.Position();
    std::uint32_t skip = 0;
    const std::uint32_t r = gen() % 100;
    if (row.sparse && ++burst % 24 == 0) {
      skip = 4000 + gen() % 8000;
    } else if (lastLength >= 3 && r < 45) {
      skip = lastLength - 1 - (gen() % 3 == 0 ? std::min<std::uint32_t>(lastLength - 1, gen() % 3) : 0);
    } else if (r >= 95) {
      skip = 1 + gen() % (r == 99 ? 600 : 16);
    }
    skip = std::min(skip, left - 1);
    if (skip > 0) {
      model.Skip(skip);
      ops.push_back({false, skip, {}});
    }
    const std::uint32_t c = gen() % 100;
    std::uint32_t maxChain = lp.maxChain;
    if (c < 25) {
      maxChain = lp.maxChain >> 2;
    } else if (c < 27) {
      maxChain = 0;
    } else if (c < 32) {
      maxChain = 1 + gen() % 3;
    }
    const Found found = model.Search(maxChain);
    ops.push_back({true, maxChain, found});
    lastLength = found.length;
  }
  reached.Add(model.Stats());
  return ops;
}

// Replays ops on a window; the index of the first search that reports
// otherwise than the model, or ops.size().
std::size_t Replay(const Row& row, const Bytes& input, const std::vector<Op>& ops, MatchTables* lent,
                   Found& got, std::uint32_t& at) {
  const LevelParams& lp = LevelTable[static_cast<std::size_t>(row.level - 1)];
  MatchWindow w;
  w.windowSize = row.windowSize;
  w.maxLength = row.maxLength;
  w.niceLength = std::min(lp.niceLength, row.maxLength);
  w.lent = lent;
  EXPECT_EQ(InitWindow(w, input.data(), static_cast<std::uint32_t>(input.size())), CODEC_OK);
  EXPECT_EQ(w.wholeInput, row.size <= row.windowSize);
  EXPECT_EQ(w.tiers, row.Tiers());
  std::uint32_t pos = 0;
  std::size_t i = 0;
  for (; i < ops.size(); ++i) {
    if (!ops[i].search) {
      SkipPositions(w, ops[i].arg);
      pos += ops[i].arg;
      continue;
    }
    const Match m = FindMatch(w, pos, ops[i].arg);
    got = {m.length, m.offset};
    at = pos++;
    if (!(got == ops[i].expected)) break;
  }
  CloseWindow(w);
  return i;
}

constexpr std::uint32_t kWhole = 0;  // windowSize: the input's size (at least 256), as the compressor fits it

std::vector<Row> Rows() {
  std::vector<Row> rows = {
      // The ring: inputs longer than the window.
      {"ring N=256 below F, long bucket, every tier's lengths", Kind::kPieces, 40000, 256, 2048, 6},
      {"ring N=4096, F=64", Kind::kPieces, 40000, 4096, 64, 8},
      {"ring N=1024, zero runs, look-ahead stops", Kind::kZeroRuns, 30000, 1024, 2048, 10},
      {"ring N=8192, thousands of records in one bucket", Kind::kCounter, 40000, 8192, 2048, 9},
      {"ring N=4096, F=8, bucket collisions", Kind::kCollisions, 30000, 4096, 8, 3},
      {"ring N=65536, text", Kind::kWords, 70000, 65536, 2048, 7},
      {"ring N=32768, mixed, F=16", Kind::kMixed, 40000, 32768, 16, 4},
      {"ring N=512, mixed, nice 8", Kind::kMixed, 20000, 512, 2048, 1},
      // The whole input in the window, with tier chains.
      {"whole, long bucket, every tier", Kind::kPieces, 60000, kWhole, 2048, 10},
      {"whole, long bucket capped at 4", Kind::kPieces, 30000, kWhole, 2048, 1},
      {"whole, N larger than the input, nice 16", Kind::kPieces, 30000, 40000, 2048, 4},
      {"whole, F=64, nice held to F", Kind::kPieces, 20000, kWhole, 64, 9},
      {"whole, F=8", Kind::kPieces, 20000, kWhole, 8, 2},
      {"whole, zero runs", Kind::kZeroRuns, 50000, 65536, 2048, 8},
      {"whole, records past maxChain 8", Kind::kCounter, 40000, 65536, 2048, 2},
      {"whole, records, uncapped level", Kind::kCounter, 20000, kWhole, 2048, 10},
      {"whole, bucket collisions, F=64", Kind::kCollisions, 30000, kWhole, 64, 6},
      {"whole, text", Kind::kWords, 40000, kWhole, 2048, 5},
      // Inputs too short for the first tier's key, and barely long enough.
      {"whole, 1 byte", Kind::kWords, 1, 256, 2048, 10},
      {"whole, 3 bytes", Kind::kWords, 3, 256, 2048, 10},
      {"whole, 4 bytes", Kind::kZeroRuns, 4, 256, 2048, 10},
      {"whole, 5 bytes", Kind::kZeroRuns, 5, 256, 2048, 10},
      {"whole, 9 bytes", Kind::kZeroRuns, 9, 256, 8, 1},
      {"whole, 40 bytes", Kind::kWords, 40, 256, 2048, 10},
      // Above the tier limit: bucket lists alone.
      {"whole, over the tier limit", Kind::kPieces, kTierInputLimit + 5000, 0x200000, 2048, 10, true},
  };
  // Every level's niceLength and maxChain, on mixed data, in both modes.
  for (int level = 1; level <= 10; ++level) {
    rows.push_back({"every level, whole", Kind::kMixed, 12000, kWhole, 2048, level});
    rows.push_back({"every level, ring N=2048", Kind::kMixed, 12000, 2048, 2048, level});
  }
  for (Row& row : rows) {
    if (row.windowSize == kWhole) row.windowSize = std::max<std::uint32_t>(row.size, 256);
  }
  return rows;
}

TEST(MatchFinderTest, ReportsWhatThePlainSearchFinds) {
  // One set of lent tables serves every row in turn, so that tables grown,
  // reused smaller and reused for the other mode are all covered.
  MatchTables lent;
  Reached withoutTiers, withTiers;  // the ring and the plain bucket lists; the tier chains
  std::uint32_t seed = 1;
  for (const Row& row : Rows()) {
    const Bytes input = MakeInput(row.kind, row.size, seed++);
    Reached reached;
    const std::vector<Op> ops = PlanOps(row, input, reached);
    (row.Tiers() ? withTiers : withoutTiers).Add(reached);
    for (MatchTables* tables : {static_cast<MatchTables*>(nullptr), &lent}) {
      Found got;
      std::uint32_t at = 0;
      const std::size_t i = Replay(row, input, ops, tables, got, at);
      if (i < ops.size()) {
        ADD_FAILURE() << row.what << " (level " << row.level << ", " << (tables ? "lent" : "own")
                      << " tables): at position " << at << " with maxChain " << ops[i].arg << " the finder found ("
                      << got.length << ", " << got.offset << "), the plain search (" << ops[i].expected.length
                      << ", " << ops[i].expected.offset << ")";
      }
    }
  }
  ReleaseTables(lent);

  // The rows reach every way a walk ends, with tier chains and without, and
  // on the tier chains every tier raises the best.
  for (const Reached* r : {&withoutTiers, &withTiers}) {
    const char* mode = r == &withTiers ? "with tiers" : "without tiers";
    EXPECT_GT(r->lookaheadStops, 0u) << mode;
    EXPECT_GT(r->niceStops, 0u) << mode;
    EXPECT_GT(r->bestLengthStops, 0u) << mode;
    EXPECT_GT(r->cappedWalks, 0u) << mode;
    EXPECT_GT(r->cappedBeforeLonger, 0u) << mode;
    EXPECT_GT(r->ties, 0u) << mode;
    EXPECT_GT(r->tiesKept, 0u) << mode;
  }
  for (std::uint32_t t = 0; t < kTierCount; ++t) EXPECT_GT(withTiers.raisedFrom[t], 0u) << "tier " << t;
}

// The model compares from the first byte where the finder, having matched
// two bytes and the bucket, skips the third: that holds only because the
// bucket is a bijection on the third byte for fixed first two.
TEST(MatchFinderTest, BucketTellsTheThirdByteForFixedFirstTwo) {
  std::vector<std::uint32_t> seenAt(kHashBuckets, kNoPosition);  // the pair that last took each bucket
  std::uint32_t repeats = 0;
  for (std::uint32_t pair = 0; pair < 65536; ++pair) {
    for (std::uint32_t third = 0; third < 256; ++third) {
      const std::uint8_t b[3] = {static_cast<std::uint8_t>(pair >> 8), static_cast<std::uint8_t>(pair),
                                 static_cast<std::uint8_t>(third)};
      std::uint32_t& at = seenAt[BucketOf(b)];
      if (at == pair) ++repeats;
      at = pair;
    }
  }
  EXPECT_EQ(repeats, 0u);
}

}  // namespace
}  // namespace jov
