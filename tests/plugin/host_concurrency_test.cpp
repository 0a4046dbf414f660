// Several threads of one host call the exports at once, as hosts do once a
// plug-in says it may run in the background: every archive and every
// in-memory job works on its own state, so every result is right.
#include <atomic>
#include <thread>

#include "tests/plugin/host.h"

namespace jov::test {
namespace {

// Opens, lists, tests and extracts an archive through its own handle;
// returns an empty text when all went well, else what went wrong.
std::string CheckArchive(const fs::path& archive, const std::string& name, const Bytes& data, const fs::path& out) {
  // HostOpen gives the handle together with the open code. A null handle leaves nothing to close,
  // so this is the only return before closeArchive.
  const auto [handle, opened] = HostOpen(archive);
  if (handle == nullptr) return "open gave " + std::to_string(opened);
  std::string problem;
  tHeaderData header;
  if (const int r = HostRead(handle, header); r != E_SUCCESS) problem = "read gave " + std::to_string(r);
  // The name and the unpacked size must both match; the size is cast to int because the header
  // holds it as one.
  if (problem.empty() && (header.FileName != name || header.UnpSize != static_cast<int>(data.size()))) {
    problem = "listed " + std::string(header.FileName);
  }
  // Each step runs only while problem is empty, so the text names the first failure. The test and
  // the extraction both follow a single HostRead: the entry is processed twice without its header
  // being read again.
  if (problem.empty()) {
    if (const int r = HostProcess(handle, PK_TEST, nullptr, nullptr); r != E_SUCCESS) problem = "test gave " + std::to_string(r);
  }
  if (problem.empty()) {
    if (const int r = HostProcess(handle, PK_EXTRACT, nullptr, out.string().c_str()); r != E_SUCCESS) {
      problem = "extract gave " + std::to_string(r);
    } else if (ReadFileBytes(out) != data) {
      problem = "extracted other bytes";
    }
  }
  // The handle is closed even after a failed step, but a close error is reported only when nothing
  // went wrong earlier, so it cannot hide the first cause.
  if (const int r = Library().closeArchive(handle); r != E_SUCCESS && problem.empty()) problem = "close gave " + std::to_string(r);
  return problem;
}

// Runs one in-memory job, feeding input in pieces; returns the archive, or
// what went wrong.
std::pair<Bytes, std::string> MemPackJob(const std::string& fileName, const Bytes& input) {
  // The callers' inputs of 150000 and 160000 bytes are not multiples of 7000, so pieces of that
  // size cannot come out even.
  MemPackWay way;
  way.inPiece = 7000;
  way.outLen = 5000;
  const MemPacked job = MemPack(fileName, input, way);
  if (job.codes != WentWell()) return {{}, "in-memory packing gave " + ::testing::PrintToString(job.codes)};
  return {job.archive, ""};
}

class ConcurrencyTest : public HostTest {};

TEST_F(ConcurrencyTest, SaysItMayRunInTheBackground) {
  // An ASSERT, because the next line calls through this pointer and a null one would crash the
  // test program.
  ASSERT_NE(Library().getBackgroundFlags, nullptr);
  EXPECT_EQ(Library().getBackgroundFlags(), BACKGROUND_UNPACK | BACKGROUND_PACK | BACKGROUND_MEMPACK);
}

TEST_F(ConcurrencyTest, ThreadsPackingListingTestingAndExtractingAtOnce) {
  constexpr int kPackers = 4;
  constexpr int kMemPackers = 2;
  constexpr int kRounds = 4;
  // One slot per thread, sized before any thread starts and never resized, so the threads write to
  // different elements and need no lock. Packers use slots 0 to 3, in-memory packers 4 and 5.
  std::vector<std::string> problems(kPackers + kMemPackers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kPackers; ++t) {
    // The index is copied because the loop goes on changing it; everything else is captured by
    // reference, which holds because the threads are joined before these locals go away.
    threads.emplace_back([&, t] {
      const fs::path mine = dir_ / ("t" + std::to_string(t));
      fs::create_directories(mine);
      for (int round = 0; round < kRounds && problems[t].empty(); ++round) {
        const std::string name = "file" + std::to_string(t) + ".bin";
        // Sizes can coincide between threads, but seeds cannot while rounds stay below 100: t=1,
        // round=0 and t=0, round=1 both give 75000 bytes, with seeds 100 and 1. Data mixed up
        // between threads therefore shows in the byte comparison.
        const Bytes data = RandomBytes(70000 + 5000 * static_cast<std::size_t>(t + round), static_cast<std::uint32_t>(100 * t + round));
        WriteFile(mine / name, data);
        // From the second round on, own.jov and out.bin are left from the round before, so packing
        // and extracting must also succeed over existing files.
        if (const int r = Pack(mine / "own.jov", mine, name); r != E_SUCCESS) {
          problems[t] = "pack gave " + std::to_string(r);
          break;
        }
        problems[t] = CheckArchive(mine / "own.jov", name, data, mine / "out.bin");
      }
    });
  }
  for (int m = 0; m < kMemPackers; ++m) {
    threads.emplace_back([&, m] {
      const Bytes input = PeriodicBytes(150000 + 10000 * static_cast<std::size_t>(m), 300, 50 + static_cast<std::uint32_t>(m));
      const fs::path mine = dir_ / ("m" + std::to_string(m));
      fs::create_directories(mine);
      for (int round = 0; round < kRounds && problems[kPackers + m].empty(); ++round) {
        const auto [archive, problem] = MemPackJob((mine / "stream.jov").string(), input);
        problems[kPackers + m] = problem;
        if (!problem.empty()) break;
        WriteFile(mine / "stream.jov", archive);
        // The job was given no entry name, only the path of the archive; the entry is expected to
        // be listed under that file's name with .tar in place of .jov.
        problems[kPackers + m] = CheckArchive(mine / "stream.jov", "stream.tar", input, mine / "out.tar");
      }
    });
  }
  // Joining comes before problems is read, so every thread's last write is visible, and before the
  // check for leftovers, so no running job's temporary file is counted.
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < problems.size(); ++i) EXPECT_EQ(problems[i], "") << "thread " << i;
  EXPECT_TRUE(TempLeftovers().empty());
}

// Situations where process-wide state used to give wrong results even on
// one thread.
TEST_F(ConcurrencyTest, OneOperationNeverChangesAnother) {
  const Bytes first = RandomBytes(90000, 61);
  const Bytes second = RandomBytes(80000, 62);
  WriteFile(dir_ / "first.bin", first);
  WriteFile(dir_ / "second.bin", second);
  ASSERT_EQ(Pack(dir_ / "first.jov", dir_, "first.bin"), E_SUCCESS);

  // Packing between ReadHeader and ProcessFile does not change what the
  // extraction compares against.
  ASSERT_EQ(Open(dir_ / "first.jov").second, E_SUCCESS);
  tHeaderData header;
  ASSERT_EQ(Read(header), E_SUCCESS);
  ASSERT_EQ(Pack(dir_ / "second.jov", dir_, "second.bin"), E_SUCCESS);
  EXPECT_EQ(Process(PK_EXTRACT, nullptr, (dir_ / "out.bin").string()), E_SUCCESS);
  EXPECT_EQ(ReadFileBytes(dir_ / "out.bin"), first);
  EXPECT_EQ(Close(), E_SUCCESS);

  // Two in-memory jobs interleaved both finish with sound archives.
  std::string nameA = (dir_ / "a.jov").string(), nameB = (dir_ / "b.jov").string();
  const HANDLE jobA = Library().startMemPack(0, nameA.data());
  const HANDLE jobB = Library().startMemPack(0, nameB.data());
  ASSERT_NE(jobA, nullptr);
  ASSERT_NE(jobB, nullptr);
  EXPECT_NE(jobA, jobB);
  int taken = 0, written = 0;
  // Copies, since the calls take a non-const char*; first and second stay untouched for the
  // comparison at the end.
  Bytes inA = first, inB = second;
  // Input goes in as 50000 bytes of A, all 80000 of B, then the remaining 40000 of A. With shared
  // state, B's bytes would land in the middle of A's archive.
  ASSERT_EQ(Library().packToMem(jobA, reinterpret_cast<char*>(inA.data()), 50000, &taken, nullptr, 0, &written, nullptr), MEMPACK_OK);
  ASSERT_EQ(Library().packToMem(jobB, reinterpret_cast<char*>(inB.data()), static_cast<int>(inB.size()), &taken, nullptr, 0, &written, nullptr), MEMPACK_OK);
  ASSERT_EQ(Library().packToMem(jobA, reinterpret_cast<char*>(inA.data()) + 50000, static_cast<int>(inA.size()) - 50000, &taken, nullptr, 0, &written, nullptr), MEMPACK_OK);
  Bytes archives[2];
  char out[3000];
  // Null input of length 0 marks the end of the data. The jobs take turns handing out at most 3000
  // bytes each, and the loop ends only after a full pass in which neither gave any, so the shorter
  // archive does not cut off the longer.
  for (bool more = true; more;) {
    more = false;
    for (int j = 0; j < 2; ++j) {
      if (Library().packToMem(j == 0 ? jobA : jobB, nullptr, 0, &taken, out, sizeof out, &written, nullptr) == MEMPACK_OK && written > 0) {
        archives[j].insert(archives[j].end(), out, out + written);
        more = true;
      }
    }
  }
  EXPECT_EQ(Library().doneMemPack(jobA), E_SUCCESS);
  EXPECT_EQ(Library().doneMemPack(jobB), E_SUCCESS);
  WriteFile(dir_ / "a.jov", archives[0]);
  WriteFile(dir_ / "b.jov", archives[1]);
  EXPECT_EQ(CheckArchive(dir_ / "a.jov", "a.tar", first, dir_ / "a.tar"), "");
  EXPECT_EQ(CheckArchive(dir_ / "b.jov", "b.tar", second, dir_ / "b.tar"), "");
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(ConcurrencyTest, HandlesThatAreNotLiveGiveTheirCode) {
  WriteFile(dir_ / "s.bin", RandomBytes(1000, 63));
  ASSERT_EQ(Pack(dir_ / "s.jov", dir_, "s.bin"), E_SUCCESS);
  // The value is kept past Close to serve below as a handle that was once valid.
  const HANDLE closed = Open(dir_ / "s.jov").first;
  ASSERT_NE(closed, nullptr);
  ASSERT_EQ(Close(), E_SUCCESS);
  std::string job = (dir_ / "m.jov").string();
  // This job ends without having been fed anything, and ending it must still succeed.
  const HANDLE doneJob = Library().startMemPack(0, job.data());
  ASSERT_EQ(Library().doneMemPack(doneJob), E_SUCCESS);
  struct Row {
    const char* what;
    HANDLE handle;
  };
  const Row rows[] = {
      {"closed", closed},
      {"null", nullptr},
      {"never given", reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(100))},
      {"minus one", reinterpret_cast<HANDLE>(~std::uintptr_t{0})},
      {"an ended in-memory job", doneJob},
  };
  // Every handle goes to the archive calls and the in-memory calls alike, so an ended job is also
  // tried as an archive and a closed archive as a job. Reading, processing and packing answer
  // E_EOPEN, the two ending calls E_ECLOSE.
  for (const Row& row : rows) {
    tHeaderData header;
    EXPECT_EQ(HostRead(row.handle, header), E_EOPEN) << row.what;
    EXPECT_EQ(HostProcess(row.handle, PK_EXTRACT, nullptr, (dir_ / "x.bin").c_str()), E_EOPEN) << row.what;
    EXPECT_EQ(Library().closeArchive(row.handle), E_ECLOSE) << row.what;
    int taken = 0, written = 0;
    char out[16];
    EXPECT_EQ(Library().packToMem(row.handle, nullptr, 0, &taken, out, sizeof out, &written, nullptr), E_EOPEN) << row.what;
    EXPECT_EQ(Library().doneMemPack(row.handle), E_ECLOSE) << row.what;
  }
  // The refused extractions must not have created their target either.
  EXPECT_FALSE(fs::exists(dir_ / "x.bin"));
}

// The callback set for packing is the calling thread's own: two threads
// packing at once each see only their own progress.
thread_local long long tProgressSum = 0;
int WCX_API CountOnThisThread(char*, int size) {
  tProgressSum += size;
  // Nonzero lets the packing go on; a callback that returns 0 ends it with E_EABORTED.
  return 1;
}
std::atomic<long long> gOtherSum{0};
int WCX_API CountElsewhere(char*, int size) {
  gOtherSum += size;
  return 1;
}

TEST_F(ConcurrencyTest, EachThreadPacksWithItsOwnCallback) {
  const Bytes data = RandomBytes(200000, 64);
  WriteFile(dir_ / "s.bin", data);
  // Set on the main thread before the workers start, so a worker whose own setting was ignored
  // would add to gOtherSum.
  Library().setProcessDataProc(reinterpret_cast<HANDLE>(~std::uintptr_t{0}), &CountElsewhere);
  std::vector<long long> sums(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      Library().setProcessDataProc(reinterpret_cast<HANDLE>(~std::uintptr_t{0}), &CountOnThisThread);
      EXPECT_EQ(Pack(dir_ / ("p" + std::to_string(t) + ".jov"), dir_, "s.bin"), E_SUCCESS);
      // The thread-local sum starts at 0 in each new thread and is lost when the thread ends, so
      // it is copied out here.
      sums[static_cast<std::size_t>(t)] = tProgressSum;
    });
  }
  for (std::thread& t : threads) t.join();
  // Each sum must be exactly 200000, which also requires the callback to run on the thread that
  // called Pack: called from another thread, it would add to that thread's sum.
  for (long long sum : sums) EXPECT_EQ(sum, static_cast<long long>(data.size()));
  EXPECT_EQ(gOtherSum.load(), 0);
  // A thread that never set one packs with the one set last by any thread.
  std::thread([&] { EXPECT_EQ(Pack(dir_ / "q.jov", dir_, "s.bin"), E_SUCCESS); }).join();
  EXPECT_EQ(gOtherSum.load(), 0) << "the last set was CountOnThisThread";
  // Removes the callback for this thread and, being the last one set, for threads that never set
  // their own, so later tests do not inherit it.
  Library().setProcessDataProc(reinterpret_cast<HANDLE>(~std::uintptr_t{0}), nullptr);
}

}  // namespace
}  // namespace jov::test
