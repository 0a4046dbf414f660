// Recovery below the export: archives written by the project's own packer,
// damaged on purpose, and one invariant for every case: what the report calls
// certain is true. Blocks written sit at their original offsets, holes cover
// only what was not written, and a result is whole only when it equals the
// original. Runs on every build, Windows ones under wine included.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "blockstream/frame_length.h"
#include "plugin/archive_format.h"
#include "plugin/failure_reason.h"
#include "plugin/host_progress.h"
#include "plugin/pack.h"
#include "plugin/recover.h"
#include "plugin/result_codes.h"
#include "tests/file_util.h"
#include "tests/scratch.h"
#include "tests/test_util.h"

namespace jov {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr std::size_t kBlock = kBlockSize;

platform::WString Wide(const fs::path& path) {
  const std::u16string text = path.u16string();
  return platform::WString(text.begin(), text.end());
}

// Words from a small list: text that compresses some threefold.
Bytes TextBytes(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"archive ", "block ", "frame ", "length ", "damaged ", "recover ", "zero ",
                                       "offset ", "the ", "of ", "and ", "a ", "stream ", "bytes ", "CRC ", "header "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < n) text += kWords[random() % 16];
  text.resize(n);
  return Bytes(text.begin(), text.end());
}

// The archive of data as the packer writes it, stored as "d.bin".
Bytes Pack(const test::ScratchDir& dir, const Bytes& data) {
  test::WriteFile(dir.Path("d.bin"), data);
  HostProgress progress;
  EXPECT_EQ(PackFile(Wide(dir.Path("d.bin")), Wide(dir.Path("d.jov")), u"", progress), E_SUCCESS);
  Bytes archive = test::ReadFileBytes(dir.Path("d.jov"));
  fs::remove(dir.Path("d.jov"));
  fs::remove(dir.Path("d.bin"));
  return archive;
}

std::size_t PayloadStart(const Bytes& archive) { return kHeadBytes + (archive[8] | archive[9] << 8); }

// Where each frame of a sound archive starts, and where the last one ends.
std::vector<std::size_t> FrameStarts(const Bytes& archive) {
  std::vector<std::size_t> starts;
  std::size_t at = PayloadStart(archive);
  for (; at < archive.size(); at += kFrameLengthBytes + LoadFrameLength(&archive[at])) starts.push_back(at);
  starts.push_back(at);
  return starts;
}

struct Lost {
  std::uint64_t offset, length;
  bool uncertain, endUnknown;
};

class Collect : public RecoverySink {
 public:
  void Lost(const LostRange& r) override { lost.push_back({r.offset, r.length, r.uncertain, r.endUnknown}); }
  bool Progress(std::uint64_t done, std::uint64_t total) override {
    EXPECT_LE(done, total);
    EXPECT_GE(done, lastDone) << "progress never goes back";
    lastDone = done;
    return true;
  }
  std::vector<jov::Lost> lost;
  std::uint64_t lastDone = 0;
};

struct Outcome {
  int result = 0;
  RecoveryReport report;
  std::vector<Lost> lost;
  Bytes file;  // the recovered file
  // As JOV r judges it: exit 0 only for this.
  bool Whole() const {
    return result == E_SUCCESS && report.blocksFound == report.blocksTotal && report.crc == CrcVerdict::kMatches &&
           !report.uncertain;
  }
};

Outcome Recover(const test::ScratchDir& dir, const Bytes& archive) {
  const fs::path folder = dir.Path("out");
  fs::remove_all(folder);
  fs::create_directories(folder);
  test::WriteFile(dir.Path("a.jov"), archive);
  Collect sink;
  Outcome outcome;
  outcome.result = RecoverArchive(Wide(dir.Path("a.jov")), Wide(folder), sink, outcome.report);
  outcome.lost = sink.lost;
  // None of these archives holds more than a few MiB: a file of gigabytes
  // is a fault, and is not read.
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_LT(entry.file_size(), 64u << 20) << "a recovered file of " << entry.file_size() << " bytes";
    if (entry.file_size() < (64u << 20)) outcome.file = test::ReadFileBytes(entry.path());
  }
  return outcome;
}

