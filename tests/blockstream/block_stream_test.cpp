// Block stream encoding and decoding over in-memory streams.
#include <gtest/gtest.h>

#include <optional>

#include "blockstream/block_stream.h"
#include "codec/compress_block.h"
#include "codec/mem_access.h"
#include "tests/alloc_hooks_guard.h"
#include "tests/codec/reference_decoder.h"
#include "tests/memory_stream.h"
#include "tests/reference_crc.h"
#include "tests/test_util.h"

namespace jov {

// Runs CompressStream and DecompressStream over in-memory streams and compares status, bytes
// written, progress totals and measure with independent answers: hand-written frames, a reference
// decoder, a bitwise CRC or the one-thread result. A stream is a row of frames, each a 4-byte
// little-endian length and a compressed block; Frame and Block build single ones, Encode and
// EncodeWith whole streams. RecordTotals and CancelAt are the progress callbacks, logging calls
// through their user pointer, and CancelAt can also stop the stream. The allocation tests steer
// their hooks through globals, which must be set before the stream call starts.
void PrintTo(StreamStatus status, std::ostream* os) {
  // Indexed by the enum's value, so the names must stay in the order in which StreamStatus
  // declares them; a status added without a name here would index past the array.
  static const char* const kNames[] = {"kDone", "kCancelled", "kReadFailed", "kWriteFailed", "kBadFrame",
                                       "kCodecFailed"};
  *os << kNames[static_cast<int>(status)];
}

namespace {

using test::Bytes;
using test::Hex;
using test::MemoryStream;

using Totals = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
// The user pointer must be a Totals. The result 1 lets the stream go on, since 0 is the answer
// that cancels it.
std::int32_t RecordTotals(std::uint32_t in, std::uint32_t out, void* user) {
  static_cast<Totals*>(user)->emplace_back(in, out);
  return 1;
}

// Writes the length by shifts, low byte first, so the bytes do not depend on the host's byte
// order: a 7-byte block gets 07 00 00 00 in front, and 73,985 (0x12101) would give 01 21 01 00.
Bytes Frame(const Bytes& block) {
  const auto n = static_cast<std::uint32_t>(block.size());
  Bytes f(4 + block.size());
  for (int i = 0; i < 4; ++i) f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  std::copy(block.begin(), block.end(), f.begin() + 4);
  return f;
}

// An input for the stream and the block size to cut it in.
struct StreamInput {
  const char* what;
  Bytes input;
  // The tests give the same value to the encoder and the decoder, because the room for one block
  // on the decoding side follows from it.
  std::uint32_t blockSize;
};

// A failed encoding is recorded without ending the test, as a fatal assertion cannot be used in a
// function that returns a value; the caller then gets an empty stream.
Bytes Encode(const Bytes& input, std::uint32_t blockSize = 65536) {
  const auto stream = test::EncodeStream(input, blockSize);
  EXPECT_TRUE(stream.has_value());
  return stream.value_or(Bytes());
}

// Compresses the input as one block at level 10, without a frame length. The buffer starts at
// OutputBound, the worst case, and is cut to the length that CompressBlock reports.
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
  // The extra byte is counted in the frame length by Frame, so the decoder reaches the end of the
  // block with one byte of its input unused.
  notConsumed.push_back(0);
  struct Row {
    const char* what;
    Bytes stream;
    StreamStatus status;
    std::size_t written;
    std::size_t readTo;  // how far the input was read
  };
  // The readTo column shows how early a frame is given up. A length above the capacity stops after
  // the 4 length bytes, leaving FF FF unread, while 0B promises 11 block bytes of which 7 exist,
  // so the read gets to 4 + 7 = 11.
  const Row rows[] = {
      {"empty stream", {}, StreamStatus::kDone, 0, 0},
      {"1-byte length word", Hex("07"), StreamStatus::kBadFrame, 0, 1},
      {"3-byte length word", Hex("07 00 00"), StreamStatus::kBadFrame, 0, 3},
      {"length 73,985 fails before any block byte is read", Hex("01 21 01 00 FF FF"), StreamStatus::kBadFrame, 0, 4},
      {"length 0: the decoder finds no input", Hex("00 00 00 00"), StreamStatus::kBadFrame, 0, 4},
      {"block shorter than its length", Hex("0B 00 00 00 84 61 92 49 24 95 FF"), StreamStatus::kBadFrame, 0, 11},
      {"a good frame, then a block with a byte left over", [&] {
         // The leftover byte shows up only in decoding, after the whole second frame has been
         // read, so readTo covers both frames while the output holds just the 100 bytes of the
         // first.
         Bytes s = good;
         const Bytes bad = Frame(notConsumed);
         s.insert(s.end(), bad.begin(), bad.end());
         return s;
       }(), StreamStatus::kBadFrame, 100, good.size() + 4 + notConsumed.size()},
      {"a good frame, then a truncated length word", [&] {
         // One byte of a length word after a complete frame is a bad frame, not a clean end; the
         // end of input counts as done only where a frame could start.
         Bytes s = good;
         s.push_back(9);
         return s;
       }(), StreamStatus::kBadFrame, 100, good.size() + 1},
  };
  for (const Row& row : rows) {
    MemoryStream in(row.stream), out;
    Totals totals;
    EXPECT_EQ(DecompressStream(in, out, 65536, &RecordTotals, &totals).status, row.status) << row.what;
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
  ASSERT_TRUE(DecompressStream(in, out, 65536, &RecordTotals, &totals).ok());
  const auto na = static_cast<std::uint32_t>(a.size()), nb = static_cast<std::uint32_t>(b.size()),
             nc = static_cast<std::uint32_t>(c.size());
  // The first number of a pair counts block bytes without the 4-byte length words, the second the
  // decoded bytes, both summed over the frames so far: 65536, then 65536 + 10 = 65546, then 73000
  // more.
  EXPECT_EQ(totals, (Totals{{na, 65536}, {na + nb, 65546}, {na + nb + nc, 65546 + 73000}}));
  EXPECT_EQ(out.data().size(), 65536u + 10 + 73000);

  // One byte more than the capacity is refused.
  MemoryStream in2(Frame(Block(Bytes(73985, 'o')))), out2;
  // A run of one letter packs into few bytes, so the length word passes its check and the refusal
  // comes from the decoded size: 73,985 bytes do not fit into the 73,984 that OutputBound(65536)
  // gives.
  EXPECT_EQ(DecompressStream(in2, out2, 65536, nullptr, nullptr).status, StreamStatus::kBadFrame);
}

// What DecompressStream must make of a stream, worked out with the plain
// reference block decoder: each frame's block decoded in place at the end of
// an area of OutputBound(blockSize) bytes, as the stream decodes it, and the
// output kept up to the first frame that is cut short, is longer than the
// area or does not decode.
struct ReferenceStreamOutcome {
  StreamResult result;
  // Holds the blocks that decoded before the stop, so it can be filled even when the status is an
  // error.
  Bytes output;
};
ReferenceStreamOutcome ReferenceDecodeStream(const Bytes& stream, std::uint32_t blockSize) {
  const std::uint32_t capacity = OutputBound(blockSize);
  ReferenceStreamOutcome outcome;
  Bytes area(capacity);
  for (std::size_t at = 0; at < stream.size();) {
    // The loop runs while bytes are left, so here 1 to 3 stray bytes are a cut length word. An
    // input that ends exactly after a frame leaves the loop instead and counts as done.
    if (stream.size() - at < kFrameLengthBytes) return {{StreamStatus::kBadFrame}, outcome.output};
    const std::uint32_t n = mem::ReadLe<kFrameLengthBytes>(stream.data() + at);
    at += kFrameLengthBytes;
    // Comparing n with what is left, rather than at + n with the size, cannot overflow, since at
    // never passes the end. The capacity check also keeps the copy below inside the area.
    if (n > capacity || stream.size() - at < n) return {{StreamStatus::kBadFrame}, outcome.output};
    // The block is placed against the end of the area and decoded towards its front, so output
    // that catches up with unread input would overwrite it. Decoding from a separate buffer could
    // give another result for damaged blocks.
    std::copy(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + n),
              area.end() - n);
    at += n;
    // Goes in as the room for output and comes back as the number of bytes decoded, so it has to
    // be set again for each frame.
    std::uint32_t length = capacity;
    const CodecResult result = test::ReferenceDecodeBlock<1>(area.data() + (capacity - n), n, area.data(), length);
    // Here the decoder's own code is kept beside kBadFrame; the two returns above carry no code
    // because no block was decoded.
    if (result != CODEC_OK) return {{StreamStatus::kBadFrame, result}, outcome.output};
    outcome.output.insert(outcome.output.end(), area.begin(), area.begin() + length);
  }
  return outcome;
}

// Damaged and cut streams: the same result, codec code and output as the
// reference gives, frames that decode before the damage included.
TEST(DecompressStreamTest, MutatedStreamsDecodeAsTheReferenceDoes) {
  const Bytes input = test::CorpusFile("canterbury/cp.html");
  const Bytes stream = Encode(input, 4096);
  // A fixed seed makes the 300 damaged streams the same on each run, so a trial number in a
  // failure message is enough to find the case again.
  std::mt19937 gen(99);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes bad = stream;
    const int edits = 1 + static_cast<int>(gen() % 4);
    // The mask is 1 to 255, never 0, so an edit always changes its byte, though a later edit may
    // hit the same byte and undo it. The right side of a compound assignment is evaluated first
    // since C++17, which fixes the order of the two gen calls.
    for (int e = 0; e < edits; ++e) bad[gen() % bad.size()] ^= static_cast<std::uint8_t>(1 + gen() % 255);
    // Every third trial also cuts the stream to between 0 and size - 1 bytes, so that the end can
    // fall inside a length word or a block as well as between frames.
    if (trial % 3 == 0) bad.resize(gen() % bad.size());
    MemoryStream in(bad), out;
    const StreamResult result = DecompressStream(in, out, 4096, nullptr, nullptr);
    const ReferenceStreamOutcome expected = ReferenceDecodeStream(bad, 4096);
    EXPECT_EQ(result.status, expected.result.status) << "trial " << trial;
    EXPECT_EQ(result.codec, expected.result.codec) << "trial " << trial;
    EXPECT_EQ(out.data(), expected.output) << "trial " << trial;
    // A damaged block may decode to more than 4096 bytes, so the output can outgrow the input;
    // this holds the total growth to the room of one block.
    EXPECT_LE(out.data().size(), input.size() + OutputBound(4096));
  }
}

