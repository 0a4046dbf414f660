// The archive window and the frame walk below the exports, and the sizes
// ReadHeaderEx reports for a payload of tiny frames through them. The point
// of the window is that a walk along frames of a few bytes costs a file read
// per window, not one per frame, and that one along large frames reads their
// length words alone: the reads are counted, never timed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/archive_format.h"
#include "plugin/archive_frames.h"
#include "plugin/archive_window.h"
#include "plugin/wcx/wcxhead.h"
#include "tests/file_util.h"
#include "tests/scratch.h"
#include "tests/test_util.h"

namespace jov {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The file as an archive reader opens it, or write-only: every read of that
// one fails, as a failing disk's would.
platform::File OpenFile(const fs::path& path, bool readable = true) {
  return platform::File::Open(path.u16string(), readable ? platform::Mode::kOpenRead : platform::Mode::kOpenWrite,
                              platform::Share::kReadWrite);
}

// A frame of length bytes after its length word; the block is filler, since
// nothing here decodes it.
void AppendFrame(Bytes& out, std::uint32_t length) {
  for (unsigned shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), length, 0xA5);
}

// Bytes that differ from their neighbours, so a view at the wrong offset shows.
Bytes Numbered(std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return out;
}

class ArchiveWindowTest : public ::testing::Test {
 protected:
  test::ScratchDir scratch_{"jov-window"};

  // Walks the frames of a payload written to a file from its first byte to
  // its end: where the walk stopped, and the reads it took.
  struct Walked {
    FrameChain chain;
    std::uint64_t fileCalls;
  };
  Walked WalkFile(const Bytes& file) {
    const fs::path path = scratch_.Path("walked.bin");
    test::WriteFile(path, file);
    platform::File opened = OpenFile(path);
    const auto fileBytes = static_cast<std::int64_t>(file.size());
    ArchiveWindow window(opened, fileBytes);
    const FrameChain chain = WalkFrames(window, 0, fileBytes);
    return {chain, window.fileCalls()};
  }
};

// Each row asks a window for views in turn and checks every one against the
// file: the right bytes, or null; and how many reads it took (each read
// names its position: no seek before it).
TEST_F(ArchiveWindowTest, ViewsHoldTheFilesBytesOrNothing) {
  constexpr std::int64_t kW = kArchiveWindowBytes;
  struct Ask {
    std::int64_t pos;
    std::uint32_t count;
    bool held;  // the bytes are handed out
  };
  struct Row {
    const char* what;
    std::size_t fileBytes;
    std::int64_t length;  // the length the window is given
    bool readable;
    std::vector<Ask> asks;
    bool failed;
    std::int64_t lengthAfter;
    std::uint64_t fileCalls;
  };
  const Row rows[] = {
      {"a file shorter than the buffer: one fill serves every view", 1000, 1000, true,
       {{0, 1000, true}, {990, 10, true}, {995, 6, false}, {1000, 0, true}, {-1, 1, false}, {3, 4, true}},
       false, 1000, 1},
      {"a file longer than the buffer: views across a refill boundary are whole", 3 * kW + 123, 3 * kW + 123, true,
       {{0, 4, true},
        {kW - 2, 4, true},            // two bytes each side of the first fill's end: refill at kW - 2
        {2 * kW - 3, 4, true},        // across the second fill's end
        {3 * kW + 119, 4, true},      // the last four bytes
        {3 * kW + 120, 4, false},     // one past the end
        {0, static_cast<std::uint32_t>(kW), true},  // back to the start, a whole window
        {0, static_cast<std::uint32_t>(kW) + 1, false}},  // more than the buffer holds
       false, 3 * kW + 123, 5},
      {"a read failure gives null and failed()", 1000, 1000, false, {{0, 4, false}, {500, 4, false}}, true, 1000, 2},
      {"a file shorter than its length: the end is where the read stopped, no failure", 1000, 5000, true,
       {{0, 1000, true}, {998, 4, false}, {1000, 4, false}},
       false, 1000, 1},
  };
  for (const Row& row : rows) {
    const fs::path path = scratch_.Path("numbered.bin");
    const Bytes data = Numbered(row.fileBytes);
    test::WriteFile(path, data);
    platform::File file = OpenFile(path, row.readable);
    ASSERT_TRUE(file.IsOpen()) << row.what;
    ArchiveWindow window(file, row.length);
    for (const Ask& ask : row.asks) {
      const std::uint8_t* view = window.At(ask.pos, ask.count);
      ASSERT_EQ(view != nullptr, ask.held) << row.what << ", at " << ask.pos << " for " << ask.count;
      if (view != nullptr) {
        EXPECT_EQ(std::memcmp(view, data.data() + ask.pos, ask.count), 0) << row.what << ", at " << ask.pos;
      }
    }
    EXPECT_EQ(window.failed(), row.failed) << row.what;
    EXPECT_EQ(window.length(), row.lengthAfter) << row.what;
    EXPECT_EQ(window.fileCalls(), row.fileCalls) << row.what << ": one read per fill";
  }
}