// The invariant every case shares, against data, the original. touched: the
// blocks whose frames the damage reached; a flipped bit in a literal decodes
// without a fault, so only the CRC-32 can tell such a block wrong.
void CheckHonest(const Outcome& o, const Bytes& data, const std::vector<bool>& touched = {}) {
  if (o.result != E_SUCCESS) {
    EXPECT_TRUE(o.result == E_BAD_ARCHIVE || o.result == E_UNKNOWN_FORMAT) << o.result;
    EXPECT_FALSE(data.empty() && o.result == E_SUCCESS);
    return;
  }
  ASSERT_EQ(o.file.size(), o.report.bytesWritten);
  // Holes: in order, inside the file, zeros, adding up to bytesLost.
  std::vector<bool> hole(o.file.size(), false);
  std::uint64_t end = 0, lostBytes = 0;
  bool anyUncertain = false;
  for (const Lost& l : o.lost) {
    EXPECT_GE(l.offset, end);
    ASSERT_LE(l.offset + l.length, o.file.size());
    for (std::uint64_t i = l.offset; i < l.offset + l.length; ++i) {
      hole[i] = true;
      ASSERT_EQ(o.file[i], 0) << "a lost range holds written bytes at " << i;
    }
    end = l.offset + l.length;
    lostBytes += l.length;
    anyUncertain = anyUncertain || l.uncertain || l.endUnknown;
  }
  EXPECT_EQ(lostBytes, o.report.bytesLost);
  if (anyUncertain) {
    EXPECT_TRUE(o.report.uncertain) << "a range that is an estimate makes the report one";
  }
  // What was written: whole original blocks, at their own offsets unless the
  // report says the offsets are an estimate.
  auto isOriginalBlock = [&](const Bytes& written) {
    for (std::size_t at = 0; at < data.size(); at += kBlock) {
      if (std::min(kBlock, data.size() - at) == written.size() &&
          std::equal(written.begin(), written.end(), data.begin() + static_cast<std::ptrdiff_t>(at))) {
        return true;
      }
    }
    return false;
  };
  auto wasTouched = [&](std::size_t at) { return at / kBlock < touched.size() && touched[at / kBlock]; };
  std::size_t strangers = 0;
  for (std::size_t at = 0; at < o.file.size();) {
    if (hole[at]) {
      ++at;
      continue;
    }
    std::size_t stop = at;
    while (stop < o.file.size() && !hole[stop] && stop - at < kBlock) ++stop;
    const Bytes written(o.file.begin() + static_cast<std::ptrdiff_t>(at), o.file.begin() + static_cast<std::ptrdiff_t>(stop));
    if (!o.report.uncertain && !wasTouched(at)) {
      ASSERT_LE(stop, data.size()) << "bytes written past the original's end at " << at;
      ASSERT_TRUE(std::equal(written.begin(), written.end(), data.begin() + static_cast<std::ptrdiff_t>(at)))
          << "a block written at " << at << " is not the original's block there";
    } else if (!isOriginalBlock(written)) {
      ++strangers;
    }
    at = stop;
  }
  EXPECT_LE(strangers, static_cast<std::size_t>(std::count(touched.begin(), touched.end(), true)))
      << "more blocks unlike any original than the damage reached";
  if (o.Whole()) {
    EXPECT_TRUE(o.file == data) << "reported whole, yet not the original";
  }
  if (o.file != data) {
    EXPECT_FALSE(o.Whole()) << "not the original, yet reported whole";
  }
}

class RecoverUnitTest : public ::testing::Test {
 protected:
  test::ScratchDir dir_{"jov-recover"};
};