TEST(CompressStreamTest, FramesAndEdges) {
  EXPECT_TRUE(Encode({}).empty()) << "an empty input writes no frame";

  const Bytes exact = test::RandomBytes(65536, 2);
  const Bytes one = Encode(exact);
  // An input that ends on a block edge must not be followed by an empty frame, which the decoder
  // would refuse as a block without input.
  EXPECT_EQ(one, Frame(Block(exact))) << "exactly one block";

  Bytes plusOne = exact;
  plusOne.push_back(0x61);
  const Bytes two = Encode(plusOne);
  // The second block holds a single byte and packs into 7 bytes, so with its length word the
  // second frame is 4 + 7 = 11 bytes long.
  const Bytes tail(two.end() - 11, two.end());
  EXPECT_EQ(tail, Hex("07 00 00 00 84 61 92 49 24 95 FF"));
  EXPECT_EQ(two.size(), one.size() + 11);

  // The same 11 bytes as the tail above: a block is coded on its own, with nothing carried over
  // from the block before it.
  EXPECT_EQ(Encode(Bytes{0x61}), Hex("07 00 00 00 84 61 92 49 24 95 FF"));
}

TEST(CompressStreamTest, Failures) {
  {
    MemoryStream in(Bytes(10, 1)), out;
    const StreamResult result = CompressStream(in, out, 11, 65536, nullptr, nullptr);
    EXPECT_EQ(result.status, StreamStatus::kCodecFailed) << "level 11";
    EXPECT_EQ(result.codec, CODEC_INVALID_ARGUMENT) << "level 11";
    EXPECT_TRUE(out.data().empty());
    // The bad level comes to light only when a block is compressed, so an input without blocks
    // succeeds even at level 11.
    MemoryStream empty, out2;
    EXPECT_TRUE(CompressStream(empty, out2, 11, 65536, nullptr, nullptr).ok()) << "level 11, empty input";
  }
  {
    const Bytes input = test::RandomBytes(3000, 3);
    MemoryStream in(input), out;
    // Blocks are independent, so encoding the first 1000 bytes alone gives the exact size of the
    // first frame in the longer stream.
    const std::size_t firstFrame = Encode(Bytes(input.begin(), input.begin() + 1000), 1000).size();
    // Leaves room for the second frame's length word and 2 bytes of its block, so the write fails
    // in the middle of that block.
    out.LimitWrites(firstFrame + 6);
    EXPECT_EQ(CompressStream(in, out, 10, 1000, nullptr, nullptr).status, StreamStatus::kWriteFailed)
        << "write fails in the second frame";
    // The part of the second frame that got through is cut off first, as decoding it would end in
    // kBadFrame and hide whether the first frame is intact.
    MemoryStream check(Bytes(out.data().begin(), out.data().begin() + static_cast<std::ptrdiff_t>(firstFrame))), back;
    EXPECT_TRUE(DecompressStream(check, back, 1000, nullptr, nullptr).ok());
    EXPECT_EQ(back.data(), Bytes(input.begin(), input.begin() + 1000)) << "the first frame stays";
  }
  {
    MemoryStream in(Bytes(10, 1)), out;
    const StreamResult result = CompressStream(in, out, 10, 0, nullptr, nullptr);
    EXPECT_EQ(result.status, StreamStatus::kCodecFailed) << "block size 0";
    EXPECT_EQ(result.codec, CODEC_INVALID_ARGUMENT) << "block size 0";
    // The block size is refused before the input is touched, so the read position has not moved.
    EXPECT_EQ(in.readPos(), 0u);
  }
}