// The stream over the window hands out the bytes from its start, fewer only
// at the end of the data, and tells a failed read from that end.
TEST_F(ArchiveWindowTest, StreamReadsToTheEndAndTellsFailureFromIt) {
  const fs::path path = scratch_.Path("numbered.bin");
  const Bytes data = Numbered(2 * kArchiveWindowBytes + 77);
  test::WriteFile(path, data);
  struct Row {
    const char* what;
    std::int64_t length;  // the length the window is given
    bool readable;
    std::size_t got;      // bytes the stream hands out in all
    bool failed;
  };
  const Row rows[] = {
      {"the whole file", static_cast<std::int64_t>(data.size()), true, data.size() - 10, false},
      {"a file shorter than its length: what there is, no failure", static_cast<std::int64_t>(data.size()) + 5000,
       true, data.size() - 10, false},
      {"a length short of the file: nothing past it", 1000, true, 990, false},
      {"a failed read", static_cast<std::int64_t>(data.size()), false, 0, true},
  };
  for (const Row& row : rows) {
    platform::File file = OpenFile(path, row.readable);
    ArchiveWindow window(file, row.length);
    ArchiveStream stream(window, 10);
    Bytes got;
    // Reads of odd sizes, some larger than the window, as a decoder mixes
    // length words and blocks.
    for (const std::uint32_t count : {4u, 65536u, 3u, kArchiveWindowBytes + 5, 1u, 4000000u, 4u}) {
      Bytes part(count);
      const std::uint32_t n = stream.Read(part.data(), count);
      got.insert(got.end(), part.begin(), part.begin() + n);
      if (n < count) break;
    }
    ASSERT_EQ(got.size(), row.got) << row.what;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 10)) << row.what;
    EXPECT_EQ(stream.ReadFailed(), row.failed) << row.what;
  }
}

// Where the first `frames` of the frames with these lengths end, from start.
std::int64_t FramesEnd(std::int64_t start, const std::vector<std::uint32_t>& lengths, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) start += kFrameLengthBytes + std::int64_t{lengths[i]};
  return start;
}