// The faults that made recovery lie or drop what was intact, one row each.
TEST_F(RecoverUnitTest, DamageThatOnceMisledRecovery) {
  const Bytes text = test::PeriodicBytes(88 * kBlock + 3000, 1500, 5);  // frames of some 1.5 KiB
  const Bytes words = TextBytes(5 * kBlock + 1000, 21);                 // frames of some 20 KiB
  struct Row {
    const char* what;
    const Bytes* data;
    std::function<void(Bytes&)> damage;
    std::function<std::vector<Lost>(const Bytes& sound)> lost;  // expected, from the sound archive
    bool whole;
    bool uncertain;
    bool headerDamaged;
  };
  const Bytes whole = TextBytes(4 * kBlock, 22);                        // four full blocks, no short last one
  const Bytes same = test::PeriodicBytes(4 * kBlock + 4096, 4096, 6);     // every block, and frame, alike
  const Bytes empty;
  auto none = [](const Bytes&) { return std::vector<Lost>{}; };
  // Whole frames [from, to) cut out of the payload, or frame k written twice
  // in a row: the chain of length words stays sound, only the count differs.
  auto cutFrames = [](std::size_t from, std::size_t to) {
    return [from, to](Bytes& a) {
      const auto starts = FrameStarts(a);
      a.erase(a.begin() + static_cast<std::ptrdiff_t>(starts[from]), a.begin() + static_cast<std::ptrdiff_t>(starts[to]));
    };
  };
  auto repeatFrame = [](std::size_t k) {
    return [k](Bytes& a) {
      const auto starts = FrameStarts(a);
      const Bytes frame(a.begin() + static_cast<std::ptrdiff_t>(starts[k]), a.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
      a.insert(a.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]), frame.begin(), frame.end());
    };
  };
  const Row rows[] = {
      {"the first 4 KiB zeroed (head, header text, first frames): the blocks before the first frame that holds "
       "are lost, as an estimate, and no block moves",
       &text, [](Bytes& a) { std::fill(a.begin(), a.begin() + 4096, 0); },
       [](const Bytes& sound) {
         const auto starts = FrameStarts(sound);
         std::uint64_t lost = 0;
         while (starts[lost] < 4096) ++lost;
         return std::vector<Lost>{{0, lost * kBlock, true, false}};
       },
       false, true, true},
      {"one flipped bit in the last digit of SIZE: the short last block that ends the archive stays, the CRC-32 "
       "says the whole is sound",
       &words,
       [](Bytes& a) {
         const std::string s(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(PayloadStart(a)));
         const std::size_t digit = s.find(",", s.find("SIZE=$")) - 1;
         ASSERT_EQ(s[digit], '8') << "5 * 65536 + 1000 ends in hexadecimal 8";
         a[digit] ^= 1;
       },
       none, true, false, false},
      {"the header length 16 too large: the first frame is found before the stated start, nothing is lost", &words,
       [](Bytes& a) { a[8] = static_cast<std::uint8_t>(a[8] + 16); }, none, true, false, false},
      {"the header length 16 too small: the text's tail is no payload, nothing is lost", &words,
       [](Bytes& a) { a[8] = static_cast<std::uint8_t>(a[8] - 16); }, none, true, false, false},
      {"a sound archive of an empty file gives back the empty file", &empty, [](Bytes&) {}, none, true, false, false},
      {"zeros across frames 0/1 and across frames 3/4: the first gap is an estimate, the second shares the size's "
       "remainder with it",
       &words,
       [](Bytes& a) {
         const auto starts = FrameStarts(a);
         for (const std::size_t at : {starts[1], starts[4]}) {
           std::fill(a.begin() + static_cast<std::ptrdiff_t>(at) - 500, a.begin() + static_cast<std::ptrdiff_t>(at) + 500, 0);
         }
       },
       [](const Bytes&) { return std::vector<Lost>{{0, 2 * kBlock, true, false}, {3 * kBlock, 2 * kBlock, true, false}}; },
       false, true, false},
      {"a sound archive of whole blocks only", &whole, [](Bytes&) {}, none, true, false, false},
      {"frames 2 and 3 of 6 cut out: where the two blocks were is an estimate, the short last block stays where the "
       "size puts it",
       &words, cutFrames(2, 4), [](const Bytes&) { return std::vector<Lost>{{3 * kBlock, 2 * kBlock, true, false}}; },
       false, true, false},
      {"frame 1 of 6 cut out", &words, cutFrames(1, 2),
       [](const Bytes&) { return std::vector<Lost>{{4 * kBlock, kBlock, true, false}}; }, false, true, false},
      {"frame 1 of 4 full blocks cut out: the end may as well have been cut, the lost block is an estimate", &whole,
       cutFrames(1, 2), [](const Bytes&) { return std::vector<Lost>{{3 * kBlock, kBlock, true, false}}; }, false,
       true, false},
      {"frame 2 of 6 written twice: no block is lost, yet the repeat is no block of its own and the offsets after "
       "it are an estimate",
       &words, repeatFrame(2), none, false, true, false},
      {"frame 1 of 4 full blocks written twice", &whole, repeatFrame(1), none, false, true, false},
      {"frame 1 of five alike written twice: the file comes out as the original and its CRC-32 says so, though "
       "where the blocks belong stays an estimate",
       &same, repeatFrame(1), none, false, true, false},
      {"the last frame written twice: the bytes after the short last block are no payload", &words, repeatFrame(5),
       none, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes sound = Pack(dir_, *row.data);
    Bytes damaged = sound;
    row.damage(damaged);
    const Outcome o = Recover(dir_, damaged);
    ASSERT_EQ(o.result, E_SUCCESS);
    CheckHonest(o, *row.data);
    const std::vector<Lost> expected = row.lost(sound);
    ASSERT_EQ(o.lost.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(o.lost[i].offset, expected[i].offset) << i;
      EXPECT_EQ(o.lost[i].length, expected[i].length) << i;
      EXPECT_EQ(o.lost[i].uncertain, expected[i].uncertain) << i;
    }
    EXPECT_EQ(o.Whole(), row.whole);
    EXPECT_EQ(o.report.uncertain, row.uncertain);
    EXPECT_EQ(o.report.headerDamaged, row.headerDamaged);
    // All blocks recovered is claimed only of a whole result: a repeated
    // frame is no block of its own.
    EXPECT_LE(o.report.blocksFound, o.report.blocksTotal);
    EXPECT_EQ(o.report.blocksFound == o.report.blocksTotal, row.whole)
        << o.report.blocksFound << " of " << o.report.blocksTotal;
    if (!row.headerDamaged) {
      // No stored CRC-32 here is damaged: the verdict is the file's own.
      EXPECT_EQ(o.report.crc == CrcVerdict::kMatches, o.report.bytesLost == 0 && o.file == *row.data);
      EXPECT_EQ(o.file.size(), row.data->size());
      // The last block, unless it is lost, sits where the stored size puts
      // it, whatever came before it.
      const bool lastLost = !o.lost.empty() && o.lost.back().offset + o.lost.back().length == o.file.size();
      if (!row.data->empty() && o.file.size() == row.data->size() && !lastLost) {
        const std::size_t last = (row.data->size() - 1) / kBlock * kBlock;
        EXPECT_TRUE(std::equal(o.file.begin() + static_cast<std::ptrdiff_t>(last), o.file.end(),
                               row.data->begin() + static_cast<std::ptrdiff_t>(last)))
            << "the last block is not at its original offset";
      }
    }
  }
}