TEST(CompressStreamTest, ProgressTotalsRunAcrossBlocks) {
  const Bytes input = test::CorpusFile("canterbury/alice29.txt");
  MemoryStream in(input), out;
  Totals totals;
  ASSERT_TRUE(CompressStream(in, out, 10, 65536, &RecordTotals, &totals).ok());
  // Per block: a start report with the earlier blocks' totals, steady reports
  // and an end report; the last report is the whole stream.
  ASSERT_FALSE(totals.empty());
  // Progress counts the bytes of the blocks alone, so the three 4-byte length words are taken off
  // the size of the output.
  const std::uint32_t payload = static_cast<std::uint32_t>(out.data().size()) - 4 * 3;  // three frames
  EXPECT_EQ(totals.back(), std::make_pair(static_cast<std::uint32_t>(input.size()), payload));
  EXPECT_EQ(totals.front(), std::make_pair(0u, 0u));
  int starts = 0;
  for (std::size_t i = 1; i < totals.size(); ++i) {
    EXPECT_GE(totals[i].first, totals[i - 1].first);
    // A block's start report repeats the input total of the previous block's end report, and that
    // total is a multiple of 65536. The first block's start is the front of the list with no
    // report before it, so three blocks give 2.
    if (totals[i].first == totals[i - 1].first && totals[i].first % 65536 == 0) ++starts;
  }
  EXPECT_EQ(starts, 2) << "the second and third blocks start where the previous ended";
}

TEST(BlockStreamRoundTrip, AcrossBlockEdges) {
  // The inputs differ in how they meet block edges: data that does not pack, long runs and short
  // periods that go on across an edge, repeats 40,000 bytes back that still fit in one 65536-byte
  // block, and a file cut into many 300-byte blocks.
  const StreamInput rows[] = {
      {"random", test::RandomBytes(200000, 4), 65536},
      {"run-heavy", test::RunHeavyBytes(300000, 5), 65536},
      {"period 7", test::PeriodicBytes(200000, 7, 6), 65536},
      {"period 40000", test::PeriodicBytes(200000, 40000, 7), 65536},
      {"small blocks", test::CorpusFile("canterbury/xargs.1"), 300},
      {"kennedy.xls", test::CorpusFile("canterbury/kennedy.xls"), 65536},
  };
  for (const StreamInput& row : rows) {
    const Bytes stream = Encode(row.input, row.blockSize);
    MemoryStream in(stream), out;
    ASSERT_TRUE(DecompressStream(in, out, row.blockSize, nullptr, nullptr).ok()) << row.what;
    EXPECT_EQ(out.data(), row.input) << row.what;
  }
}

