// Block stream encoding and decoding over in-memory streams.
#include <gtest/gtest.h>

#include "blockstream/block_stream.h"
#include "codec/compress_block.h"
#include "tests/memory_stream.h"
#include "tests/test_util.h"

namespace jov {
namespace {

using test::Bytes;
using test::Hex;
using test::MemoryStream;

using Totals = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
std::int32_t RecordTotals(std::uint32_t in, std::uint32_t out, void* user) {
  static_cast<Totals*>(user)->emplace_back(in, out);
  return 1;
}

Bytes Frame(const Bytes& block) {
  const auto n = static_cast<std::uint32_t>(block.size());
  Bytes f(4 + block.size());
  for (int i = 0; i < 4; ++i) f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  std::copy(block.begin(), block.end(), f.begin() + 4);
  return f;
}

Bytes Encode(const Bytes& input, std::uint32_t blockSize = 65536) {
  const auto stream = test::EncodeStream(input, blockSize);
  EXPECT_TRUE(stream.has_value());
  return stream.value_or(Bytes());
}

Bytes Block(const Bytes& input) {
  Bytes out(OutputBound(static_cast<std::uint32_t>(input.size())));
  std::uint32_t length = 0;
  EXPECT_EQ(CompressBlock(input.data(), static_cast<std::uint32_t>(input.size()), out.data(), &length, nullptr, 10,
                          nullptr, nullptr),
            CODEC_OK);
  out.resize(length);
  return out;
}

TEST(DecompressStreamTest, BadFramesFailAndKeepEarlierOutput) {
  const Bytes good = Frame(Block(Bytes(100, 'g')));
  Bytes notConsumed = Block(Bytes(10, 'h'));
  notConsumed.push_back(0);
  struct Row {
    const char* what;
    Bytes stream;
    bool ok;
    std::size_t written;
    std::size_t readTo;  // how far the input was read
  };
  const Row rows[] = {
      {"empty stream", {}, true, 0, 0},
      {"1-byte length word", Hex("07"), false, 0, 1},
      {"3-byte length word", Hex("07 00 00"), false, 0, 3},
      {"length 73,985 fails before any block byte is read", Hex("01 21 01 00 FF FF"), false, 0, 4},
      {"length 0: the decoder finds no input", Hex("00 00 00 00"), false, 0, 4},
      {"block shorter than its length", Hex("0B 00 00 00 84 61 92 49 24 95 FF"), false, 0, 11},
      {"a good frame, then a block with a byte left over", [&] {
         Bytes s = good;
         const Bytes bad = Frame(notConsumed);
         s.insert(s.end(), bad.begin(), bad.end());
         return s;
       }(), false, 100, good.size() + 4 + notConsumed.size()},
      {"a good frame, then a truncated length word", [&] {
         Bytes s = good;
         s.push_back(9);
         return s;
       }(), false, 100, good.size() + 1},
  };
  for (const Row& row : rows) {
    MemoryStream in(row.stream), out;
    Totals totals;
    EXPECT_EQ(DecompressStream(in, out, 65536, &RecordTotals, &totals), row.ok) << row.what;
    EXPECT_EQ(out.data().size(), row.written) << row.what;
    EXPECT_EQ(in.readPos(), row.readTo) << row.what;
  }
}

TEST(DecompressStreamTest, ProgressPerFrameAndOversizedBlocks) {
  const Bytes big = test::RandomBytes(65536, 1);
  const Bytes a = Block(big);
  const Bytes b = Block(Bytes(10, 'z'));
  // A block that decodes to more than the block size is accepted whole (it
  // is still decoded in place, so its output must stay behind its input).
  const Bytes c = Block(Bytes(73000, 'o'));
  Bytes stream = Frame(a);
  for (const Bytes* f : {&b, &c}) {
    const Bytes framed = Frame(*f);
    stream.insert(stream.end(), framed.begin(), framed.end());
  }
  MemoryStream in(stream), out;
  Totals totals;
  ASSERT_TRUE(DecompressStream(in, out, 65536, &RecordTotals, &totals));
  const auto na = static_cast<std::uint32_t>(a.size()), nb = static_cast<std::uint32_t>(b.size()),
             nc = static_cast<std::uint32_t>(c.size());
  EXPECT_EQ(totals, (Totals{{na, 65536}, {na + nb, 65546}, {na + nb + nc, 65546 + 73000}}));
  EXPECT_EQ(out.data().size(), 65536u + 10 + 73000);

  // One byte more than the capacity is refused.
  MemoryStream in2(Frame(Block(Bytes(73985, 'o')))), out2;
  EXPECT_FALSE(DecompressStream(in2, out2, 65536, nullptr, nullptr));
}

TEST(DecompressStreamTest, MutatedStreamsNeverCrash) {
  const Bytes input = test::ReadFileBytes(std::filesystem::path(JOV_CORPUS_DIR) / "canterbury/cp.html");
  const Bytes stream = Encode(input, 4096);
  std::mt19937 gen(99);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes bad = stream;
    const int edits = 1 + static_cast<int>(gen() % 4);
    for (int e = 0; e < edits; ++e) bad[gen() % bad.size()] ^= static_cast<std::uint8_t>(1 + gen() % 255);
    if (trial % 3 == 0) bad.resize(gen() % bad.size());
    MemoryStream in(bad), out;
    DecompressStream(in, out, 4096, nullptr, nullptr);  // any flag; ASan checks the accesses
    EXPECT_LE(out.data().size(), input.size() + OutputBound(4096));
  }
}

TEST(CompressStreamTest, FramesAndEdges) {
  EXPECT_TRUE(Encode({}).empty()) << "an empty input writes no frame";

  const Bytes exact = test::RandomBytes(65536, 2);
  const Bytes one = Encode(exact);
  EXPECT_EQ(one, Frame(Block(exact))) << "exactly one block";

  Bytes plusOne = exact;
  plusOne.push_back(0x61);
  const Bytes two = Encode(plusOne);
  const Bytes tail(two.end() - 11, two.end());
  EXPECT_EQ(tail, Hex("07 00 00 00 84 61 92 49 24 95 FF"));
  EXPECT_EQ(two.size(), one.size() + 11);

  EXPECT_EQ(Encode(Bytes{0x61}), Hex("07 00 00 00 84 61 92 49 24 95 FF"));
}

TEST(CompressStreamTest, Failures) {
  {
    MemoryStream in(Bytes(10, 1)), out;
    EXPECT_FALSE(CompressStream(in, out, 11, 65536, nullptr, nullptr)) << "level 11";
    EXPECT_TRUE(out.data().empty());
    MemoryStream empty, out2;
    EXPECT_TRUE(CompressStream(empty, out2, 11, 65536, nullptr, nullptr)) << "level 11, empty input";
  }
  {
    const Bytes input = test::RandomBytes(3000, 3);
    MemoryStream in(input), out;
    const std::size_t firstFrame = Encode(Bytes(input.begin(), input.begin() + 1000), 1000).size();
    out.LimitWrites(firstFrame + 6);
    EXPECT_FALSE(CompressStream(in, out, 10, 1000, nullptr, nullptr)) << "write fails in the second frame";
    MemoryStream check(Bytes(out.data().begin(), out.data().begin() + static_cast<std::ptrdiff_t>(firstFrame))), back;
    EXPECT_TRUE(DecompressStream(check, back, 1000, nullptr, nullptr));
    EXPECT_EQ(back.data(), Bytes(input.begin(), input.begin() + 1000)) << "the first frame stays";
  }
  {
    MemoryStream in(Bytes(10, 1)), out;
    EXPECT_FALSE(CompressStream(in, out, 10, 0, nullptr, nullptr)) << "block size 0";
    EXPECT_EQ(in.readPos(), 0u);
  }
}

TEST(CompressStreamTest, ProgressTotalsRunAcrossBlocks) {
  const Bytes input = test::ReadFileBytes(std::filesystem::path(JOV_CORPUS_DIR) / "canterbury/alice29.txt");
  MemoryStream in(input), out;
  Totals totals;
  ASSERT_TRUE(CompressStream(in, out, 10, 65536, &RecordTotals, &totals));
  // Per block: a start report with the earlier blocks' totals, steady reports
  // and an end report; the last report is the whole stream.
  ASSERT_FALSE(totals.empty());
  const std::uint32_t payload = static_cast<std::uint32_t>(out.data().size()) - 4 * 3;  // three frames
  EXPECT_EQ(totals.back(), std::make_pair(static_cast<std::uint32_t>(input.size()), payload));
  EXPECT_EQ(totals.front(), std::make_pair(0u, 0u));
  int starts = 0;
  for (std::size_t i = 1; i < totals.size(); ++i) {
    EXPECT_GE(totals[i].first, totals[i - 1].first);
    if (totals[i].first == totals[i - 1].first && totals[i].first % 65536 == 0) ++starts;
  }
  EXPECT_EQ(starts, 2) << "the second and third blocks start where the previous ended";
}

TEST(BlockStreamRoundTrip, AcrossBlockEdges) {
  struct Row {
    const char* what;
    Bytes input;
    std::uint32_t blockSize;
  };
  const Row rows[] = {
      {"random", test::RandomBytes(200000, 4), 65536},
      {"run-heavy", test::RunHeavyBytes(300000, 5), 65536},
      {"period 7", test::PeriodicBytes(200000, 7, 6), 65536},
      {"period 40000", test::PeriodicBytes(200000, 40000, 7), 65536},
      {"small blocks", test::ReadFileBytes(std::filesystem::path(JOV_CORPUS_DIR) / "canterbury/xargs.1"), 300},
      {"kennedy.xls", test::ReadFileBytes(std::filesystem::path(JOV_CORPUS_DIR) / "canterbury/kennedy.xls"), 65536},
  };
  for (const Row& row : rows) {
    const Bytes stream = Encode(row.input, row.blockSize);
    MemoryStream in(stream), out;
    ASSERT_TRUE(DecompressStream(in, out, row.blockSize, nullptr, nullptr)) << row.what;
    EXPECT_EQ(out.data(), row.input) << row.what;
  }
}

TEST(BlockStreamRoundTrip, BlocksAboveTheBoundedWindowUseTheirOwnInputBuffer) {
  // Level 10 with 400,000-byte blocks has a window above 349,312 bytes; the
  // stream still round-trips and gives the bytes of CompressBlock itself.
  const Bytes input = test::PeriodicBytes(500000, 360000, 8);
  const Bytes stream = Encode(input, 400000);
  EXPECT_EQ(Bytes(stream.begin() + 4, stream.begin() + 4 + (stream[0] | stream[1] << 8 | stream[2] << 16)),
            Block(Bytes(input.begin(), input.begin() + 400000)));
  MemoryStream in(stream), out;
  ASSERT_TRUE(DecompressStream(in, out, 400000, nullptr, nullptr));
  EXPECT_EQ(out.data(), input);
}

}  // namespace
}  // namespace jov