// A folder where every name recovery may take is taken: it gives up after
// kRecoveredNameTries names with E_ECREATE and the system's "exists" as its
// reason, and leaves the folder as it was; with the last of them free it
// takes that one.
TEST_F(RecoverUnitTest, AFolderWhereEveryNameIsTakenIsGivenUp) {
  const Bytes data = TextBytes(kBlock + 100, 8);
  test::WriteFile(dir_.Path("a.jov"), Pack(dir_, data));
  const fs::path folder = dir_.Path("full");
  fs::create_directories(folder);
  test::WriteFile(folder / "d.bin.recovered", Bytes{1});
  for (int n = 1; n < kRecoveredNameTries; ++n) {
    test::WriteFile(folder / ("d.bin." + std::to_string(n) + ".recovered"), Bytes{1});
  }
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  };
  const std::set<std::string> before = listing();
  Collect sink;
  RecoveryReport report;
  ASSERT_EQ(RecoverArchive(Wide(dir_.Path("a.jov")), Wide(folder), sink, report), E_ECREATE);
#ifdef _WIN32
  EXPECT_TRUE(FailureReason() == ERROR_FILE_EXISTS || FailureReason() == ERROR_ALREADY_EXISTS) << FailureReason();
#else
  EXPECT_EQ(FailureReason(), EEXIST);
#endif
  EXPECT_TRUE(report.target.empty());
  EXPECT_TRUE(listing() == before) << "nothing added, the temporary file removed";

  const std::string last = "d.bin." + std::to_string(kRecoveredNameTries - 1) + ".recovered";
  fs::remove(folder / last);
  Collect again;
  ASSERT_EQ(RecoverArchive(Wide(dir_.Path("a.jov")), Wide(folder), again, report), E_SUCCESS);
  EXPECT_EQ(report.target, Wide(folder / last));
  EXPECT_EQ(test::ReadFileBytes(folder / last), data);
  EXPECT_TRUE(listing() == before);
}