TEST(BlockStreamRoundTrip, BlocksAboveTheBoundedWindowUseTheirOwnInputBuffer) {
  // Level 10 with 400,000-byte blocks has a window above 349,312 bytes; the
  // stream still round-trips and gives the bytes of CompressBlock itself.
  const Bytes input = test::PeriodicBytes(500000, 360000, 8);
  const Bytes stream = Encode(input, 400000);
  // Compares the first frame without its length word, since CompressBlock returns the bare block.
  EXPECT_EQ(Bytes(stream.begin() + kFrameLengthBytes, stream.begin() + kFrameLengthBytes + LoadFrameLength(stream.data())),
            Block(Bytes(input.begin(), input.begin() + 400000)));
  MemoryStream in(stream), out;
  ASSERT_TRUE(DecompressStream(in, out, 400000, nullptr, nullptr).ok());
  EXPECT_EQ(out.data(), input);
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

using test::Bytes;
using test::MemoryStream;

// 0 and 100 lie outside the range of 1 to 8 that WorkerThreads gives; the stream calls must accept
// them and produce the same bytes.
const std::uint32_t kThreadCounts[] = {0, 1, 2, 3, 8, 100};

Bytes Corpus(const char* name) { return test::CorpusFile(std::string("canterbury/") + name); }

// Without a totals list no callback is passed at all, because RecordTotals would write through the
// null pointer.
Bytes EncodeWith(const Bytes& input, std::uint32_t blockSize, std::uint32_t threads, Totals* totals = nullptr) {
  MemoryStream in(input), out;
  EXPECT_TRUE(CompressStream(in, out, 10, blockSize, totals != nullptr ? &RecordTotals : nullptr, totals, threads).ok());
  return out.data();
}

// The frames' running totals: (input bytes, compressed block bytes) after
// each frame, blockSize input bytes per frame but the last.
Totals FrameTotals(const Bytes& stream, std::size_t inputSize, std::uint32_t blockSize) {
  Totals totals;
  // The last frame adds just what is left of the input, so in ends at inputSize: 10,000 bytes in
  // blocks of 4096 give 4096, 8192 and 10,000. The stream must have been made from that input with
  // that block size.
  std::uint32_t in = 0, out = 0;
  for (std::size_t at = 0; at < stream.size();) {
    const std::uint32_t n = LoadFrameLength(&stream[at]);
    in += static_cast<std::uint32_t>(std::min<std::size_t>(blockSize, inputSize - in));
    out += n;
    totals.emplace_back(in, out);
    at += 4 + n;
  }
  return totals;
}

TEST(BlockStreamThreads, OutputNeverDependsOnTheThreadCount) {
  const StreamInput rows[] = {
      {"empty", {}, 4096},
      {"one block, no thread", Bytes(3000, 'a'), 4096},
      {"exactly two blocks", test::RandomBytes(8192, 51), 4096},
      {"many blocks: slots are reused", Corpus("alice29.txt"), 4096},
      {"64 KiB blocks", Corpus("kennedy.xls"), 65536},
  };
  for (const StreamInput& row : rows) {
    Totals oneThread;
    // The one-thread result is the yardstick for the whole row: its bytes for the encoder, its
    // last report for the totals and, as input, its frames for the decoder.
    const Bytes reference = EncodeWith(row.input, row.blockSize, 1, &oneThread);
    const Totals perFrame = FrameTotals(reference, row.input.size(), row.blockSize);
    for (const std::uint32_t threads : kThreadCounts) {
      SCOPED_TRACE(std::string(row.what) + ", threads " + std::to_string(threads));
      Totals totals;
      EXPECT_EQ(EncodeWith(row.input, row.blockSize, threads, &totals), reference);
      // One thread also reports in the middle of a block, so its list is longer than perFrame; the
      // exact comparison holds for several threads, where a block is reported once it is finished.
      if (threads > 1) {
        EXPECT_EQ(totals, perFrame) << "one report per block, after its frame";
      }
      // Calling back on an empty list is undefined, and an input without blocks need not produce a
      // report.
      if (!oneThread.empty()) {
        EXPECT_EQ(totals.back(), oneThread.back()) << "the same final totals";
      }
      MemoryStream in(reference), out;
      Totals decodeTotals;
      EXPECT_TRUE(DecompressStream(in, out, row.blockSize, &RecordTotals, &decodeTotals, threads).ok());
      EXPECT_EQ(out.data(), row.input);
      Totals expectedDecode;
      // The compressor's input is the decoder's output, so the pairs are the same numbers swapped:
      // (4096, n) when packing becomes (n, 4096) when unpacking.
      for (const auto& [plain, packed] : perFrame) expectedDecode.emplace_back(packed, plain);
      EXPECT_EQ(decodeTotals, expectedDecode) << "per frame: compressed bytes in, decoded bytes out";
    }
  }
  // Every block boundary of the single-threaded reports is a per-block total.
  Totals oneThread;
  const Bytes input = Corpus("alice29.txt");
  const Bytes stream = EncodeWith(input, 4096, 1, &oneThread);
  for (const auto& total : FrameTotals(stream, input.size(), 4096)) {
    // The single-thread list holds further reports between the block ends, so each per-frame total
    // is looked up anywhere in it instead of by position.
    EXPECT_NE(std::find(oneThread.begin(), oneThread.end(), total), oneThread.end());
  }
}

TEST(BlockStreamThreads, DecodingStopsAtTheFirstBadFrameWithExactlyTheFramesBefore) {
  const Bytes input = Corpus("asyoulik.txt");
  // Cut to whole blocks, so that the output expected before the damage is exactly 20 * 4096 =
  // 81,920 bytes.
  const Bytes good = Encode(Bytes(input.begin(), input.begin() + 20 * 4096), 4096);  // 20 frames
  Bytes overConsumed = Block(Bytes(10, 'h'));
  overConsumed.push_back(0);
  struct Row {
    const char* what;
    Bytes tail;
  };
  const Row rows[] = {
      {"truncated length word", test::Hex("07 00")},
      {"length above the capacity", test::Hex("01 21 01 00 FF FF")},
      {"truncated block", test::Hex("0B 00 00 00 84 61 92 49 24 95 FF")},
      {"a block with a byte left over", Frame(overConsumed)},
  };
  for (const Row& row : rows) {
    Bytes stream = good;
    stream.insert(stream.end(), row.tail.begin(), row.tail.end());
    // Good frames after the bad one must not be written either.
    stream.insert(stream.end(), good.begin(), good.end());
    // With several threads, frames behind the bad one may already be decoded when it is found, so
    // the output has to show that they are dropped and that the 20 earlier ones are all there.
    for (const std::uint32_t threads : kThreadCounts) {
      MemoryStream in(stream), out;
      EXPECT_EQ(DecompressStream(in, out, 4096, nullptr, nullptr, threads).status, StreamStatus::kBadFrame)
          << row.what << ", " << threads;
      EXPECT_EQ(out.data(), Bytes(input.begin(), input.begin() + 20 * 4096)) << row.what << ", " << threads;
    }
  }
}

TEST(BlockStreamThreads, FailedWritesAndCompressorFailuresWriteNothingAfter) {
  const Bytes input = Corpus("lcet10.txt");
  const Bytes reference = EncodeWith(input, 4096, 1);
  // Half of the compressed size falls well inside both outputs, the packed and the larger unpacked
  // one, so the same limit serves both directions.
  const std::size_t limit = reference.size() / 2;
  for (const std::uint32_t threads : kThreadCounts) {
    {
      MemoryStream in(input), out;
      out.LimitWrites(limit);
      EXPECT_EQ(CompressStream(in, out, 10, 4096, nullptr, nullptr, threads).status, StreamStatus::kWriteFailed)
          << threads;
      // The limit need not fall on a frame edge. The bytes that fitted stay in the output, and a
      // later block written after the failure would make it differ from this prefix.
      EXPECT_EQ(out.data(), Bytes(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(limit)));
    }
    {
      MemoryStream in(reference), out;
      out.LimitWrites(limit);
      EXPECT_EQ(DecompressStream(in, out, 4096, nullptr, nullptr, threads).status, StreamStatus::kWriteFailed)
          << threads;
      EXPECT_EQ(out.data(), Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(limit)));
    }
    MemoryStream in(input), out;
    EXPECT_EQ(CompressStream(in, out, 11, 4096, nullptr, nullptr, threads).status, StreamStatus::kCodecFailed)
        << "level 11, " << threads;
    EXPECT_TRUE(out.data().empty());
  }
}

