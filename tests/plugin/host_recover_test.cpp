// RecoverArchiveW through the library's export, as JOV calls it: one damaged
// archive per row, and for every row the same invariant: outside the reported
// lost ranges the recovered file equals the original byte for byte, inside
// them it holds zeros, and nothing else is left in the folder.
#include <functional>
#include <random>

#include "blockstream/frame_length.h"
#include "codec/decompress_block.h"
#include "tests/plugin/host.h"

namespace jov::test {
namespace {

constexpr std::size_t kBlock = 65536;

using RecoverFn = decltype(&::RecoverArchiveW);
RecoverFn RecoverExport() {
  return reinterpret_cast<RecoverFn>(::dlsym(Library().module, "RecoverArchiveW"));
}

struct Range {
  std::uint64_t offset, length;
  int flags;
  friend bool operator==(const Range&, const Range&) = default;
};
void PrintTo(const Range& r, std::ostream* os) { *os << "{" << r.offset << ", " << r.length << ", " << r.flags << "}"; }

// What a recovery tells its caller: the lost runs as they come, and each
// progress report, which onProgress (when set) answers: false stops it.
struct Listener {
  std::vector<Range> lost;
  std::function<bool(std::uint64_t done, std::uint64_t total)> onProgress;
};

void WCX_API Collect(std::uint64_t offset, std::uint64_t length, int flags, void* userData) {
  static_cast<Listener*>(userData)->lost.push_back({offset, length, flags});
}

int WCX_API Progress(std::uint64_t done, std::uint64_t total, void* userData) {
  const Listener& listener = *static_cast<Listener*>(userData);
  return !listener.onProgress || listener.onProgress(done, total) ? 1 : 0;
}

// RecoverArchiveW as JOV calls it, paths in UTF-8; listener, when given,
// hears both callbacks.
int Recover(const fs::path& archive, const fs::path& folder, Listener* listener, tRecoverInfo* info) {
  std::u16string archiveName = Utf16(archive.string()), target = Utf16(folder.string());
  return RecoverExport()(archiveName.data(), target.data(), listener == nullptr ? nullptr : &Collect,
                         listener == nullptr ? nullptr : &Progress, listener, info);
}

// Text-like data that compresses about threefold, so frames are some 20 KiB:
// five full blocks and a last one of 1,000 bytes.
Bytes WordData() {
  static const char* const kWords[] = {"archive ", "block ", "frame ", "length ", "damaged ", "recover ", "zero ",
                                       "offset ", "the ", "of ", "and ", "a ", "stream ", "bytes ", "CRC ", "header "};
  std::mt19937 random(21);
  std::string text;
  while (text.size() < 5 * kBlock + 1000) text += kWords[random() % 16];
  text.resize(5 * kBlock + 1000);
  return Bytes(text.begin(), text.end());
}

// Where each frame of a payload starts, and where the payload ends.
std::vector<std::size_t> FrameStarts(const Bytes& payload) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < payload.size();) {
    starts.push_back(at);
    at += kFrameLengthBytes + LoadFrameLength(&payload[at]);
  }
  starts.push_back(payload.size());
  return starts;
}

