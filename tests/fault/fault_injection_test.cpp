// Every system call of the platform layer made to fail, one call at a time,
// under each operation that writes or reads an archive, through the exports
// and through JOV's commands, with one invariant checked after every run:
// - no crash and no hang;
// - reported success: the result is complete and correct (the bytes of the
//   run without a fault), it was synced before it took its name and its
//   folder after, a deleted source went only once its archive and that
//   archive's folder were on disk, and every other file is as it was;
// - reported failure: every file that existed is byte-identical and nothing
//   the operation created is left, in its folders or the temporary one. Two
//   failures come after the new file took its name, which no rename can take
//   back: a move whose source is kept (the archive is made), and a failure
//   after the rename (the folder's sync); the new file is then complete.
// A call that moves fewer bytes than asked, or is interrupted, is no fault
// at all: those runs must succeed as the clean one did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"
#include "tests/fault/fault_run.h"
#include "tests/fault/stand_ins.h"
#include "tests/scratch.h"
#include "tests/test_util.h"

namespace jov::test {
namespace {

namespace fs = std::filesystem;
using fault::Entry;
using fault::Fault;

// Every block on the calling thread, so the calls come in the same order in
// every run and "the n-th call of read" names the same step each time.
const bool gOneThread = (::setenv("JOV_THREADS", "1", 1), true);

// --- The checked folder: what it holds, and putting it back ---------------

// A file's bytes, or a link's target; a folder is an entry with folder set.
struct Item {
  bool folder = false;
  bool link = false;
  std::string content;
  friend bool operator==(const Item&, const Item&) = default;
};
using State = std::map<std::string, Item>;  // path relative to the folder

State Snapshot(const fs::path& root) {
  State state;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      state[name] = {false, true, fs::read_symlink(it->path()).string()};
    } else if (it->is_directory()) {
      state[name] = {true, false, ""};
    } else {
      state[name] = {false, false, ReadText(it->path())};
    }
  }
  return state;
}

// Every file gets one modification time, so an archive packed from it has
// the same bytes in every run.
constexpr std::time_t kFileTime = 1700000000;

void Restore(const fs::path& root, const State& state) {
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& [name, item] : state) {
    const fs::path path = root / name;
    if (item.folder) {
      fs::create_directories(path);
    } else if (item.link) {
      fs::create_symlink(item.content, path);
    } else {
      WriteText(path, item.content);
      const struct timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }
}