// Returns 0 at the cancelAt-th call (counting from 1) and records every call.
struct Canceller {
  // Counts from 1, and 0 means never, because CancelAt records a call before it compares and the
  // count it sees is at least 1.
  std::size_t cancelAt;
  Totals calls;
};
std::int32_t CancelAt(std::uint32_t in, std::uint32_t out, void* user) {
  auto* c = static_cast<Canceller*>(user);
  c->calls.emplace_back(in, out);
  // Answers 0 just at the one call and 1 afterwards, so a stream that ignored the 0 would go on,
  // and the longer list of calls would give it away.
  return c->calls.size() == c->cancelAt ? 0 : 1;
}

// Steps from length word to length word, so the bytes must consist of whole frames; a cut last
// frame would be counted too if its length word can be read.
std::size_t FrameCount(const Bytes& stream) {
  std::size_t frames = 0;
  for (std::size_t at = 0; at < stream.size(); ++frames) {
    at += kFrameLengthBytes + LoadFrameLength(&stream[at]);
  }
  return frames;
}

TEST(BlockStreamThreads, ProgressResultZeroStopsTheStream) {
  const Bytes input = Corpus("alice29.txt");
  const Bytes reference = EncodeWith(input, 4096, 1);
  struct Row {
    const char* what;
    bool compress;
    std::uint32_t threads;
    std::size_t cancelAt;
    // A report made per block comes after its frame is written, so a cancel at call 3 leaves 3
    // frames. Packing on one thread reports before the write, so even the end report of block two,
    // call 12, leaves just 1.
    std::size_t framesWritten;
  };
  // One thread, compressing: a block of 4096 bytes reports start, 4 steps and
  // end, so calls 7..12 belong to the second block, which is then not written.
  const Row rows[] = {
      {"first report of the first block", true, 1, 1, 0},
      {"second block's start report", true, 1, 7, 1},
      {"second block's end report", true, 1, 12, 1},
      {"per-block report after frame 3", true, 3, 3, 3},
      {"per-block report after frame 1", true, 8, 1, 1},
      {"decoding, one thread, after frame 2", false, 1, 2, 2},
      {"decoding, four threads, after frame 5", false, 4, 5, 5},
  };
  for (const Row& row : rows) {
    Canceller c{row.cancelAt, {}};
    MemoryStream in(row.compress ? input : reference), out;
    const StreamResult result = row.compress ? CompressStream(in, out, 10, 4096, &CancelAt, &c, row.threads)
                                             : DecompressStream(in, out, 4096, &CancelAt, &c, row.threads);
    EXPECT_EQ(result.status, StreamStatus::kCancelled) << row.what;
    EXPECT_EQ(c.calls.size(), row.cancelAt) << row.what << ": no call after the 0";
    // Packed frames vary in length and have to be walked, whereas the decoded blocks here are all
    // full ones, so dividing by 4096 counts them.
    const std::size_t frames =
        row.compress ? FrameCount(out.data()) : out.data().size() / 4096;
    EXPECT_EQ(frames, row.framesWritten) << row.what;
    if (!row.compress) {
      // The count alone would not notice blocks in the wrong order, so the decoded bytes are
      // compared as well.
      EXPECT_EQ(out.data(), Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(4096 * row.framesWritten)))
          << row.what;
    }
  }
}