// One damage of a random kind at a random place, the head and header text
// included.
struct Damage {
  std::size_t from = 0, to = 0;  // the bytes it touched, [from, to), as the archive was before it
  bool cut = false;              // everything from `from` is gone
  std::ptrdiff_t shift = 0;      // bytes inserted (> 0) or deleted (< 0) at from
};

// Where position x of an archive after the damages harms stood in the sound
// one (a position inside inserted bytes stands where they were inserted).
std::size_t ToSound(std::size_t x, const std::vector<Damage>& harms) {
  for (auto d = harms.rbegin(); d != harms.rend(); ++d) {
    if (d->shift > 0 && x >= d->from) x = std::max(d->from, x - static_cast<std::size_t>(d->shift));
    if (d->shift < 0 && x >= d->from) x += static_cast<std::size_t>(-d->shift);
  }
  return x;
}

Damage Harm(Bytes& a, std::mt19937& random) {
  if (a.empty()) return {};
  const std::size_t textEnd = std::min(a.size(), PayloadStart(a) + 4);
  const std::size_t at = random() % 4 == 0 ? random() % textEnd : random() % a.size();
  switch (random() % 5) {
    case 0: {  // one to three flipped bits close together
      std::size_t last = at;
      for (std::uint32_t i = random() % 3; ; --i) {
        const std::size_t p = std::min(a.size() - 1, at + random() % 8);
        a[p] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        last = std::max(last, p);
        if (i == 0) break;
      }
      return {at, last + 1};
    }
    case 1: {  // a zeroed run
      const std::size_t to = std::min(a.size(), at + 1 + random() % 20000);
      std::fill(a.begin() + static_cast<std::ptrdiff_t>(at), a.begin() + static_cast<std::ptrdiff_t>(to), 0);
      return {at, to};
    }
    case 2:  // a cut
      a.resize(at);
      return {at, at, true};
    case 3: {  // random bytes inserted
      const Bytes junk = test::RandomBytes(1 + random() % 5000, random());
      a.insert(a.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
      return {at, at + 1, false, static_cast<std::ptrdiff_t>(junk.size())};
    }
    default: {  // a run deleted
      const std::size_t to = std::min(a.size(), at + 1 + random() % 5000);
      a.erase(a.begin() + static_cast<std::ptrdiff_t>(at), a.begin() + static_cast<std::ptrdiff_t>(to));
      return {at, to, false, -static_cast<std::ptrdiff_t>(to - at)};
    }
  }
}

// Seeds that once found a fault stay as rows of their own.
// 12: a flipped bit in a literal decodes without a fault; 269: zeros across
// the end of the header text cut SIZE short where it still parsed; 2243: a
// run deleted from the magic on left a head whose length passed the first
// frame, taken for a head length that was merely wrong.
constexpr std::uint32_t kRegressionSeeds[] = {12u, 269u, 2243u};

TEST_F(RecoverUnitTest, WhatTheReportCallsCertainIsTrueWhateverTheDamage) {
  // A few archives of random sizes, packed once: empty, one short block,
  // several blocks of text, of random bytes, of tiny frames, and a size that
  // is a whole number of blocks.
  std::mt19937 sizes(77);
  const std::vector<Bytes> originals = {
      Bytes(),
      TextBytes(1 + sizes() % (kBlock - 1), 1),
      TextBytes(3 * kBlock + sizes() % (4 * kBlock), 2),
      test::RandomBytes(2 * kBlock + sizes() % (2 * kBlock), 3),
      test::PeriodicBytes(6 * kBlock + sizes() % kBlock, 700, 4),
      TextBytes(4 * kBlock, 5),
  };
  std::vector<Bytes> archives;
  for (const Bytes& data : originals) archives.push_back(Pack(dir_, data));

  std::vector<std::uint32_t> seeds(std::begin(kRegressionSeeds), std::end(kRegressionSeeds));
  for (std::uint32_t seed = 1000; seed < 1300; ++seed) seeds.push_back(seed);
  for (const std::uint32_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::size_t which = random() % archives.size();
    const Bytes& data = originals[which];
    const Bytes& sound = archives[which];
    Bytes damaged = sound;
    std::vector<Damage> harms;
    for (std::uint32_t n = 1 + random() % 2; n > 0; --n) harms.push_back(Harm(damaged, random));
    std::vector<Damage> inSound = harms;
    for (std::size_t i = 0; i < harms.size(); ++i) {
      const std::vector<Damage> before(harms.begin(), harms.begin() + static_cast<std::ptrdiff_t>(i));
      inSound[i].from = ToSound(harms[i].from, before);
      inSound[i].to = std::max(inSound[i].from + 1, ToSound(harms[i].to, before));
    }
    const auto starts = FrameStarts(sound);
    std::vector<bool> touched(starts.size(), false);
    for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
      for (const Damage& d : inSound) touched[b] = touched[b] || (starts[b] < d.to && d.from < starts[b + 1]);
    }
    const Outcome o = Recover(dir_, damaged);
    std::ostringstream told;
    told << "archive " << which << " of " << sound.size() << " bytes, damage";
    for (const Damage& d : harms) told << " [" << d.from << ", " << d.to << (d.cut ? ") cut" : ")");
    told << "; lost";
    for (const Lost& l : o.lost) told << " " << l.offset << "+" << l.length << (l.uncertain ? "?" : "");
    SCOPED_TRACE(told.str());
    CheckHonest(o, data, touched);
    if (::testing::Test::HasFatalFailure()) return;
    // One damage inside the payload, with a sound header: no intact block
    // may be dropped from a result that calls itself certain.
    const std::size_t payloadStart = PayloadStart(sound);
    if (o.result == E_SUCCESS && harms.size() == 1 && !harms[0].cut && harms[0].from >= payloadStart &&
        !o.report.uncertain) {
      for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
        if (starts[b + 1] <= harms[0].from || starts[b] >= harms[0].to) {
          for (std::size_t i = b * kBlock; i < std::min(data.size(), (b + 1) * kBlock); ++i) {
            ASSERT_EQ(o.file[i], data[i]) << "intact block " << b << " was dropped";
          }
        }
      }
    }
  }
}