// The names where two states differ, for a failure's message.
std::string Differences(const State& have, const State& want) {
  std::string text;
  for (const auto& [name, item] : want) {
    const auto it = have.find(name);
    if (it == have.end()) {
      text += " " + name + " missing;";
    } else if (it->second != item) {
      text += " " + name + " differs (" + std::to_string(it->second.content.size()) + " bytes, not " +
              std::to_string(item.content.size()) + ");";
    }
  }
  for (const auto& [name, item] : have) {
    if (want.count(name) == 0) text += " " + name + " added;";
  }
  return text;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// --- The data and archives every operation starts from ---------------------

// Two full blocks of 64 KiB and a short third: the first, a middle and the
// last block each take their own steps, and a run stays quick under qemu.
struct Inputs {
  std::string data;     // the file, as it is now
  std::string oldData;  // what it held when its existing archive was made
  std::string archive;  // data packed, stored as f.bin
  std::string oldArchive;
  std::string damaged;  // archive with a byte of its second block changed
  std::string empty;    // an empty file packed: a head and a header text, no frame
};

std::string PackedArchive(const std::string& content) {
  const ScratchDir folder("jov-fault-inputs");
  const State state{{"f.bin", {false, false, content}}};
  Restore(folder.Path(), state);
  std::string archive = (folder.Path() / "f.jov").string();
  std::string source = folder.Path().string() + "/";
  std::string list("f.bin\0\0", 7);
  EXPECT_EQ(PackFiles(archive.data(), nullptr, source.data(), list.data(), 0), E_SUCCESS);
  return ReadText(archive);
}

const Inputs& TheInputs() {
  static const Inputs inputs = [] {
    Inputs in;
    in.data = AsText(RunHeavyBytes(2 * 65536 + 9000, 1));
    in.oldData = AsText(RunHeavyBytes(40000, 2));
    in.archive = PackedArchive(in.data);
    in.oldArchive = PackedArchive(in.oldData);
    in.damaged = in.archive;
    in.damaged[in.damaged.size() / 2] ^= 0x5A;
    in.empty = PackedArchive("");
    return in;
  }();
  return inputs;
}

// Whether the archive at path unpacks to data, checked with the system's own
// calls (the table is the system's in the test's process).
bool UnpacksTo(const fs::path& path, const std::string& data) {
  std::string name = path.string();
  tOpenArchiveData open{};
  open.ArcName = name.data();
  open.OpenMode = PK_OM_EXTRACT;
  const HANDLE handle = OpenArchive(&open);
  if (handle == nullptr) return false;
  tHeaderData header{};
  std::string target = path.string() + ".unpacked";
  int result = ReadHeader(handle, &header);
  if (result == E_SUCCESS) result = ProcessFile(handle, PK_EXTRACT, nullptr, target.data());
  CloseArchive(handle);
  const bool same = result == E_SUCCESS && ReadText(target) == data;
  fs::remove(target);
  return same;
}

// --- Operations ------------------------------------------------------------

constexpr int kNoCode = -1000;

struct Operation {
  std::string name;
  State before;
  // Runs the operation on the files under work, in the child; its code.
  std::function<int(const fs::path& work, const fs::path& out)> run;
  std::function<bool(int)> succeeded;
  std::vector<std::string> results;  // made or replaced by a success, as the clean run made them
  std::vector<std::string> removed;  // deleted by a success: a move's source
  std::vector<std::string> outputs;  // in out/: standard output, an in-memory archive
  // A code after which the results stand made, yet the source is kept: a
  // move whose delete was refused. kNoCode for none.
  int keptCode = kNoCode;
  // The outputs are archives, checked by what they unpack to: their date is
  // the time they were made.
  bool archiveOutput = false;
};

void PrintTo(const Operation& operation, std::ostream* os) { *os << operation.name; }

bool IsZero(int code) { return code == 0; }

Item File(const std::string& content) { return {false, false, content}; }
Item Folder() { return {true, false, ""}; }

std::string Str(const fs::path& path) { return path.string(); }

int PackExport(const fs::path& work, int flags) {
  std::string archive = Str(work / "src/f.jov");
  std::string source = Str(work / "src") + "/";
  std::string list("f.bin\0\0", 7);
  const int result = PackFiles(archive.data(), nullptr, source.data(), list.data(), flags);
  // A refusal the plug-in explained in its box reaches a host as a cancel;
  // its cause tells "archive made, source kept" (E_ECLOSE) from the others.
  if (result == E_EABORTED && GetLastRefusal() != 0) return GetLastRefusal();
  return result;
}

// OpenArchive, ReadHeader, ProcessFile, CloseArchive as a host calls them;
// the first code that is not a success.
int ProcessExport(const fs::path& work, int operation) {
  std::string name = Str(work / "a.jov");
  tOpenArchiveData open{};
  open.ArcName = name.data();
  open.OpenMode = PK_OM_EXTRACT;
  const HANDLE handle = OpenArchive(&open);
  if (handle == nullptr) return open.OpenResult != 0 ? open.OpenResult : E_EOPEN;
  tHeaderData header{};
  int result = ReadHeader(handle, &header);
  if (result == E_SUCCESS) {
    std::string folder = Str(work / "dst");
    std::string file = "f.bin";
    result = ProcessFile(handle, operation, operation == PK_EXTRACT ? folder.data() : nullptr,
                         operation == PK_EXTRACT ? file.data() : nullptr);
  }
  const int closed = CloseArchive(handle);
  return result != E_SUCCESS ? result : closed;
}

int RecoverExport(const fs::path& work) {
  std::u16string archive = platform::AnsiToWide(Str(work / "damaged.jov"));
  std::u16string folder = platform::AnsiToWide(Str(work / "dst") + "/");
  tRecoverInfo info{};
  return RecoverArchiveW(reinterpret_cast<WCHAR*>(archive.data()), reinterpret_cast<WCHAR*>(folder.data()), nullptr,
                         nullptr, nullptr, &info);
}

// The whole in-memory job of a host: all input in one call, the archive out
// in pieces into out/mem.out (written with the test's own calls), done. 0
// when it all went well, else the first code that was not.
int MemPackExport(const fs::path& out) {
  std::string name = "f.bin";
  const HANDLE job = StartMemPack(0, name.data());
  if (job == nullptr) return E_ECREATE;
  std::string input = TheInputs().data;
  int taken = 0, written = 0;
  std::vector<char> buffer(20000);
  int code = PackToMem(job, input.data(), static_cast<int>(input.size()), &taken, buffer.data(),
                       static_cast<int>(buffer.size()), &written, nullptr);
  std::string archive;
  while (code == MEMPACK_OK) {
    written = 0;
    code = PackToMem(job, nullptr, 0, &taken, buffer.data(), static_cast<int>(buffer.size()), &written, nullptr);
    if (code == MEMPACK_OK) archive.append(buffer.data(), static_cast<std::size_t>(written));
  }
  const int done = DoneMemPack(job);
  const int fd = ::open(Str(out / "mem.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (::write(fd, archive.data(), archive.size()) != static_cast<ssize_t>(archive.size())) code = -1;
    ::close(fd);
  }
  if (code != MEMPACK_DONE) return code == MEMPACK_OK ? -1 : code;
  return done;
}

int Console(std::vector<std::string> args) {
  args.insert(args.begin(), "JOV");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return console::Main(static_cast<int>(args.size()), argv.data());
}

std::vector<Operation> Operations() {
  const Inputs& in = TheInputs();
  const State packing{{"src", Folder()}, {"src/f.bin", File(in.data)}, {"src/f.jov", File(in.oldArchive)}};
  const State reading{{"a.jov", File(in.archive)}, {"dst", Folder()}, {"dst/f.bin", File("an older f.bin")}};
  // An earlier recovery's file stays: the new one takes the next free name.
  const State recovering{{"damaged.jov", File(in.damaged)}, {"dst", Folder()},
                         {"dst/f.bin.recovered", File("an earlier recovery")}};
  const State testing{{"a.jov", File(in.archive)}};
  auto recovered = [](int code) { return code == 0 || code == console::kExitPartial; };
  return {
      {"PackFilesOverItsArchive", packing, [](const fs::path& w, const fs::path&) { return PackExport(w, 0); },
       IsZero, {"src/f.jov"}, {}, {}},
      {"PackFilesMove", packing,
       [](const fs::path& w, const fs::path&) { return PackExport(w, PK_PACK_MOVE_FILES); }, IsZero, {"src/f.jov"},
       {"src/f.bin"}, {}, E_ECLOSE},
      {"ProcessFileExtractOverAnOlderFile", reading,
       [](const fs::path& w, const fs::path&) { return ProcessExport(w, PK_EXTRACT); }, IsZero, {"dst/f.bin"}, {}, {}},
      {"ProcessFileTest", testing, [](const fs::path& w, const fs::path&) { return ProcessExport(w, PK_TEST); },
       IsZero, {}, {}, {}},
      {"RecoverArchiveW", recovering, [](const fs::path& w, const fs::path&) { return RecoverExport(w); }, IsZero,
       {"dst/f.bin.1.recovered"}, {}, {}},
      {"MemPack", {}, [](const fs::path&, const fs::path& out) { return MemPackExport(out); }, IsZero, {}, {},
       {"mem.out"}, kNoCode, true},
      {"ConsolePackOverItsArchive", packing,
       [](const fs::path& w, const fs::path&) { return Console({"p", Str(w / "src/f.bin")}); }, IsZero, {"src/f.jov"},
       {}, {}},
      {"ConsolePackAndDelete", packing,
       [](const fs::path& w, const fs::path&) { return Console({"p", Str(w / "src/f.bin"), "d"}); }, IsZero,
       {"src/f.jov"}, {"src/f.bin"}, {}, console::kExitFailure},
      {"ConsoleUnpackOverAnOlderFile", reading,
       [](const fs::path& w, const fs::path&) { return Console({"u", "-f", Str(w / "a.jov"), Str(w / "dst")}); }, IsZero,
       {"dst/f.bin"}, {}, {}},
      {"ConsoleTest", testing, [](const fs::path& w, const fs::path&) { return Console({"t", Str(w / "a.jov")}); },
       IsZero, {}, {}, {}},
      {"ConsoleRecover", recovering,
       [](const fs::path& w, const fs::path&) { return Console({"r", Str(w / "damaged.jov"), Str(w / "dst")}); },
       recovered, {"dst/f.bin.1.recovered"}, {}, {}},
      {"ConsoleCatToAFile", testing,
       [](const fs::path& w, const fs::path&) { return Console({"c", Str(w / "a.jov")}); }, IsZero, {}, {},
       {"stdout"}},
  };
}

// --- The invariant -----------------------------------------------------------

// What the clean run made: the results and outputs, and its counts.
struct Expected {
  std::map<std::string, std::string> results;
  std::map<std::string, std::string> outputs;
  fault::Record record;
};

class FaultInjection : public ::testing::TestWithParam<Operation> {
 protected:
  void SetUp() override { fs::create_directories(out_); }

  const Operation& op() const { return GetParam(); }

  fault::Outcome Run(const fault::Plan& plan, const State& before) {
    Restore(work_, before);
    fs::remove(out_ / "mem.out");
    const Operation& operation = op();
    const fs::path work = work_, out = out_;
    return fault::RunInChild(plan, [&] { return operation.run(work, out); }, operation.succeeded, out_);
  }

  // The files that existed before, by identity, for the record's checks of
  // a delete.
  std::vector<fault::FileId> Existing() const {
    std::vector<fault::FileId> ids;
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      struct stat info {};
      if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        ids.push_back({static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
      }
    }
    return ids;
  }

  // Runs plan and gives every way the run broke the invariant; mustSucceed
  // for a fault that is none (a short transfer, an interruption).
  // adjust, when given, completes the plan once the files are in place.
  std::vector<std::string> Check(fault::Plan plan, const State& before, const Expected& expected, bool mustSucceed,
                                 const std::function<void(fault::Plan&)>& adjust = nullptr,
                                 fault::Outcome* seen = nullptr) {
    Restore(work_, before);
    plan.existing = Existing();
    if (adjust) adjust(plan);
    const fault::Outcome outcome = RunPrepared(plan);
    if (seen != nullptr) *seen = outcome;
    return Judge(plan, outcome, before, expected, mustSucceed);
  }

  fault::FileId IdOf(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::lstat((work_ / name).c_str(), &info), 0) << name;
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }

  fault::Outcome RunPrepared(const fault::Plan& plan) {
    fs::remove(out_ / "mem.out");
    const Operation& operation = op();
    const fs::path work = work_, out = out_;
    return fault::RunInChild(plan, [&] { return operation.run(work, out); }, operation.succeeded, out_);
  }

  std::vector<std::string> Judge(const fault::Plan& plan, const fault::Outcome& outcome, State before,
                                 const Expected& expected, bool mustSucceed) {
    std::vector<std::string> problems;
    if (!outcome.exited) {
      problems.push_back(outcome.signal == SIGALRM ? "hung" : "crashed, signal " + std::to_string(outcome.signal));
      return problems;
    }
    for (const std::string& v : outcome.record.violations) problems.push_back(v);
    // A file stays behind only when the removal itself was refused.
    const bool removalRefused =
        plan.fault == Fault::kFail && (plan.entry == fault::k_unlink || plan.entry == fault::k_unlinkat);
    for (const std::string& created : outcome.record.created) {
      struct stat info {};
      if (::lstat(created.c_str(), &info) != 0) continue;
      if (!removalRefused) problems.push_back("left " + created + " behind");
      // Excused, but not left to pile up in the plug-in's temporary folder,
      // which outlives the test; the working folder is judged below as it is.
      const bool inWork = created.rfind(work_.string() + "/", 0) == 0;
      if (removalRefused && !inWork) ::unlink(created.c_str());
    }
    // What the plan put in place stands as it was put.
    for (const std::string& planted : outcome.record.planted) {
      const std::string name = fs::path(planted).lexically_relative(work_).string();
      struct stat info {};
      if (::lstat(planted.c_str(), &info) != 0) {
        problems.push_back("removed " + planted + ", which it did not make");
      } else if (S_ISLNK(info.st_mode)) {
        before[name] = {false, true, fs::read_symlink(planted).string()};
      } else {
        before[name] = {false, false, "made meanwhile by another program"};
      }
    }
    const State after = Snapshot(work_);
    const Operation& operation = op();
    // The state a finished result leaves: results as the clean run made
    // them, the removed ones gone when removeSources, everything else as it was.
    auto finished = [&](bool removeSources) {
      State want = before;
      for (const auto& [name, content] : expected.results) want[name] = File(content);
      if (removeSources) {
        for (const std::string& name : operation.removed) want.erase(name);
      }
      return want;
    };
    std::string outputDifference;
    auto outputsMatch = [&] {
      for (const auto& [name, content] : expected.outputs) {
        const std::string have = ReadText(out_ / name);
        if (operation.archiveOutput ? UnpacksTo(out_ / name, TheInputs().data) : have == content) continue;
        const auto at = std::mismatch(have.begin(), have.end(), content.begin(), content.end());
        outputDifference = " (" + name + ": " + std::to_string(have.size()) + " bytes, not " +
                           std::to_string(content.size()) + ", first difference at " +
                           std::to_string(at.first - have.begin()) + ")";
        return false;
      }
      return true;
    };
    const bool succeeded = operation.succeeded(outcome.code);
    if (succeeded) {
      if (after != finished(true)) {
        problems.push_back("reported success, but the files are not what a success leaves:" +
                           Differences(after, finished(true)));
      }
      if (!outputsMatch()) problems.push_back("reported success, but its output is not the clean run's" + outputDifference);
    } else if (mustSucceed) {
      problems.push_back("failed with " + std::to_string(outcome.code) + " where nothing failed");
    } else if (after != before) {
      const bool made = outcome.record.injectedAfterRename || outcome.code == operation.keptCode;
      if (!made) {
        problems.push_back("failed with " + std::to_string(outcome.code) + ", and changed the files:" +
                           Differences(after, before));
      } else if (after != finished(false)) {
        problems.push_back("failed with " + std::to_string(outcome.code) +
                           " once its file had its name, and that file is not complete, or more changed:" +
                           Differences(after, finished(false)));
      }
    }
    if (!problems.empty() && !outcome.errorText.empty()) problems.push_back("its standard error: " + outcome.errorText);
    return problems;
  }

  Expected CleanRun() { return CleanRun(op().before); }
  Expected CleanRun(const State& before, const fault::Plan& base = {}) {
    Expected expected;
    fault::Plan plan = base;
    Restore(work_, before);
    plan.existing = Existing();
    const fault::Outcome outcome = RunPrepared(plan);
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_TRUE(op().succeeded(outcome.code)) << outcome.code << ": " << outcome.errorText;
    EXPECT_EQ(outcome.record.violations, std::vector<std::string>{});
    for (const std::string& name : op().results) expected.results[name] = ReadText(work_ / name);
    for (const std::string& name : op().outputs) expected.outputs[name] = ReadText(out_ / name);
    expected.record = outcome.record;
    return expected;
  }

  void EveryCall(const fault::Plan& base);

  const ScratchDir scratch_{"jov-fault"};
  const fs::path work_ = scratch_.Path() / "work";
  const fs::path out_ = scratch_.Path() / "out";
};

// Which calls of an entry are made to fail: every one, up to 32, which is
// every call these small inputs make (the most are the fstat and stat calls
// of JOV p d, under 20). Past that an entry is one called per block (read
// and write of blocks on larger inputs): every such call does the same step
// on another block, so the first three (the head and the first block, where
// the set-up ends), one in the middle and the last three (the last block,
// the head written last, the closing steps) stand for the rest.
std::vector<long> CallsToFail(long count) {
  std::vector<long> calls;
  if (count <= 32) {
    for (long n = 1; n <= count; ++n) calls.push_back(n);
    return calls;
  }
  calls = {1, 2, 3, count / 2, count - 2, count - 1, count};
  return calls;
}

bool CanBeInterrupted(Entry entry) {
  switch (entry) {
    case fault::k_open:
    case fault::k_openat:
    case fault::k_close:
    case fault::k_read:
    case fault::k_write:
    case fault::k_preadv:
    case fault::k_writev:
    case fault::k_fsync:
    case fault::k_ftruncate:
    case fault::k_flock: return true;
    default: return false;
  }
}

std::string Describe(Entry entry, long call, long count, Fault fault) {
  const char* what = fault == Fault::kFail ? "fails" : fault == Fault::kShort ? "moves half" : "is interrupted";
  return std::string(fault::kEntryNames[entry]) + " call " + std::to_string(call) + " of " + std::to_string(count) +
         " " + what;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// Each call of each entry that the clean run made, failing in turn (and
// moving half its bytes, and interrupted), on top of base.
void FaultInjection::EveryCall(const fault::Plan& base) {
  const Expected expected = CleanRun(op().before, base);
  if (HasFailure()) return;
  long runs = 0;
  for (int e = 0; e < fault::kEntryCount; ++e) {
    const auto entry = static_cast<Entry>(e);
    const long count = expected.record.counts[e];
    if (count == 0 || e == base.everyEntry) continue;
    const bool transfers = entry == fault::k_read || entry == fault::k_write || entry == fault::k_preadv ||
                           entry == fault::k_writev;
    for (const long call : CallsToFail(count)) {
      fault::Plan plan = base;
      plan.entry = e;
      plan.call = call;
      plan.fault = Fault::kFail;
      EXPECT_EQ(Joined(Check(plan, op().before, expected, false)), "") << Describe(entry, call, count, plan.fault);
      ++runs;
      if (transfers) {
        plan.fault = Fault::kShort;
        EXPECT_EQ(Joined(Check(plan, op().before, expected, true)), "") << Describe(entry, call, count, plan.fault);
        ++runs;
      }
    }
    // An interrupted call is no failure: the layer either repeats it or
    // reports it, and the invariant holds either way. Only the calls that
    // can wait are ever interrupted.
    if (!CanBeInterrupted(entry)) continue;
    fault::Plan plan = base;
    plan.entry = e;
    plan.call = 1;
    plan.fault = Fault::kInterrupt;
    EXPECT_EQ(Joined(Check(plan, op().before, expected, false)), "") << Describe(entry, 1, count, plan.fault);
    ++runs;
  }
  RecordProperty("runs", static_cast<int>(runs));
}

TEST_P(FaultInjection, EveryCallOfEveryEntryFailingKeepsTheInvariant) { EveryCall({}); }

// A symbolic link planted at the name the next temporary file will take, as
// someone who guessed it would plant one, leading to a file of the user's:
// the create refuses the name (O_EXCL, O_NOFOLLOW), a new name is drawn and
// the operation succeeds, with the link and its target as they were.
class TemporaryName : public FaultInjection {};
TEST_P(TemporaryName, ALinkAtItIsNeverFollowed) {
  State before = op().before;
  before["victim.txt"] = File("the file the link leads to");
  const Expected expected = CleanRun(before);
  if (HasFailure()) return;
  fault::Plan plan;
  plan.plantLinkTo = Str(work_ / "victim.txt");
  fault::Outcome outcome;
  EXPECT_EQ(Joined(Check(plan, before, expected, true, nullptr, &outcome)), "");
  EXPECT_EQ(outcome.record.planted.size(), 1u) << "no link was planted";
}

// A file made at the name a recovery is about to take, between any look and
// the rename: the rename refuses to replace it, and the recovered file takes
// the next free name.
class RecoveredName : public FaultInjection {};
TEST_P(RecoveredName, AFileMadeThereMeanwhileStays) {
  Expected expected = CleanRun();
  if (HasFailure()) return;
  ASSERT_EQ(expected.results.count("dst/f.bin.1.recovered"), 1u);
  // The planted file takes .1, so the recovered one becomes .2.
  expected.results = {{"dst/f.bin.2.recovered", expected.results["dst/f.bin.1.recovered"]}};
  // Where renameat2 knows no RENAME_NOREPLACE (EINVAL), link and unlink
  // refuse a taken name just as well.
  for (const bool noReplaceFlag : {true, false}) {
    fault::Plan plan;
    plan.plantSuffix = ".recovered";
    if (!noReplaceFlag) {
      plan.everyEntry = fault::k_renameat2;
      plan.everyError = EINVAL;
    }
    fault::Outcome outcome;
    EXPECT_EQ(Joined(Check(plan, op().before, expected, true, nullptr, &outcome)), "") << noReplaceFlag;
    EXPECT_EQ(outcome.record.planted, std::vector<std::string>{Str(work_ / "dst/f.bin.1.recovered")})
        << noReplaceFlag;
  }
}

// The same faults where renameat2 refuses RENAME_NOREPLACE (older kernels
// and file systems): the recovered file takes its name by link and unlink.
TEST_P(RecoveredName, WithoutTheNoReplaceFlagEveryCallFailingKeepsTheInvariant) {
  fault::Plan base;
  base.everyEntry = fault::k_renameat2;
  base.everyError = EINVAL;
  EveryCall(base);
}

// A move deletes its source only while it is the very file that was packed,
// unchanged: another file now at its name (a new inode, all else alike), or
// the same file written since (its modification time a nanosecond on), is
// kept beside the archive, which is made.
class MovedSource : public FaultInjection {};
TEST_P(MovedSource, ChangedAfterPackingIsKept) {
  const Expected expected = CleanRun();
  if (HasFailure()) return;
  struct Row {
    const char* change;
    bool identity;
    bool stamp;
  };
  const Row rows[] = {{"another file at its name", true, false}, {"written since", false, true}};
  for (const Row& row : rows) {
    fault::Plan plan;
    plan.doctorIdentity = row.identity;
    plan.doctorStamp = row.stamp;
    fault::Outcome outcome;
    EXPECT_EQ(Joined(Check(plan, op().before, expected, false, [&](fault::Plan& p) { p.doctored = IdOf("src/f.bin"); },
                           &outcome)),
              "")
        << row.change;
    EXPECT_EQ(outcome.code, op().keptCode) << row.change << ": the source must be kept";
  }
}

// An archive shorter than its head and header text say, cut inside the text:
// read as far as it goes, the text still parses (numbers stop where the
// digits do), and an empty file's CRC-32 is that of no bytes at all, so only
// the length check tells that the archive is not whole.
class CutArchive : public FaultInjection {};
TEST_P(CutArchive, ShorterThanItsHeadSaysIsNeverGood) {
  for (const std::size_t cut : {1, 9, 20}) {
    State before = op().before;
    const std::string& whole = TheInputs().empty;
    before["a.jov"] = File(whole.substr(0, whole.size() - cut));
    fault::Outcome outcome;
    EXPECT_EQ(Joined(Check(fault::Plan{}, before, Expected{}, false, nullptr, &outcome)), "") << cut << " bytes cut";
    EXPECT_FALSE(op().succeeded(outcome.code)) << cut << " bytes cut: reported " << outcome.code;
  }
}

std::vector<Operation> Select(const std::function<bool(const Operation&)>& wanted) {
  std::vector<Operation> selected;
  for (const Operation& operation : Operations()) {
    if (wanted(operation)) selected.push_back(operation);
  }
  return selected;
}

std::string RowName(const ::testing::TestParamInfo<Operation>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Operations, FaultInjection, ::testing::ValuesIn(Operations()), RowName);
// Those that create a file in a folder of their caller's.
INSTANTIATE_TEST_SUITE_P(Operations, TemporaryName,
                         ::testing::ValuesIn(Select([](const Operation& o) { return !o.results.empty(); })), RowName);
INSTANTIATE_TEST_SUITE_P(Operations, RecoveredName,
                         ::testing::ValuesIn(Select([](const Operation& o) {
                           return o.name.find("Recover") != std::string::npos;
                         })),
                         RowName);
// Those that read a.jov.
INSTANTIATE_TEST_SUITE_P(Operations, CutArchive,
                         ::testing::ValuesIn(Select([](const Operation& o) { return o.before.count("a.jov") != 0; })),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Operations, MovedSource,
                         ::testing::ValuesIn(Select([](const Operation& o) { return o.keptCode != kNoCode; })),
                         RowName);

}  // namespace
}  // namespace jov::test