// Flips the first bit of the frame at start (past its length word) that
// makes its block fail to decode, so the damage is seen rather than decoded
// into wrong bytes.
void BreakFrame(Bytes& archive, std::size_t start) {
  const std::uint32_t n = LoadFrameLength(&archive[start]);
  std::vector<std::uint8_t> out(kBlock);
  for (std::size_t bit = 0; bit < std::size_t{n} * 8; ++bit) {
    archive[start + 4 + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    std::uint32_t outLength = kBlock;
    if (DecompressBlock8(&archive[start + 4], n, out.data(), outLength) != CODEC_OK || outLength != kBlock) return;
    archive[start + 4 + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  FAIL() << "no bit breaks the frame at " << start;
}

class RecoverTest : public HostTest {};

TEST_F(RecoverTest, EveryKindOfDamageGivesBackExactlyWhatIsUndamaged) {
  ASSERT_NE(RecoverExport(), nullptr);
  const Bytes data = WordData();
  const Bytes payload = Payload(data);
  const std::string header = HeaderFor("data.bin", data, payload);
  const Bytes sound = Archive(header, payload);
  const std::size_t base = kHeadBytes + header.size();
  std::vector<std::size_t> frames = FrameStarts(payload);
  ASSERT_EQ(frames.size(), 7u) << "six blocks";
  for (std::size_t& f : frames) f += base;

  struct Row {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::vector<Range> lost;
    int crcState;
    int headerDamaged;
    const char* file;
    int uncertain = 0;
  };
  const std::uint64_t tail = 1000;
  const Row rows[] = {
      {"sound", [](Bytes&) {}, {}, RECOVER_CRC_MATCHES, 0, "data.bin.recovered"},
      {"one flipped bit in block 2", [&](Bytes& a) { BreakFrame(a, frames[2]); }, {{2 * kBlock, kBlock, 0}},
       RECOVER_CRC_DIFFERS, 0, "data.bin.recovered"},
      {"4 KiB of zeros across the frames of blocks 2 and 3",
       [&](Bytes& a) { std::fill(a.begin() + frames[3] - 2048, a.begin() + frames[3] + 2048, 0); },
       {{2 * kBlock, 2 * kBlock, 0}}, RECOVER_CRC_DIFFERS, 0, "data.bin.recovered"},
      {"cut in the frame of block 4", [&](Bytes& a) { a.resize(frames[4] + 100); },
       {{4 * kBlock, kBlock + tail, 0}}, RECOVER_CRC_DIFFERS, 0, "data.bin.recovered"},
      {"cut right after the frame of block 3", [&](Bytes& a) { a.resize(frames[4]); },
       {{4 * kBlock, kBlock + tail, 0}}, RECOVER_CRC_DIFFERS, 0, "data.bin.recovered"},
      {"3,000 random bytes inserted between blocks 2 and 3",
       [&](Bytes& a) {
         const Bytes garbage = RandomBytes(3000, 7);
         a.insert(a.begin() + frames[3], garbage.begin(), garbage.end());
       },
       {}, RECOVER_CRC_MATCHES, 0, "data.bin.recovered"},
      {"damaged header text",
       [&](Bytes& a) { std::fill(a.begin() + 10, a.begin() + static_cast<std::ptrdiff_t>(base), '#'); }, {},
       RECOVER_CRC_UNKNOWN, 1, "a.recovered"},
      {"damaged head: a negative header length; the text before the first frame still tells all",
       [](Bytes& a) { a[8] = a[9] = 0xFF; }, {}, RECOVER_CRC_MATCHES, 0, "data.bin.recovered"},
      {"damaged head and header text: whether blocks were lost before the first frame is an estimate",
       [&](Bytes& a) {
         a[8] = a[9] = 0xFF;
         std::fill(a.begin() + 10, a.begin() + static_cast<std::ptrdiff_t>(base), '#');
       },
       {}, RECOVER_CRC_UNKNOWN, 1, "a.recovered", 1},
      {"damaged first and last block",
       [&](Bytes& a) {
         BreakFrame(a, frames[0]);
         BreakFrame(a, frames[5]);
       },
       {{0, kBlock, 0}, {5 * kBlock, tail, 0}}, RECOVER_CRC_DIFFERS, 0, "data.bin.recovered"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path folder = dir_ / "out";
    fs::remove_all(folder);
    fs::create_directories(folder);
    Bytes damaged = sound;
    row.damage(damaged);
    WriteFile(dir_ / "a.jov", damaged);
    Listener listener;
    tRecoverInfo info{};
    ASSERT_EQ(Recover(dir_ / "a.jov", folder, &listener, &info), E_SUCCESS);
    EXPECT_EQ(listener.lost, row.lost);
    EXPECT_EQ(info.CrcState, row.crcState);
    EXPECT_EQ(info.HeaderDamaged, row.headerDamaged);
    EXPECT_EQ(info.Uncertain, row.uncertain);
    ASSERT_EQ(DirectoryNames(folder), std::set<std::string>{row.file});
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.FileName)), Utf16((folder / row.file).string()));

    Bytes expected = data;
    std::uint64_t lostBytes = 0;
    for (const Range& r : row.lost) {
      std::fill(expected.begin() + static_cast<std::ptrdiff_t>(r.offset),
                expected.begin() + static_cast<std::ptrdiff_t>(r.offset + r.length), 0);
      lostBytes += r.length;
    }
    const Bytes recovered = ReadFileBytes(folder / row.file);
    ASSERT_EQ(recovered.size(), expected.size());
    EXPECT_TRUE(recovered == expected) << "recovered bytes differ from the original outside the lost ranges";
    EXPECT_EQ(info.BytesWritten, data.size());
    EXPECT_EQ(info.BytesLost, lostBytes);
    EXPECT_EQ(info.BlocksTotal, 6u);
    EXPECT_EQ(info.BlocksFound, 6u - (lostBytes + kBlock - 1) / kBlock);
  }
}

// Nothing to bring back: no file is made, and the code says why.
TEST_F(RecoverTest, NothingRecoverableLeavesNoFile) {
  ASSERT_NE(RecoverExport(), nullptr);
  const Bytes garbage = RandomBytes(200000, 3);
  Bytes jovGarbage = garbage;
  std::memcpy(jovGarbage.data(), "JOVPACK", 7);
  struct Row {
    const char* what;
    Bytes bytes;
    int result;
  } const rows[] = {
      {"not an archive", garbage, E_UNKNOWN_FORMAT},
      {"an empty file", Bytes(), E_UNKNOWN_FORMAT},
      {"the magic before random bytes", jovGarbage, E_BAD_ARCHIVE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(dir_ / "x.jov", row.bytes);
    tRecoverInfo info{};
    EXPECT_EQ(Recover(dir_ / "x.jov", dir_, nullptr, &info), row.result);
    EXPECT_EQ(DirectoryNames(dir_), std::set<std::string>{"x.jov"});
  }
  EXPECT_EQ(Recover(dir_ / "missing.jov", dir_, nullptr, nullptr), E_EOPEN);
  EXPECT_EQ(Recover(MakeArchive(Bytes{1}, "x.jov", "d"), dir_ / "no" / "such", nullptr, nullptr), E_ECREATE);
}

// A recovered file never replaces one: each recovery takes the next number.
TEST_F(RecoverTest, ExistingFilesAreNeverReplaced) {
  ASSERT_NE(RecoverExport(), nullptr);
  const Bytes data = RandomBytes(5000, 9);
  const fs::path archive = MakeArchive(data, "a.jov", "d.txt");
  WriteText(dir_ / "d.txt.recovered", "mine");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Recover(archive, dir_, nullptr, nullptr), E_SUCCESS);
  }
  EXPECT_EQ(ReadText(dir_ / "d.txt.recovered"), "mine");
  EXPECT_EQ(ReadFileBytes(dir_ / "d.txt.1.recovered"), data);
  EXPECT_EQ(ReadFileBytes(dir_ / "d.txt.2.recovered"), data);
  EXPECT_EQ(DirectoryNames(dir_), (std::set<std::string>{"a.jov", "d.txt.recovered", "d.txt.1.recovered",
                                                         "d.txt.2.recovered"}));
}

