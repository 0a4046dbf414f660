// Every Win32 call the exports make for files and folders, made to fail in
// turn. Each operation runs once with stand-ins that count the calls of each
// table entry, then once more for each call of each entry with just that call
// failing. After every run one rule holds: an export that reports success
// leaves a complete, correct result whose file was flushed before the move
// that gave it its name; one that reports failure leaves every file that was
// there as it was, and nothing it made, in the working folder and in the
// plug-in's temporary folder. No handle stays open either way.
//
// The exports are called in this process, not through the DLL, because only
// here is the platform layer's table within reach.
#include "platform/system_calls_win32.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "plugin/temp_dir.h"
#include "plugin/wcx/wcxhead.h"
#include "tests/scratch.h"

namespace jov::test {
namespace {

namespace fs = std::filesystem;
using platform::win32::kSystemDefaults;

// --- Stand-ins ----------------------------------------------------------------

enum Entry : int {
#define JOV_ENTRY_ID(name, result, parameters, arguments) k##name,
  JOV_WIN32_SYSTEM_CALLS(JOV_ENTRY_ID)
#undef JOV_ENTRY_ID
      kEntryCount
};

constexpr const char* kEntryNames[] = {
#define JOV_ENTRY_NAME(name, result, parameters, arguments) #name,
    JOV_WIN32_SYSTEM_CALLS(JOV_ENTRY_NAME)
#undef JOV_ENTRY_NAME
};

// What the stand-ins saw during one run, and which call they fail.
struct RunLog {
  std::array<int, kEntryCount> calls{};
  int failEntry = -1;  // the failAt-th call (from 1) of this entry fails
  int failAt = 0;
  bool injected = false;
  std::set<std::wstring> refusedDeletes;  // names whose removal failed: they may stay
  std::map<HANDLE, std::wstring> open;    // handles opened in the run and not yet closed
  std::set<std::wstring> created;         // names CreateFileW opened for writing
  std::set<std::wstring> dirty;           // written to since their last flush
  std::set<std::wstring> flushed;
  std::vector<std::wstring> unflushedMoves;  // a new file given a name with writes not yet flushed
  int moves = 0;
};
RunLog gRun;

// The error a failing call leaves: what a full or failing disk gives for the
// calls that write, a refusal for the rest.
DWORD ErrorFor(int entry) {
  switch (entry) {
    case kWriteFile:
    case kSetEndOfFile: return ERROR_DISK_FULL;
    case kFlushFileBuffers: return ERROR_WRITE_FAULT;
    case kReadFile: return ERROR_READ_FAULT;
    default: return ERROR_ACCESS_DENIED;
  }
}

bool Refuse(int entry) {
  const int call = ++gRun.calls[entry];
  if (entry != gRun.failEntry || call != gRun.failAt) return false;
  gRun.injected = true;
  ::SetLastError(ErrorFor(entry));
  return true;
}

// Each call's own failure value.
HANDLE FailureValue(int, HANDLE*) { return INVALID_HANDLE_VALUE; }
BOOL FailureValue(int, BOOL*) { return FALSE; }
DWORD FailureValue(int entry, DWORD*) { return entry == kGetFileAttributesW ? INVALID_FILE_ATTRIBUTES : 0; }

template <int E>
using Tag = std::integral_constant<int, E>;

// What a refused call still does: a handle is closed all the same (a failing
// CloseHandle still ends the handle), and a refused removal may stay.
template <int E, typename... A>
void OnRefused(Tag<E>, A...) {}
void OnRefused(Tag<kCloseHandle>, HANDLE handle) {
  kSystemDefaults.CloseHandle(handle);
  gRun.open.erase(handle);
}
void OnRefused(Tag<kDeleteFileW>, LPCWSTR name) { gRun.refusedDeletes.insert(fs::path(name).filename().wstring()); }

// What a call that went through did, as far as the rules care.
template <int E, typename R, typename... A>
void OnDone(Tag<E>, R, A...) {}
void OnDone(Tag<kCreateFileW>, HANDLE handle, LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
            HANDLE) {
  if (handle == INVALID_HANDLE_VALUE) return;
  gRun.open[handle] = name;
  if ((access & GENERIC_WRITE) != 0) gRun.created.insert(name);
}
void OnDone(Tag<kCloseHandle>, BOOL, HANDLE handle) { gRun.open.erase(handle); }
void MarkDirty(BOOL done, HANDLE handle) {
  if (done && gRun.open.count(handle) != 0) gRun.dirty.insert(gRun.open[handle]);
}
void OnDone(Tag<kWriteFile>, BOOL done, HANDLE handle, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
  MarkDirty(done, handle);
}
void OnDone(Tag<kSetEndOfFile>, BOOL done, HANDLE handle) { MarkDirty(done, handle); }
// The time is part of the result, so it too must be on disk before the name.
void OnDone(Tag<kSetFileTime>, BOOL done, HANDLE handle, const FILETIME*, const FILETIME*, const FILETIME*) {
  MarkDirty(done, handle);
}
void OnDone(Tag<kFlushFileBuffers>, BOOL done, HANDLE handle) {
  if (!done || gRun.open.count(handle) == 0) return;
  gRun.dirty.erase(gRun.open[handle]);
  gRun.flushed.insert(gRun.open[handle]);
}
void OnDone(Tag<kMoveFileExW>, BOOL done, LPCWSTR from, LPCWSTR, DWORD) {
  if (!done) return;
  ++gRun.moves;
  const std::wstring name = from;
  if (gRun.created.count(name) != 0 && (gRun.dirty.count(name) != 0 || gRun.flushed.count(name) == 0)) {
    gRun.unflushedMoves.push_back(name);
  }
}

#define JOV_STAND_IN(name, result, parameters, arguments)                       \
  result WINAPI StandIn_##name parameters {                                     \
    if (Refuse(k##name)) {                                                      \
      OnRefused(Tag<k##name>{}, JOV_UNWRAP arguments);                          \
      return FailureValue(k##name, static_cast<result*>(nullptr));              \
    }                                                                           \
    const result done = kSystemDefaults.name arguments;                         \
    const DWORD error = ::GetLastError();                                       \
    OnDone(Tag<k##name>{}, done, JOV_UNWRAP arguments);                         \
    ::SetLastError(error);                                                      \
    return done;                                                                \
  }
#define JOV_UNWRAP(...) __VA_ARGS__
JOV_WIN32_SYSTEM_CALLS(JOV_STAND_IN)
#undef JOV_STAND_IN
#undef JOV_UNWRAP

const platform::SystemCall kStandIns[] = {
#define JOV_STAND_IN_ENTRY(name, result, parameters, arguments) reinterpret_cast<platform::SystemCall>(&StandIn_##name),
    JOV_WIN32_SYSTEM_CALLS(JOV_STAND_IN_ENTRY)
#undef JOV_STAND_IN_ENTRY
};

// The stand-ins in every entry while it lives; the system's own again after.
class StandIns {
 public:
  StandIns() {
    for (int entry = 0; entry < kEntryCount; ++entry) platform::SetSystemCall(kEntryNames[entry], kStandIns[entry]);
  }
  ~StandIns() {
    for (const char* name : kEntryNames) platform::SetSystemCall(name, nullptr);
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;
};

// --- Files ----------------------------------------------------------------------

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Every file in a folder by name, with its bytes.
using Snapshot = std::map<std::wstring, std::string>;

Snapshot FolderSnapshot(const fs::path& folder) {
  Snapshot files;
  for (const auto& item : fs::directory_iterator(folder)) {
    files[item.path().filename().wstring()] = ReadAll(item.path());
  }
  return files;
}

// The plug-in's temporary folder is shared with other processes: only the
// names this process's temporary files take are looked at.
Snapshot OwnTempFiles() {
  const platform::WString& dir = TempDir();
  const std::wstring mark = L"jov$" + std::to_wstring(::GetCurrentProcessId()) + L"-";
  Snapshot files;
  for (const auto& item : fs::directory_iterator(fs::path(std::wstring(dir.begin(), dir.end())))) {
    const std::wstring name = item.path().filename().wstring();
    if (name.rfind(mark, 0) == 0) files[name] = ReadAll(item.path());
  }
  return files;
}

std::string Narrow(const fs::path& path) { return path.string(); }

// The archive at path holds one entry, whose bytes are data, by the stored
// CRC-32 too.
int WCX_API Collect(const void* data, int size, void* userData) {
  static_cast<std::string*>(userData)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  return 1;
}

::testing::AssertionResult HoldsData(const fs::path& archive, const std::string& data) {
  std::string name = Narrow(archive);
  tOpenArchiveData open{};
  open.ArcName = name.data();
  open.OpenMode = PK_OM_EXTRACT;
  const HANDLE handle = OpenArchive(&open);
  if (handle == nullptr) return ::testing::AssertionFailure() << "OpenArchive: " << open.OpenResult;
  tHeaderData header{};
  int result = ReadHeader(handle, &header);
  std::string got;
  if (result == E_SUCCESS) result = ProcessFileToProc(handle, &Collect, &got);
  CloseArchive(handle);
  if (result != E_SUCCESS) return ::testing::AssertionFailure() << "result " << result;
  if (got != data) return ::testing::AssertionFailure() << "other bytes: " << got.size() << " of " << data.size();
  return ::testing::AssertionSuccess();
}

// --- Operations -----------------------------------------------------------------

// Compressible and not: runs of text and of noise, over three blocks (two
// whole, one short), so reads and writes loop, yet small enough for a few
// hundred runs under wine.
std::string SourceData() {
  std::string data;
  std::uint32_t state = 12345;
  while (data.size() < 150000) {
    state = state * 1103515245u + 12345u;
    if ((state >> 28) < 8) {
      data += "a line of text that repeats itself now and then ";
    } else {
      for (int i = 0; i < 64; ++i) {
        state = state * 1103515245u + 12345u;
        data += static_cast<char>(state >> 24);
      }
    }
  }
  return data;
}

const std::string& Source() {
  static const std::string data = SourceData();
  return data;
}

// An archive of data, made by the exports with the system's own calls.
std::string ArchiveOf(const std::string& data) {
  const ScratchDir scratch("jov-win-fault-make");
  WriteAll(scratch.Path("src.bin"), data);
  std::string archive = Narrow(scratch.Path("a.jov"));
  std::string folder = Narrow(scratch.Path()) + "\\";
  std::string list = std::string("src.bin") + '\0' + '\0';
  if (PackFiles(archive.data(), nullptr, folder.data(), list.data(), 0) != E_SUCCESS) return {};
  return ReadAll(scratch.Path("a.jov"));
}

const std::string& SourceArchive() {
  static const std::string archive = ArchiveOf(Source());
  return archive;
}

// GetLastFailureReason right after the export that failed; -1: none failed.
int gReason = -1;

// Notes the reason of a failing export, the first in a run.
int Noted(int result, int success = E_SUCCESS) {
  if (result != success && gReason == -1) gReason = GetLastFailureReason();
  return result;
}

// What a run ended as.
enum class Outcome {
  kSucceeded,
  kFailed,
  kArchivedSourceKept,  // a move that made its archive but could not delete its source
};

struct Operation {
  const char* name;
  void (*prepare)(const fs::path& dir);
  Outcome (*run)(const fs::path& dir);
  // On success: the files that may be new or differ from before, with what
  // they must hold (null: the file must be gone).
  std::map<std::wstring, const std::string*> (*result)();
  bool namedByMove;  // the result gets its name from a move
};

std::string Folder(const fs::path& dir) { return Narrow(dir) + "\\"; }

void PrepareArchive(const fs::path& dir) {
  WriteAll(dir / "a.jov", SourceArchive());
}

Outcome Pack(const fs::path& dir, const char* archiveName, int flags) {
  std::string archive = Narrow(dir / archiveName);
  std::string folder = Folder(dir);
  std::string list = std::string("src.bin") + '\0' + '\0';
  const int result = Noted(PackFiles(archive.data(), nullptr, folder.data(), list.data(), flags));
  // A kept source is explained in a box, so the host hears a cancel.
  if (result == E_EABORTED && GetLastRefusal() == E_ECLOSE && (flags & PK_PACK_MOVE_FILES) != 0) {
    return Outcome::kArchivedSourceKept;
  }
  return result == E_SUCCESS ? Outcome::kSucceeded : Outcome::kFailed;
}

Outcome ProcessEntry(const fs::path& dir, int operation) {
  std::string archive = Narrow(dir / "a.jov");
  tOpenArchiveData open{};
  open.ArcName = archive.data();
  open.OpenMode = PK_OM_EXTRACT;
  const HANDLE handle = OpenArchive(&open);
  if (handle == nullptr) {
    Noted(open.OpenResult);
    return Outcome::kFailed;
  }
  tHeaderData header{};
  int result = Noted(ReadHeader(handle, &header));
  std::string target = Narrow(dir / "out.bin");
  if (result == E_SUCCESS) result = Noted(ProcessFile(handle, operation, nullptr, target.data()));
  const int closed = Noted(CloseArchive(handle));
  return result == E_SUCCESS && closed == E_SUCCESS ? Outcome::kSucceeded : Outcome::kFailed;
}

// The archive a whole in-memory job handed back, kept for the check.
std::string gMemArchive;

Outcome MemPackJob(const fs::path&) {
  gMemArchive.clear();
  std::string name = "mem.bin";
  const HANDLE job = StartMemPack(0, name.data());
  if (job == nullptr) {
    Noted(E_ECREATE);
    return Outcome::kFailed;
  }
  std::string input = Source();
  int taken = 0, written = 0, seekBy = 0;
  char out[16384];
  int code = Noted(
      PackToMem(job, input.data(), static_cast<int>(input.size()), &taken, out, sizeof out, &written, &seekBy),
      MEMPACK_OK);
  bool whole = code == MEMPACK_OK && taken == static_cast<int>(input.size());
  while (whole) {
    code = PackToMem(job, nullptr, 0, &taken, out, sizeof out, &written, &seekBy);
    if (code != MEMPACK_OK) {
      Noted(code, MEMPACK_DONE);
      break;
    }
    gMemArchive.append(out, static_cast<std::size_t>(written));
  }
  whole = whole && code == MEMPACK_DONE;
  const int done = Noted(DoneMemPack(job));
  return whole && done == E_SUCCESS ? Outcome::kSucceeded : Outcome::kFailed;
}

const Operation kOperations[] = {
    {"PackFiles over an archive",
     [](const fs::path& dir) {
       WriteAll(dir / "src.bin", Source());
       WriteAll(dir / "a.jov", ArchiveOf("an older archive of other bytes"));
     },
     [](const fs::path& dir) { return Pack(dir, "a.jov", 0); },
     [] { return std::map<std::wstring, const std::string*>{{L"a.jov", &Source()}}; }, true},
    {"PackFiles moving its source",
     [](const fs::path& dir) { WriteAll(dir / "src.bin", Source()); },
     [](const fs::path& dir) { return Pack(dir, "b.jov", PK_PACK_MOVE_FILES); },
     [] { return std::map<std::wstring, const std::string*>{{L"b.jov", &Source()}, {L"src.bin", nullptr}}; },
     true},
    {"ProcessFile PK_EXTRACT over an older file",
     [](const fs::path& dir) {
       PrepareArchive(dir);
       WriteAll(dir / "out.bin", "an older file of that name");
       fs::last_write_time(dir / "out.bin", fs::last_write_time(dir / "out.bin") - std::chrono::hours(24 * 400));
     },
     [](const fs::path& dir) { return ProcessEntry(dir, PK_EXTRACT); },
     [] { return std::map<std::wstring, const std::string*>{{L"out.bin", &Source()}}; }, true},
    {"ProcessFile PK_TEST", &PrepareArchive, [](const fs::path& dir) { return ProcessEntry(dir, PK_TEST); },
     [] { return std::map<std::wstring, const std::string*>{}; }, false},
    {"RecoverArchiveW", &PrepareArchive,
     [](const fs::path& dir) {
       std::wstring archive = (dir / "a.jov").wstring();
       std::wstring folder = dir.wstring() + L"\\";
       tRecoverInfo info{};
       const int result = Noted(RecoverArchiveW(reinterpret_cast<WCHAR*>(archive.data()),
                                                reinterpret_cast<WCHAR*>(folder.data()), nullptr, nullptr, nullptr,
                                                &info));
       return result == E_SUCCESS ? Outcome::kSucceeded : Outcome::kFailed;
     },
     [] { return std::map<std::wstring, const std::string*>{{L"src.bin.recovered", &Source()}}; }, true},
    {"StartMemPack, PackToMem, DoneMemPack", [](const fs::path&) {}, &MemPackJob,
     [] { return std::map<std::wstring, const std::string*>{}; }, false},
};

// --- The rule -------------------------------------------------------------------

void NoMessageBox(void*, std::u16string_view, std::u16string_view) {}

class WinFaultTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    // Every call on this thread, so that the n-th call of an entry is the
    // same call in every run.
    ::_putenv_s("JOV_THREADS", "1");
    platform::SetMessageHook(&NoMessageBox);
  }
  static void TearDownTestSuite() { platform::SetMessageHook(nullptr); }
  void SetUp() override {
    ASSERT_FALSE(TempDir().empty());
    ASSERT_FALSE(SourceArchive().empty());
    ASSERT_TRUE(HoldsData(Archive(), Source())) << "the fixture's archive";
  }
  fs::path Archive() {
    WriteAll(scratch_.Path("check.jov"), SourceArchive());
    return scratch_.Path("check.jov");
  }

  // Runs op in a fresh working folder with the given call failing (none:
  // failEntry -1) and checks the rule; returns the calls the run made.
  std::array<int, kEntryCount> RunOnce(const Operation& op, int failEntry, int failAt) {
    const fs::path dir = scratch_.Path("work");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directory(dir);
    op.prepare(dir);
    const Snapshot before = FolderSnapshot(dir);
    const Snapshot tempBefore = OwnTempFiles();

    gRun = RunLog{};
    gReason = -1;
    gRun.failEntry = failEntry;
    gRun.failAt = failAt;
    Outcome outcome;
    {
      const StandIns standIns;
      outcome = op.run(dir);
    }
    const RunLog run = gRun;

    SCOPED_TRACE(testing::Message() << op.name << ", " << (failEntry < 0 ? "no call" : kEntryNames[failEntry])
                                    << " failing at call " << failAt << ": "
                                    << (outcome == Outcome::kSucceeded ? "succeeded"
                                        : outcome == Outcome::kFailed  ? "failed"
                                                                       : "archived, source kept"));
    EXPECT_TRUE(run.open.empty()) << run.open.size() << " handles left open, the first on "
                                  << fs::path(run.open.empty() ? L"" : run.open.begin()->second).string();
    if (failEntry < 0) {
      EXPECT_EQ(outcome, Outcome::kSucceeded);
    }
    // The reason is the failing call's, or none when a later step left none.
    // FullPath's failure is only an empty path, whose open fails for a
    // reason of its own: that reason stands for it.
    if (outcome != Outcome::kSucceeded && run.injected && failEntry != kGetFullPathNameW) {
      EXPECT_TRUE(gReason == 0 || gReason == static_cast<int>(ErrorFor(failEntry))) << "reason " << gReason;
    }

    // A file whose removal the fault refused may stay; nothing else may.
    const auto leftOver = [&](const Snapshot& after, const Snapshot& was) {
      std::vector<std::wstring> extra;
      for (const auto& [name, bytes] : after) {
        if (was.count(name) == 0 && run.refusedDeletes.count(name) == 0) extra.push_back(name);
      }
      return extra;
    };
    const platform::WString& tempDir = TempDir();
    const fs::path tempFolder(std::wstring(tempDir.begin(), tempDir.end()));
    const Snapshot tempAfter = OwnTempFiles();
    for (const auto& [name, bytes] : tempBefore) EXPECT_EQ(tempAfter.count(name), 1u) << fs::path(name).string();
    for (const std::wstring& name : leftOver(tempAfter, tempBefore)) {
      ADD_FAILURE() << "left in the temporary folder: " << fs::path(name).string();
    }
    for (const std::wstring& name : run.refusedDeletes) {
      if (tempBefore.count(name) == 0) fs::remove(tempFolder / name, ignored);
    }

    const Snapshot after = FolderSnapshot(dir);
    std::map<std::wstring, const std::string*> changed;
    if (outcome == Outcome::kSucceeded) {
      changed = op.result();
    } else if (outcome == Outcome::kArchivedSourceKept) {
      changed = op.result();
      changed.erase(L"src.bin");
    }
    for (const auto& [name, bytes] : before) {
      if (changed.count(name) != 0) continue;
      const auto now = after.find(name);
      if (now == after.end()) {
        ADD_FAILURE() << "gone: " << fs::path(name).string();
      } else {
        EXPECT_TRUE(now->second == bytes) << "changed: " << fs::path(name).string();
      }
    }
    for (const std::wstring& name : leftOver(after, before)) {
      if (changed.count(name) == 0) ADD_FAILURE() << "left in the working folder: " << fs::path(name).string();
    }
    for (const auto& [name, data] : changed) {
      if (data == nullptr) {
        EXPECT_EQ(after.count(name), 0u) << "still there: " << fs::path(name).string();
      } else {
        if (after.count(name) == 0) {
          ADD_FAILURE() << "missing: " << fs::path(name).string();
        } else if (fs::path(name).extension() == L".jov") {
          EXPECT_TRUE(HoldsData(dir / name, *data)) << fs::path(name).string();
        } else {
          EXPECT_TRUE(after.at(name) == *data) << "other bytes in " << fs::path(name).string();
        }
      }
    }
    if (outcome == Outcome::kSucceeded && op.run == &MemPackJob) {
      WriteAll(scratch_.Path("mem.jov"), gMemArchive);
      EXPECT_TRUE(HoldsData(scratch_.Path("mem.jov"), Source())) << "the archive handed back";
    }
    if (outcome != Outcome::kFailed) {
      for (const std::wstring& name : run.unflushedMoves) {
        ADD_FAILURE() << "named before its writes were flushed: " << fs::path(name).string();
      }
      if (op.namedByMove) {
        EXPECT_GT(run.moves, 0) << "the result got its name without a move";
      }
    }
    ++outcomes_[static_cast<int>(outcome)];
    return run.calls;
  }

  std::array<int, 3> outcomes_{};  // runs by Outcome

  ScratchDir scratch_{"jov-win-fault"};
};

// Under wine a run takes some milliseconds; an entry called more often than
// this is failed at its first calls, its last, and calls spread between, as
// the calls in the middle of a long read or write loop all take one path.
constexpr int kMaxFailuresPerEntry = 12;

std::vector<int> CallsToFail(int count) {
  std::vector<int> calls;
  if (count <= kMaxFailuresPerEntry) {
    for (int call = 1; call <= count; ++call) calls.push_back(call);
    return calls;
  }
  for (int call = 1; call <= kMaxFailuresPerEntry / 2; ++call) calls.push_back(call);
  const int spread = kMaxFailuresPerEntry - kMaxFailuresPerEntry / 2;
  for (int step = 1; step <= spread; ++step) {
    calls.push_back(kMaxFailuresPerEntry / 2 + (count - kMaxFailuresPerEntry / 2) * step / spread);
  }
  return calls;
}

TEST_P(WinFaultTest, EveryFailingCallLeavesAResultOrNothing) {
  const Operation& op = kOperations[GetParam()];
  const std::array<int, kEntryCount> counts = RunOnce(op, -1, 0);
  if (HasFatalFailure()) return;
  int runs = 0;
  std::string counted;
  for (int entry = 0; entry < kEntryCount; ++entry) {
    if (counts[entry] == 0) continue;
    counted += std::string(" ") + kEntryNames[entry] + " " + std::to_string(counts[entry]);
    for (const int call : CallsToFail(counts[entry])) {
      RunOnce(op, entry, call);
      ++runs;
      if (HasFatalFailure()) return;
    }
  }
  std::cout << op.name << ":" << counted << "; " << runs << " runs with a call failing: " << outcomes_[0] - 1
            << " succeeded, " << outcomes_[1] << " failed, " << outcomes_[2] << " archived and kept the source\n";
  EXPECT_GT(runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, WinFaultTest, ::testing::Range(0, static_cast<int>(std::size(kOperations))),
                         [](const ::testing::TestParamInfo<int>& param) {
                           std::string name;
                           for (const char ch : std::string(kOperations[param.param].name)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

}  // namespace
}  // namespace jov::test