// The measure a stream call fills is the plain CRC-32 and length of exactly
// the data whose frames were written: all of it, none of a stream that is
// empty, the frames before a bad one, the blocks before a cancel; with one
// thread (measured on the caller) and several (measured on the workers and
// joined in order).
TEST(BlockStreamThreads, MeasureIsTheCrcOfTheBytesWritten) {
  const Bytes input = Corpus("alice29.txt");
  const Bytes encoded = EncodeWith(input, 4096, 1);
  Bytes damaged = encoded;
  // The fourth frame's length word made larger than any block.
  std::size_t fourth = 0;
  // Adds up three whole frames, which leaves the offset at the length word of the fourth.
  for (int frame = 0; frame < 3; ++frame) fourth += kFrameLengthBytes + LoadFrameLength(&damaged[fourth]);
  // The byte at offset 3 is the highest of the little-endian length, so the length becomes at
  // least 0x7F000000, far above the capacity for 4096-byte blocks, whatever the lower bytes are.
  damaged[fourth + 3] = 0x7F;
  struct Row {
    const char* what;
    bool compress;
    Bytes source;
    std::size_t cancelAt;  // 0: never
    std::size_t measuredBytes;
  };
  const Row rows[] = {
      {"packing all of it", true, input, 0, input.size()},
      {"packing nothing", true, {}, 0, 0},
      {"packing one short block", true, Bytes(input.begin(), input.begin() + 100), 0, 100},
      {"packing, cancelled after three frames", true, input, 3, 3 * 4096},
      {"unpacking all of it", false, encoded, 0, input.size()},
      {"unpacking nothing", false, {}, 0, 0},
      {"unpacking up to a bad fourth frame", false, damaged, 0, 3 * 4096},
      {"unpacking, cancelled after five frames", false, encoded, 5, 5 * 4096},
  };
  for (const Row& row : rows) {
    for (const std::uint32_t threads : {1u, 2u, 4u}) {
      // Packing with one thread reports several times a block: the cancel
      // is then only tested with the per-block reports of more threads.
      if (row.compress && row.cancelAt != 0 && threads == 1) continue;
      Canceller c{row.cancelAt, {}};
      MemoryStream in(row.source), out;
      // A fresh measure for each call. A stream without data has to end with 0 bytes and the
      // CRC-32 of nothing, which is 0.
      StreamMeasure measure;
      const StreamProgressProc progress = row.cancelAt != 0 ? &CancelAt : nullptr;
      if (row.compress) {
        CompressStream(in, out, 10, 4096, progress, &c, threads, &measure);
      } else {
        DecompressStream(in, out, 4096, progress, &c, threads, &measure);
      }
      // The measure is of plain data in both directions, so it is compared with a prefix of the
      // input even when packing, never with the compressed bytes.
      const Bytes measured(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(row.measuredBytes));
      EXPECT_EQ(measure.bytes, row.measuredBytes) << row.what << ", " << threads << " threads";
      EXPECT_EQ(measure.crc, test::BitwiseCrc(measured)) << row.what << ", " << threads << " threads";
      if (!row.compress) {
        EXPECT_EQ(out.data(), measured) << row.what << ", " << threads << " threads";
      }
    }
  }
}

// Decoding on several threads hands out single frames first, then jobs of
// several frames. A stream of small blocks reaches many jobs quickly: the
// change of job size, job edges, a last job cut short, more jobs than slots
// (each slot used again), and each way a stream stops at a frame in the
// middle, at the start or at the end of a job.
constexpr std::uint32_t kJobTestBlock = 1024;

struct JobStream {
  Bytes input;
  Bytes stream;
  std::vector<std::size_t> frameStarts;  // offset of each frame's length word
};

JobStream MakeJobStream(std::size_t frames) {
  JobStream s;
  // Blocks that differ, so a frame written twice or out of order shows; the
  // last one shorter than a block.
  s.input = test::PeriodicBytes(frames * kJobTestBlock - (frames > 0 ? 100 : 0), 97, 7);
  // Stamps each 13th byte with its block's number, as the periodic data alone could make blocks
  // look alike: byte 1027 lies in block 1 and becomes 1. The number is cut to 8 bits, so it
  // repeats after 256 blocks.
  for (std::size_t i = 0; i < s.input.size(); i += 13) s.input[i] = static_cast<std::uint8_t>(i / kJobTestBlock);
  s.stream = Encode(s.input, kJobTestBlock);
  for (std::size_t at = 0; at < s.stream.size(); at += kFrameLengthBytes + LoadFrameLength(&s.stream[at])) {
    s.frameStarts.push_back(at);
  }
  // Confirms that the short last block of 924 bytes still got its own frame; the tests below rely
  // on the frame count to place their job edges.
  EXPECT_EQ(s.frameStarts.size(), frames);
  return s;
}

// Cutting n to the size matters because the last block is 100 bytes short: all frames times 1024
// is more than the input holds, and the plain range would run past its end.
Bytes Prefix(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

TEST(BlockStreamJobs, EveryStreamLengthDecodesAsOnOneThread) {
  const std::size_t job = DecodeJobFrames(kJobTestBlock);
  // With shorter jobs, the counts below that add or take away 1 would fall together, and no frame
  // would lie strictly inside a job.
  ASSERT_GT(job, 2u) << "these cases need jobs of several frames";
  const std::size_t one = kFramesOneByOne;
  // The counts sit on both sides of the edges: the end of the single frames, the end of the first
  // job, and later a last job cut to 1 or 3 frames. For example, one + 7 * job + 3 is the single
  // frames, seven full jobs and 3 more frames.
  const std::size_t frameCounts[] = {1,       2,           one - 1,         one,    one + 1,
                                     one + job - 1, one + job, one + job + 1, one + 2 * job + 1, one + 7 * job + 3};
  for (const std::size_t frames : frameCounts) {
    const JobStream s = MakeJobStream(frames);
    MemoryStream oneIn(s.stream), oneOut;
    Totals oneTotals;
    ASSERT_TRUE(DecompressStream(oneIn, oneOut, kJobTestBlock, &RecordTotals, &oneTotals, 1).ok());
    ASSERT_EQ(oneOut.data(), s.input);
    for (const std::uint32_t threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(frames) + " frames, threads " + std::to_string(threads));
      MemoryStream in(s.stream), out;
      Totals totals;
      StreamMeasure measure;
      EXPECT_TRUE(DecompressStream(in, out, kJobTestBlock, &RecordTotals, &totals, threads, &measure).ok());
      EXPECT_EQ(out.data(), s.input);
      // A job of several frames must still report once per frame with running totals, so that a
      // caller cannot tell how the work was divided.
      EXPECT_EQ(totals, oneTotals) << "one report per frame, in order";
      EXPECT_EQ(measure.bytes, s.input.size());
      EXPECT_EQ(measure.crc, test::BitwiseCrc(s.input));
    }
  }
}