// A caller that says stop gets E_EABORTED and nothing in the folder, however
// far the recovery had come; until then it hears progress that never goes
// back and ends at the archive's length.
TEST_F(RecoverTest, AStopFromTheCallerLeavesNothing) {
  ASSERT_NE(RecoverExport(), nullptr);
  const Bytes data = WordData();
  const fs::path archive = MakeArchive(data, "a.jov", "data.bin");
  const std::uint64_t archiveBytes = fs::file_size(archive);
  const fs::path folder = dir_ / "out";

  std::vector<std::uint64_t> reports;
  Listener follow;
  follow.onProgress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, archiveBytes);
    EXPECT_LE(done, total);
    if (!reports.empty()) {
      EXPECT_GE(done, reports.back()) << "progress never goes back";
    }
    reports.push_back(done);
    return true;
  };
  fs::create_directories(folder);
  ASSERT_EQ(Recover(archive, folder, &follow, nullptr), E_SUCCESS);
  ASSERT_GE(reports.size(), 3u) << "a report per block at least";
  EXPECT_EQ(reports.back(), archiveBytes);
  fs::remove_all(folder);

  struct Row {
    const char* what;
    std::size_t stopAt;  // the report, counted from 1, that stops it
  } const rows[] = {
      {"at the first report, before any block", 1},
      {"midway, with blocks written", reports.size() / 2},
      {"at the last report, with every block written", reports.size()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::create_directories(folder);
    std::size_t heard = 0;
    Listener listener;
    listener.onProgress = [&](std::uint64_t, std::uint64_t) { return ++heard < row.stopAt; };
    tRecoverInfo info{};
    EXPECT_EQ(Recover(archive, folder, &listener, &info), E_EABORTED);
    EXPECT_EQ(heard, row.stopAt) << "no report after the stop";
    EXPECT_EQ(info.FileName[0], 0) << "no file is reported";
    EXPECT_EQ(DirectoryNames(folder), std::set<std::string>{});
    fs::remove_all(folder);
  }
  EXPECT_EQ(DirectoryNames(dir_), std::set<std::string>{"a.jov"});
}

// A name taken while the recovery runs is passed over, never replaced,
// whatever bears it: a file, or a link that leads nowhere (which asking
// whether a file is there would not see).
TEST_F(RecoverTest, ANameTakenDuringTheRecoveryIsNeverReplaced) {
  ASSERT_NE(RecoverExport(), nullptr);
  const Bytes data = RandomBytes(3 * kBlock + 100, 5);
  const fs::path archive = MakeArchive(data, "a.jov", "d.bin");
  const fs::path folder = dir_ / "out";
  const fs::path taken = folder / "d.bin.recovered";
  struct Row {
    const char* what;
    std::function<void()> plant;
    std::function<void()> check;  // the planted thing is as it was planted
  } const rows[] = {
      {"a file", [&] { WriteText(taken, "mine"); }, [&] { EXPECT_EQ(ReadText(taken), "mine"); }},
      {"a link that leads nowhere", [&] { fs::create_symlink("nowhere", taken); },
       [&] {
         EXPECT_TRUE(fs::is_symlink(taken));
         EXPECT_EQ(fs::read_symlink(taken), "nowhere");
         EXPECT_FALSE(fs::exists(folder / "nowhere"));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    bool planted = false;
    Listener listener;
    listener.onProgress = [&](std::uint64_t, std::uint64_t) {
      if (!planted) row.plant();
      planted = true;
      return true;
    };
    tRecoverInfo info{};
    ASSERT_EQ(Recover(archive, folder, &listener, &info), E_SUCCESS);
    ASSERT_TRUE(planted);
    row.check();
    EXPECT_EQ(ReadFileBytes(folder / "d.bin.1.recovered"), data);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.FileName)),
              Utf16((folder / "d.bin.1.recovered").string()));
    EXPECT_EQ(DirectoryNames(folder), (std::set<std::string>{"d.bin.recovered", "d.bin.1.recovered"}));
  }
}

}  // namespace
}  // namespace jov::test