TEST_F(ArchiveWindowTest, FrameWalkCountsWhatChainsAndSaysWhyItStopped) {
  constexpr std::int64_t kStart = 7;  // the walk starts past bytes that are no frames
  const std::vector<std::uint32_t> good = {1, 5, kMaxFrameLength, 2};
  struct Row {
    const char* what;
    std::vector<std::uint32_t> lengths;
    std::size_t tailBytes;   // filler after the frames
    std::int64_t limitShift;  // the limit, from the file's end
    bool readable;
    std::uint64_t frames;    // frames that chain; the walk ends where they do
    ChainEnd stop;
  };
  const Row rows[] = {
      {"a chain to the exact end, the longest frame among them", good, 0, 0, true, 4, ChainEnd::kAtLimit},
      {"a chain to a limit inside the file", good, 0, -6, true, 3, ChainEnd::kAtLimit},
      {"the last frame passes the limit by a byte", good, 0, -1, true, 3, ChainEnd::kPastLimit},
      {"a word cut short by the limit", good, 3, 0, true, 4, ChainEnd::kPastLimit},
      {"a limit past the file's end", good, 0, 100, true, 4, ChainEnd::kPastLimit},
      {"a zero word", {3, 0, 1}, 0, 0, true, 1, ChainEnd::kBadWord},
      {"a word one above the bound", {3, kMaxFrameLength + 1}, 0, 0, true, 1, ChainEnd::kBadWord},
      {"a read failure", good, 0, 0, false, 0, ChainEnd::kReadFailed},
  };
  for (const Row& row : rows) {
    Bytes file(kStart, 0xEE);
    for (const std::uint32_t length : row.lengths) AppendFrame(file, length);
    file.insert(file.end(), row.tailBytes, 0x01);
    const fs::path path = scratch_.Path("frames.bin");
    test::WriteFile(path, file);
    platform::File opened = OpenFile(path, row.readable);
    const auto fileBytes = static_cast<std::int64_t>(file.size());
    ArchiveWindow window(opened, fileBytes);
    const FrameChain chain = WalkFrames(window, kStart, fileBytes + row.limitShift);
    EXPECT_EQ(chain.frames, row.frames) << row.what;
    EXPECT_EQ(chain.end, FramesEnd(kStart, row.lengths, row.frames)) << row.what;
    EXPECT_EQ(chain.stop, row.stop) << row.what;
  }
  // No room at all: a start at the limit is an empty chain, one past it none.
  const fs::path path = scratch_.Path("frames.bin");
  platform::File opened = OpenFile(path);
  ArchiveWindow window(opened, kStart + 100);
  EXPECT_EQ(WalkFrames(window, kStart, kStart).stop, ChainEnd::kAtLimit);
  EXPECT_EQ(WalkFrames(window, kStart + 1, kStart).stop, ChainEnd::kPastLimit);
}

// A payload of minimal frames (a 1-byte block each): the walk reads the first
// word alone, then ever larger fills up to a window at a time (FillRamp), so
// the reads grow with the bytes, about one per window, whatever the number of
// frames. Both sizes put length words
// across window boundaries (a window is no multiple of 5 bytes).
TEST_F(ArchiveWindowTest, TinyFramesAreReadAWindowAtATime) {
  constexpr std::uint64_t kFrames = 400000;
  std::uint64_t calls[2] = {};
  for (const std::uint64_t scale : {1u, 4u}) {
    Bytes file;
    file.reserve(5 * kFrames * scale);
    for (std::uint64_t i = 0; i < kFrames * scale; ++i) AppendFrame(file, 1);
    const auto [chain, fileCalls] = WalkFile(file);
    EXPECT_EQ(chain.stop, ChainEnd::kAtLimit);
    EXPECT_EQ(chain.frames, kFrames * scale);
    const std::uint64_t windows = (file.size() + kArchiveWindowBytes - 1) / kArchiveWindowBytes;
    // A refill starts at the word that did not fit whole, the first word is
    // read alone and the ramp takes eight fills, together less than a window,
    // to reach whole windows: at most nine more reads than the file has windows.
    EXPECT_GE(fileCalls, windows) << file.size() << " bytes";
    EXPECT_LE(fileCalls, windows + 1 + 8) << file.size() << " bytes";
    calls[scale == 1 ? 0 : 1] = fileCalls;
  }
  EXPECT_LE(calls[1], 4 * calls[0]) << "four times the bytes, at most four times the reads";
}