// A stop at frame k writes frames 0..k-1 (k for a cancel), whole and in
// order, and nothing after, wherever k falls in its job.
TEST(BlockStreamJobs, AStopInsideAJobWritesExactlyTheFramesBefore) {
  const std::size_t job = DecodeJobFrames(kJobTestBlock);
  const std::size_t one = kFramesOneByOne;
  const JobStream s = MakeJobStream(one + 9 * job + 5);
  enum class Stop { kBadBlock, kCutLengthWord, kReadFails, kCancel, kWriteFails };
  Bytes overConsumed = Block(Bytes(10, 'h'));
  overConsumed.push_back(0);
  const Bytes badFrame = Frame(overConsumed);
  // Frame numbers from 0: the first and last single frame, then the first, second, middle and last
  // frame of the first job, the edge after it, the third frame of the sixth job and the last frame
  // of the stream.
  const std::size_t positions[] = {0,           1,       one - 1,       one,     one + 1,          one + job / 2,
                                   one + job - 1, one + job, one + job + 1, one + 5 * job + 2, one + 9 * job + 4};
  for (const Stop stop : {Stop::kBadBlock, Stop::kCutLengthWord, Stop::kReadFails, Stop::kCancel, Stop::kWriteFails}) {
    for (const std::size_t k : positions) {
      for (const std::uint32_t threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE("stop " + std::to_string(static_cast<int>(stop)) + " at frame " + std::to_string(k) +
                     ", threads " + std::to_string(threads));
        Bytes stream = s.stream;
        std::size_t framesWritten = k;
        StreamStatus status = StreamStatus::kBadFrame;
        switch (stop) {
          case Stop::kBadBlock:
          {
            // Replaces frame k; the good frames behind it must stay unwritten.
            const std::size_t end = k + 1 < s.frameStarts.size() ? s.frameStarts[k + 1] : stream.size();
            const auto at = stream.begin() + static_cast<std::ptrdiff_t>(s.frameStarts[k]);
            // erase returns the position after the removed frame, which is where the bad one goes
            // in. The frames behind it shift, so frameStarts no longer fits this copy after frame
            // k.
            stream.insert(stream.erase(at, stream.begin() + static_cast<std::ptrdiff_t>(end)), badFrame.begin(),
                          badFrame.end());
            break;
          }
          case Stop::kCutLengthWord:
            // Keeps 2 of the 4 length bytes of frame k, so the stream ends inside the word.
            stream.resize(s.frameStarts[k] + 2);
            break;
          case Stop::kReadFails:
            status = StreamStatus::kReadFailed;
            break;
          case Stop::kCancel:
            status = StreamStatus::kCancelled;
            // The report that answers 0 is the one for frame k, made when that frame is already
            // written, so one more frame is in the output than for the other stops.
            framesWritten = k + 1;
            break;
          case Stop::kWriteFails:
            status = StreamStatus::kWriteFailed;
            break;
        }
        MemoryStream in(stream), out;
        // Lies 2 bytes into the block of frame k, behind its 4-byte length word, so the length is
        // read whole and the failure comes in the block.
        if (stop == Stop::kReadFails) in.FailReadsAt(s.frameStarts[k] + 6);
        // Lets the k frames before through and 10 bytes of frame k, so that a short write can be
        // told from none.
        if (stop == Stop::kWriteFails) out.LimitWrites(k * kJobTestBlock + 10);
        // Calls count from 1 and frames from 0, so the report of frame k is call k + 1; 0 turns
        // cancelling off for the other stops.
        Canceller c{stop == Stop::kCancel ? k + 1 : 0, {}};
        StreamMeasure measure;
        const StreamResult result = DecompressStream(in, out, kJobTestBlock, &CancelAt, &c, threads, &measure);
        EXPECT_EQ(result.status, status);
        const Bytes expected = Prefix(s.input, framesWritten * kJobTestBlock);
        if (stop == Stop::kWriteFails) {
          EXPECT_EQ(out.data(), Prefix(s.input, k * kJobTestBlock + 10)) << "the short write, then nothing";
        } else {
          EXPECT_EQ(out.data(), expected);
        }
        EXPECT_EQ(c.calls.size(), framesWritten) << "one report per frame written, none after a stop";
        // For a failed write the measure stays at k whole frames, 10 bytes less than the output
        // holds, because it covers frames that were written in full.
        EXPECT_EQ(measure.bytes, expected.size());
        EXPECT_EQ(measure.crc, test::BitwiseCrc(expected));
      }
    }
  }
}

// An exception from a worker (no memory) or from the calling thread's stream
// passes through with every worker joined (ASan and the thread checkers would
// see one left running).
bool gFailAllocations = false;
// Throws rather than returning null, so this tests how an exception leaves a worker; a plain
// refusal is the case of RefusingAllocate.
void* FailingAllocate(std::uint32_t count) {
  if (gFailAllocations) throw std::bad_alloc();
  return DefaultAllocate(count);
}

// Takes four writes and throws at the fifth, so that the exception comes while the stream is under
// way and workers may still hold blocks.
class ThrowingSink : public ByteStream {
 public:
  std::uint32_t Read(std::uint8_t*, std::uint32_t) override { return 0; }
  std::uint32_t Write(const std::uint8_t*, std::uint32_t count) override {
    if (++writes_ == 5) throw std::runtime_error("sink failed");
    return count;
  }

 private:
  int writes_ = 0;
};

TEST(BlockStreamThreads, ExceptionsPassThroughWithEveryWorkerJoined) {
  const Bytes input = Corpus("alice29.txt");
  for (const std::uint32_t threads : {1u, 2u, 8u}) {
    {
      MemoryStream in(input), out;
      {
        // The inner scope ends the guard before the second case, which needs working allocations
        // to get as far as the sink's fifth write.
        const test::AllocHooksGuard failing(&FailingAllocate, nullptr);
        gFailAllocations = true;
        EXPECT_THROW(CompressStream(in, out, 10, 4096, nullptr, nullptr, threads), std::bad_alloc) << threads;
        // EXPECT_THROW does not leave the test when it fails, so the flag is cleared either way
        // and cannot spill into the next thread count.
        gFailAllocations = false;
      }
      EXPECT_TRUE(out.data().empty());
    }
    {
      MemoryStream in(input);
      ThrowingSink sink;
      EXPECT_THROW(CompressStream(in, sink, 10, 4096, nullptr, nullptr, threads), std::runtime_error) << threads;
    }
  }
}