// The work grows with the archive's length, whatever the damage: four times
// the frames cost about four times the bytes looked at, never sixteen (the
// search's failed candidates count their whole stated length, and a longer
// file lets more of them pass the length check: a little over four).
TEST_F(RecoverUnitTest, CostGrowsLinearly) {
  struct Row {
    const char* what;
    std::function<Bytes(std::size_t blocks)> data;
    bool hostile;  // every other length word spans its frame and the next
  };
  const Row rows[] = {
      {"tiny frames, sound", [](std::size_t n) { return test::PeriodicBytes(n * kBlock + 100, 64, 1); }, false},
      {"tiny frames, a hostile chain of length words", [](std::size_t n) { return test::PeriodicBytes(n * kBlock + 100, 64, 1); }, true},
      {"text frames, a hostile chain of length words", [](std::size_t n) { return TextBytes(n * kBlock + 100, 2); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::uint64_t examined[2] = {};
    for (int k = 0; k < 2; ++k) {
      const std::size_t blocks = k == 0 ? 24 : 96;
      const Bytes data = row.data(blocks);
      Bytes archive = Pack(dir_, data);
      if (row.hostile) {
        const auto starts = FrameStarts(archive);
        for (std::size_t f = 0; f + 3 < starts.size(); f += 2) {
          const std::uint32_t spans = static_cast<std::uint32_t>(starts[f + 2] - starts[f] - 4);
          for (int i = 0; i < 4; ++i) archive[starts[f] + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(spans >> (8 * i));
        }
      }
      const Outcome o = Recover(dir_, archive);
      ASSERT_EQ(o.result, E_SUCCESS);
      CheckHonest(o, data);
      examined[k] = o.report.bytesExamined;
    }
    const double ratio = static_cast<double>(examined[1]) / static_cast<double>(examined[0]);
    EXPECT_GT(ratio, 3.0) << examined[0] << " then " << examined[1];
    EXPECT_LT(ratio, 6.0) << examined[0] << " then " << examined[1];
  }
}

}  // namespace
}  // namespace jov