// A payload of large frames, as packing makes them: the walk reads each
// length word alone, one small read a frame, and never the blocks between.
// A tiny frame among them costs no more: the small fill behind it holds only
// the next word. Frames just below the step ramp the fills up. The window's buffer holds a whole window
// all the same: what is counted is the reads and the bytes they ask for.
TEST_F(ArchiveWindowTest, LargeFramesAreSteppedOverWordByWord) {
  struct Row {
    const char* what;
    std::vector<std::uint32_t> lengths;
    std::uint64_t fileCalls;
  };
  const std::vector<std::uint32_t> large(40, 60000);
  std::vector<std::uint32_t> withTiny = large;
  withTiny[20] = 3;
  const Row rows[] = {
      {"forty frames of 60000 bytes: a read a word", large, 40},
      {"a tiny frame halfway: still a read a word", withTiny, 40},
      // The first word, then fills of 4, 8, 16, 32, 64 and 128 KiB holding
      // 1, 2, 4, 8, 16 and the last 9 words.
      {"frames just below the step: fills that double", std::vector<std::uint32_t>(40, 4095), 7},
  };
  for (const Row& row : rows) {
    Bytes file;
    for (const std::uint32_t length : row.lengths) AppendFrame(file, length);
    const auto [chain, fileCalls] = WalkFile(file);
    EXPECT_EQ(chain.stop, ChainEnd::kAtLimit) << row.what;
    EXPECT_EQ(chain.frames, row.lengths.size()) << row.what;
    EXPECT_EQ(fileCalls, row.fileCalls) << row.what;
  }
}

// The export on such payloads: the frame count fixes the size SIZE holds
// only the low 32 bits of, and a walk that meets a damaged frame leaves SIZE
// as it is. The packed size is the payload's length either way.
TEST_F(ArchiveWindowTest, ReadHeaderExSizesOfTinyFrames) {
  constexpr std::uint64_t kFrames = 400000;
  // The file these frames stand for: full blocks, then 1000 bytes.
  constexpr std::uint64_t kTrueSize = (kFrames - 1) * kBlockSize + 1000;
  const auto size32 = static_cast<std::uint32_t>(kTrueSize);
  struct Row {
    const char* what;
    std::uint64_t zeroWordAt;  // the frame whose word is 0; kFrames: none
    std::size_t cutBytes;      // bytes cut from the payload's end
    std::uint64_t unpacked;
  };
  const Row rows[] = {
      {"a clean chain: the true size", kFrames, 0, kTrueSize},
      {"a zero word halfway (no block decodes from one): SIZE stands", kFrames / 2, 0, size32},
      {"the last frame cut short: SIZE stands", kFrames, 1, size32},
  };
  for (const Row& row : rows) {
    char text[64];
    std::snprintf(text, sizeof text, "NAME=tiny.bin,CRC=$000000000000,SIZE=$0000%08X", size32);
    const std::string header = text;
    // Built as text first: GCC 12 sees a false overflow in inserting a
    // string's bytes into a vector when it optimises for 32-bit targets.
    std::string head(kMagic, sizeof kMagic);
    head += '\0';
    head += static_cast<char>(header.size());
    head += static_cast<char>(header.size() >> 8);
    head += header;
    Bytes archive(head.begin(), head.end());
    const std::size_t payloadStart = archive.size();
    for (std::uint64_t i = 0; i < kFrames; ++i) AppendFrame(archive, i == row.zeroWordAt ? 0 : 1);
    archive.resize(archive.size() - row.cutBytes);
    const fs::path path = scratch_.Path("tiny.jov");
    test::WriteFile(path, archive);

    std::string name = path.string();
    tOpenArchiveData open{};
    open.ArcName = name.data();
    open.OpenMode = PK_OM_LIST;
    HANDLE handle = OpenArchive(&open);
    ASSERT_NE(handle, nullptr) << row.what;
    tHeaderDataEx record{};
    EXPECT_EQ(ReadHeaderEx(handle, &record), E_SUCCESS) << row.what;
    EXPECT_EQ(CloseArchive(handle), E_SUCCESS) << row.what;
    EXPECT_EQ(record.UnpSize | std::uint64_t{record.UnpSizeHigh} << 32, row.unpacked) << row.what;
    EXPECT_EQ(record.PackSize | std::uint64_t{record.PackSizeHigh} << 32, archive.size() - payloadStart) << row.what;
  }
}

}  // namespace
}  // namespace jov