// The allocate hook of the table below: refuses every allocation, or only
// those of another size than grantOnly (the stream's own block buffer), so
// that the match finder's tables are what is refused.
std::uint32_t gGrantOnly = 0;
// A refusal is a null result. With gGrantOnly at 0 everything is refused; otherwise requests of
// exactly that size are passed on to the default allocator.
void* RefusingAllocate(std::uint32_t count) {
  return gGrantOnly != 0 && count == gGrantOnly ? DefaultAllocate(count) : nullptr;
}

// Names who is refused memory: nobody, the stream with its first request, or the codec below it
// while the stream gets its block buffer.
enum class Memory { kGranted, kAllRefused, kCodecRefused };

// Every cause of a stop comes back as itself, on every thread count, and
// nothing after it is written: a caller maps each to its own code.
TEST(BlockStreamResult, EachStopSaysWhy) {
  const Bytes full = Corpus("alice29.txt");
  // Ten whole blocks, so a read that fails at 5 * 4096 + 100 falls into the sixth block with four
  // more still to come.
  const Bytes input(full.begin(), full.begin() + 10 * 4096);
  const Bytes stream = EncodeWith(input, 4096, 1);
  Bytes overConsumed = Block(Bytes(10, 'h'));
  overConsumed.push_back(0);
  Bytes badStream = stream;
  const Bytes badFrame = Frame(overConsumed);
  badStream.insert(badStream.end(), badFrame.begin(), badFrame.end());
  // An offset no stream here reaches, so the same calls to FailReadsAt and LimitWrites can be made
  // in rows that want no failure.
  constexpr std::size_t kNone = SIZE_MAX;
  struct Row {
    const char* what;
    bool compress;
    std::size_t failReadsAt;
    std::size_t writeLimit;
    std::size_t cancelAt;  // the progress call that answers 0 (0: none)
    Memory memory;
    StreamStatus status;
    // CODEC_OK for cancels and for failed reads and writes, where the status says it all. A bad
    // frame brings the decoder's code along, and kCodecFailed the reason, here the lack of memory.
    CodecResult codec;
  };
  const Row rows[] = {
      {"compress: done", true, kNone, kNone, 0, Memory::kGranted, StreamStatus::kDone, CODEC_OK},
      {"compress: cancelled", true, kNone, kNone, 1, Memory::kGranted, StreamStatus::kCancelled, CODEC_OK},
      {"compress: read failed", true, 5 * 4096 + 100, kNone, 0, Memory::kGranted, StreamStatus::kReadFailed, CODEC_OK},
      {"compress: write failed", true, kNone, 100, 0, Memory::kGranted, StreamStatus::kWriteFailed, CODEC_OK},
      {"compress: no memory for the stream", true, kNone, kNone, 0, Memory::kAllRefused, StreamStatus::kCodecFailed,
       CODEC_OUT_OF_MEMORY},
      {"compress: no memory for the match finder", true, kNone, kNone, 0, Memory::kCodecRefused,
       StreamStatus::kCodecFailed, CODEC_OUT_OF_MEMORY},
      {"decode: done", false, kNone, kNone, 0, Memory::kGranted, StreamStatus::kDone, CODEC_OK},
      {"decode: cancelled", false, kNone, kNone, 1, Memory::kGranted, StreamStatus::kCancelled, CODEC_OK},
      {"decode: read failed", false, 100, kNone, 0, Memory::kGranted, StreamStatus::kReadFailed, CODEC_OK},
      {"decode: write failed", false, kNone, 100, 0, Memory::kGranted, StreamStatus::kWriteFailed, CODEC_OK},
      {"decode: bad frame", false, kNone, kNone, 0, Memory::kGranted, StreamStatus::kBadFrame,
       CODEC_INPUT_NOT_CONSUMED},
      {"decode: no memory for the stream", false, kNone, kNone, 0, Memory::kAllRefused, StreamStatus::kCodecFailed,
       CODEC_OUT_OF_MEMORY},
  };
  for (const Row& row : rows) {
    for (const std::uint32_t threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::string(row.what) + ", threads " + std::to_string(threads));
      // The expected codec code also picks the input: the row that expects
      // CODEC_INPUT_NOT_CONSUMED gets the stream with the bad frame at its end.
      MemoryStream in(row.compress ? input : row.codec == CODEC_INPUT_NOT_CONSUMED ? badStream : stream), out;
      in.FailReadsAt(row.failReadsAt);
      out.LimitWrites(row.writeLimit);
      Canceller c{row.cancelAt, {}};
      const StreamProgressProc progress = row.cancelAt != 0 ? &CancelAt : nullptr;
      // The size for 4096-byte blocks must match the request for the stream's buffer exactly, or
      // that would be refused too and the row would no longer reach the match finder.
      gGrantOnly = row.memory == Memory::kCodecRefused ? OutputBound(4096) : 0;
      // The lambda limits the refusing hooks to the stream call: its result is formed first, then
      // the guard puts the old hooks back, before the checks run.
      const StreamResult result = [&] {
        // An optional lets the guard be installed for some rows only and still live until the
        // lambda returns; emplace builds it in place, as it can be neither copied nor assigned.
        std::optional<test::AllocHooksGuard> refusing;
        if (row.memory != Memory::kGranted) refusing.emplace(&RefusingAllocate, nullptr);
        return row.compress ? CompressStream(in, out, 10, 4096, progress, &c, threads)
                            : DecompressStream(in, out, 4096, progress, &c, threads);
      }();
      EXPECT_EQ(result.status, row.status);
      EXPECT_EQ(result.codec, row.codec);
      if (row.memory != Memory::kGranted) {
        // Memory is refused from the first block on, so not even one frame may be written, on any
        // of the thread counts.
        EXPECT_TRUE(out.data().empty());
      }
      if (row.failReadsAt != kNone) {
        const Bytes& whole = row.compress ? stream : input;
        EXPECT_LT(out.data().size(), whole.size()) << "the block the failed read cut short is not written";
        // Compares as many bytes as were written with the start of the complete output, so the
        // blocks finished before the failed read must be right, however many there are.
        EXPECT_TRUE(std::equal(out.data().begin(), out.data().end(), whole.begin())) << "what is written is whole";
      }
    }
  }
}

}  // namespace
}  // namespace jov
