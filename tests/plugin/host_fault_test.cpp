// Faults injected under the exports: a disk that fills up, a source that
// changes while it is packed, a target directory that does not exist, a
// temporary directory that cannot be written. Whatever happens the export
// returns a code, nothing crashes, no incomplete archive is left behind to
// pass for a good one, and files the call was not asked to replace stay;
// GetLastFailureReason tells the system's cause.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "tests/plugin/host.h"

namespace jov::test {
namespace {

// Runs body in a child process whose files cannot grow past fileLimit bytes,
// as on a disk that is full: a write past the limit fails with EFBIG (the
// signal that would kill the process instead is ignored). Returns the body's
// result, or 1000 + the signal when the child died.
int WithFileSizeLimit(rlim_t fileLimit, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{fileLimit, fileLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(255);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

constexpr int kNoHandle = 200;
constexpr int kDoneFailed = 201;

// Feeds data to in-memory packing and reads the archive back, for a child's
// exit status: the first code that is neither MEMPACK_OK nor MEMPACK_DONE,
// MEMPACK_DONE when all went well, kNoHandle when no job was started, or
// kDoneFailed when DoneMemPack failed.
int MemPackAll(const Bytes& data) {
  const MemPackCodes codes = MemPack("mem.jov", data).codes;
  if (!codes.started) return kNoHandle;
  if (codes.done != E_SUCCESS) return kDoneFailed;
  return codes.input != MEMPACK_OK ? codes.input : codes.output;
}

class FaultTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    bystander_ = dir_ / "bystander.txt";
    WriteText(bystander_, "a file no call was asked to touch");
  }
  void TearDown() override {
    EXPECT_EQ(ReadText(bystander_), "a file no call was asked to touch");
    EXPECT_TRUE(TempLeftovers().empty());
    HostTest::TearDown();
  }

  fs::path bystander_;
};

TEST_F(FaultTest, PackingOntoAFullDiskLeavesNoArchive) {
  const Bytes data = RandomBytes(300000, 11);  // incompressible: the copy is as large as the source
  const fs::path source = dir_ / "source.bin";
  WriteFile(source, data);
  const auto payloadBytes = static_cast<rlim_t>(Payload(data).size());
  struct Row {
    const char* where;
    rlim_t limit;
    int code;
  };
  const Row rows[] = {
      {"reserving the head", 100, E_EWRITE},
      {"writing the first blocks", 65536, E_EWRITE},
      {"writing the last block", payloadBytes + 1, E_EWRITE},
      {"nowhere: room for it all", payloadBytes + 4096, E_SUCCESS},
  };
  for (const Row& row : rows) {
    const fs::path arc = dir_ / "out.jov";
    EXPECT_EQ(WithFileSizeLimit(row.limit, [&] { return Pack(arc, dir_, "source.bin"); }), row.code) << row.where;
    EXPECT_EQ(ReadFileBytes(source), data) << row.where;
    if (row.code == E_SUCCESS) {
      EXPECT_EQ(OpenAndRun(arc, PK_TEST), Passed(E_SUCCESS)) << row.where;
    } else {
      EXPECT_FALSE(fs::exists(arc)) << row.where;
    }
    fs::remove(arc);
    EXPECT_EQ(DirectoryNames(dir_), (std::set<std::string>{"bystander.txt", "source.bin"})) << row.where;
  }
}

// A test writes nothing, so only an extraction can meet the full disk; the
// old target stays and the archive is unharmed either way.
TEST_F(FaultTest, ExtractingOntoAFullDiskIsAnError) {
  constexpr rlim_t kLimit = 65536;
  struct Row {
    const char* where;
    Bytes data;
  };
  const Row rows[] = {
      {"an incompressible archive larger than the limit", RandomBytes(300000, 12)},
      {"a small archive of data larger than the limit", PeriodicBytes(1 << 20, 100, 13)},
  };
  const fs::path target = dir_ / "target.bin";
  for (const Row& row : rows) {
    const fs::path arc = MakeArchive(row.data);
    WriteText(target, "old content");
    EXPECT_EQ(WithFileSizeLimit(kLimit, [&] { return OperationCode(OpenAndRun(arc, PK_TEST)); }), E_SUCCESS) << row.where;
    EXPECT_EQ(WithFileSizeLimit(kLimit, [&] { return OperationCode(OpenAndRun(arc, PK_EXTRACT, dir_.c_str(), "target.bin")); }),
              E_EWRITE)
        << row.where;
    EXPECT_EQ(ReadText(target), "old content") << row.where;
    EXPECT_EQ(DirectoryNames(dir_), (std::set<std::string>{"a.jov", "bystander.txt", "target.bin"})) << row.where;
    EXPECT_EQ(OpenAndRun(arc, PK_TEST), Passed(E_SUCCESS)) << row.where << ": the archive itself is unharmed";
  }
}

TEST_F(FaultTest, PackingInMemoryOntoAFullDiskIsAnError) {
  const Bytes data = RandomBytes(200000, 14);
  struct Row {
    const char* where;
    rlim_t limit;
    int code;
  };
  const Row rows[] = {
      {"collecting the host's data", 65536, E_EWRITE},
      {"packing the collected data", data.size() + 100, E_EWRITE},
      {"nowhere: room for it all", 2 * data.size(), MEMPACK_DONE},
  };
  for (const Row& row : rows) EXPECT_EQ(WithFileSizeLimit(row.limit, [&] { return MemPackAll(data); }), row.code) << row.where;
}

// The host's progress callback runs while the source is being compressed,
// after its length and CRC-32 were taken: the moment another program could
// change the file. A real read error midway cannot be had from a regular file
// without a special file system; a file that shrinks, grows or changes under
// the packer is the fault that happens in practice.
std::function<void()> gDuringPacking;
int WCX_API ChangeSourceOnce(char*, int) {
  if (gDuringPacking) std::exchange(gDuringPacking, nullptr)();
  return 1;
}

TEST_F(FaultTest, SourceChangedWhilePackedIsNeverAGoodArchive) {
  const Bytes data = RandomBytes(300000, 15);
  const fs::path source = dir_ / "source.bin";
  struct Row {
    const char* change;
    std::function<void()> apply;
  };
  const Row rows[] = {
      {"cut to nothing", [&] { fs::resize_file(source, 0); }},
      {"cut in half", [&] { fs::resize_file(source, data.size() / 2); }},
      {"grown", [&] { fs::resize_file(source, data.size() + 70000); }},
      {"rewritten in place", [&] { WriteFile(source, RandomBytes(data.size(), 16)); }},
  };
  const ProgressCallback change(&ChangeSourceOnce);
  for (const Row& row : rows) {
    WriteFile(source, data);
    gDuringPacking = row.apply;
    const fs::path arc = dir_ / "out.jov";
    const int packed = Pack(arc, dir_, "source.bin");
    EXPECT_FALSE(gDuringPacking) << row.change << ": the callback never ran";
    // The compression pass reads other data than was measured: a read
    // error, and no archive that would fail its own check.
    EXPECT_EQ(packed, E_EREAD) << row.change;
    EXPECT_FALSE(fs::exists(arc)) << row.change;
    EXPECT_EQ(DirectoryNames(dir_), (std::set<std::string>{"bystander.txt", "source.bin"})) << row.change;
    fs::remove(arc);
  }
}

// Move to archive: whatever goes wrong, the data is in the source or in a
// sound archive, never in neither. The source goes only when the archive is
// in place and the source is still what was packed; a source that cannot go
// is kept beside its archive with E_ECLOSE.
int WCX_API CancelPacking(char*, int) { return 0; }

TEST_F(FaultTest, MoveDeletesTheSourceOnlyOnceItsArchiveIsSound) {
  const Bytes data = RandomBytes(300000, 22);
  const fs::path folder = dir_ / "src";
  const fs::path source = folder / "moved.bin";
  struct Row {
    const char* what;
    std::function<int()> pack;  // runs the pack with the fault in place
    int code;
    bool sourceGone;
    bool needsNonRoot = false;  // root deletes from a read-only folder all the same
  };
  const fs::path arc = dir_ / "moved.jov";
  const Row rows[] = {
      {"moved", [&] { return Pack(arc, folder, "moved.bin", PK_PACK_MOVE_FILES); }, E_SUCCESS, true},
      {"moved, other flags too", [&] { return Pack(arc, folder, "moved.bin", PK_PACK_MOVE_FILES | PK_PACK_SAVE_PATHS); }, E_SUCCESS, true},
      {"no move asked", [&] { return Pack(arc, folder, "moved.bin", PK_PACK_SAVE_PATHS); }, E_SUCCESS, false},
      {"the archive cannot be created",
       [&] { return Pack(dir_ / "missing" / "moved.jov", folder, "moved.bin", PK_PACK_MOVE_FILES); }, E_ECREATE, false},
      {"the disk fills up",
       [&] { return WithFileSizeLimit(65536, [&] { return Pack(arc, folder, "moved.bin", PK_PACK_MOVE_FILES); }); }, E_EWRITE,
       false},
      {"the host cancels",
       [&] {
         const ProgressCallback cancel(&CancelPacking);
         return Pack(arc, folder, "moved.bin", PK_PACK_MOVE_FILES);
       },
       E_EABORTED, false},
      {"the source changes while it is packed",
       [&] {
         gDuringPacking = [&] { fs::resize_file(source, data.size() / 2); };
         const ProgressCallback change(&ChangeSourceOnce);
         return Pack(arc, folder, "moved.bin", PK_PACK_MOVE_FILES);
       },
       E_EREAD, false},
      {"another program holds the source",
       [&] {
         FileLock held(source, false);
         return Pack(arc, folder, "moved.bin", PK_PACK_MOVE_FILES);
       },
       Refused(E_ECLOSE), false},
      {"the source's folder is read-only",
       [&] {
         fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         const int result = Pack(arc, folder, "moved.bin", PK_PACK_MOVE_FILES);
         fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
         return result;
       },
       Refused(E_ECLOSE), false, true},
  };
  for (const Row& row : rows) {
    if (row.needsNonRoot && ::geteuid() == 0) continue;
    fs::create_directories(folder);
    WriteFile(source, data);
    const Bytes before = ReadFileBytes(source);
    EXPECT_EQ(row.pack(), row.code) << row.what;
    EXPECT_FALSE(gDuringPacking) << row.what;
    EXPECT_EQ(!fs::exists(source), row.sourceGone) << row.what;
    const bool archived = row.code == E_SUCCESS || row.code == Refused(E_ECLOSE);
    EXPECT_EQ(fs::exists(arc), archived) << row.what << ": an archive only when it is sound";
    if (archived) {
      EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, dir_.c_str(), "out.bin"), Passed(E_SUCCESS)) << row.what;
      EXPECT_EQ(ReadFileBytes(dir_ / "out.bin"), data) << row.what;
    }
    if (!row.sourceGone && row.code != E_EREAD) {
      EXPECT_EQ(ReadFileBytes(source), before) << row.what << ": the source is as it was";
    }
    EXPECT_EQ(DirectoryNames(folder), row.sourceGone ? std::set<std::string>{} : std::set<std::string>{"moved.bin"})
        << row.what << ": nothing else beside the source";
    fs::remove_all(folder);
    fs::remove(arc);
    fs::remove(dir_ / "out.bin");
  }
}

// A host shows E_ECLOSE as "Error closing file", as if nothing had been made:
// the plug-in's box says that the archive is there, which file was kept and
// the system's reason, the call ends as cancelled so that the host adds
// nothing, GetLastRefusal gives E_ECLOSE and GetLastFailureReason the
// reason. Root
// deletes from a read-only folder all the same; another program's lock stops
// anyone.
TEST_F(FaultTest, AKeptSourceIsExplainedInTheHostsBox) {
  const fs::path folder = dir_ / "src";
  const fs::path source = folder / "keep-me.txt";
  const fs::path arc = dir_ / "keep-me.jov";
  struct Row {
    const char* what;
    std::function<int()> pack;
    int error;
    bool needsNonRoot;
  };
  const Row rows[] = {
      {"another program holds the source",
       [&] {
         FileLock held(source, false);
         return Pack(arc, folder, "keep-me.txt", PK_PACK_MOVE_FILES);
       },
       EWOULDBLOCK, false},
      {"the source's folder is read-only",
       [&] {
         fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         const int result = Pack(arc, folder, "keep-me.txt", PK_PACK_MOVE_FILES);
         fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
         return result;
       },
       EACCES, true},
  };
  for (const Row& row : rows) {
    if (row.needsNonRoot && ::geteuid() == 0) continue;
    fs::create_directories(folder);
    WriteText(source, "still here");
    RecordedBoxes boxes;
    EXPECT_EQ(row.pack(), Refused(E_ECLOSE)) << row.what;
    EXPECT_EQ(Library().getLastFailureReason(), row.error) << row.what;
    EXPECT_EQ(boxes.Take(), std::vector<std::string>{"Error: archive made; keep-me.txt kept: cannot delete it: " +
                                                     std::string(std::strerror(row.error))})
        << row.what;
    EXPECT_EQ(ReadText(source), "still here") << row.what;
    EXPECT_EQ(OpenAndRun(arc, PK_TEST), Passed(E_SUCCESS)) << row.what << ": the archive is made";
    fs::remove_all(folder);
    fs::remove(arc);
  }
}

TEST_F(FaultTest, MissingTargetDirectoryIsACreateError) {
  const fs::path missing = dir_ / "missing";
  const fs::path source = dir_ / "source.bin";
  WriteFile(source, RandomBytes(5000, 17));
  EXPECT_EQ(Pack(missing / "a.jov", dir_, "source.bin"), E_ECREATE);
  EXPECT_EQ(OpenAndRun(MakeArchive(RandomBytes(5000, 18)), PK_EXTRACT, missing.c_str(), "x.bin"), Passed(E_ECREATE));
  EXPECT_FALSE(fs::exists(missing));
}

// Puts a regular file where the library's temporary directory was, for the
// life of the object: unlike removing write permission, this stops root too.
class TempDirBlocked {
 public:
  TempDirBlocked() {
    fs::rename(LibraryTempDir(), away_);
    WriteText(LibraryTempDir(), "not a directory");
  }
  ~TempDirBlocked() {
    fs::remove(LibraryTempDir());
    fs::rename(away_, LibraryTempDir());
  }
  TempDirBlocked(const TempDirBlocked&) = delete;
  TempDirBlocked& operator=(const TempDirBlocked&) = delete;

 private:
  fs::path away_ = LibraryTempDir().string() + ".away";
};

// Only in-memory packing needs the temporary directory: the others work
// beside the files they make.
TEST_F(FaultTest, UnwritableTempDirectoryFailsOnlyWhatNeedsIt) {
  const Bytes data = RandomBytes(5000, 19);
  const fs::path arc = MakeArchive(data);
  const fs::path target = dir_ / "target.bin";
  WriteText(target, "old content");
  const fs::path source = dir_ / "source.bin";
  WriteFile(source, RandomBytes(5000, 20));
  {
    TempDirBlocked blocked;
    EXPECT_EQ(OpenAndRun(arc, PK_TEST), Passed(E_SUCCESS));
    EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, dir_.c_str(), "target.bin"), Passed(E_SUCCESS));
    EXPECT_EQ(MemPackAll(RandomBytes(1000, 21)), kNoHandle);
    EXPECT_EQ(Pack(dir_ / "packed.jov", dir_, "source.bin"), E_SUCCESS);
  }
  EXPECT_EQ(ReadFileBytes(target), data);
  EXPECT_EQ(OpenAndRun(dir_ / "packed.jov", PK_TEST), Passed(E_SUCCESS));
}

// A failed call's code, and the reason GetLastFailureReason gave right after.
struct Failure {
  int code;
  int reason;
  friend bool operator==(const Failure&, const Failure&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Failure& f) {
    return os << "{code " << f.code << ", reason " << f.reason << "}";
  }
};

Failure Reasoned(int code) { return {code, Library().getLastFailureReason()}; }

// Extracts the entry of archive to destPath/destName; the reason is read
// before the archive is closed, since every call starts without one.
Failure Extracted(const fs::path& archive, const char* destPath, const char* destName) {
  const Opened opened = HostOpen(archive);
  if (opened.handle == nullptr) return Reasoned(opened.result);
  tHeaderData header;
  HostRead(opened.handle, header);
  const Failure failure = Reasoned(HostProcess(opened.handle, PK_EXTRACT, destPath, destName));
  Library().closeArchive(opened.handle);
  return failure;
}

// Each failure comes with the system's own reason, the one a host would give
// the user; a failure of the library's own has none, and neither has a
// success after a failure.
TEST_F(FaultTest, AFailureCarriesTheSystemsReasonUntilTheNextCall) {
  const fs::path arc = MakeArchive(RandomBytes(5000, 30));
  Bytes damagedBytes = ReadFileBytes(arc);
  damagedBytes.back() ^= 0x40;
  const fs::path damaged = dir_ / "damaged.jov";
  WriteFile(damaged, damagedBytes);
  const fs::path fifo = dir_ / "fifo.jov";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.bin");
  const fs::path missing = dir_ / "missing";
  struct Row {
    const char* what;
    std::function<Failure()> call;
    Failure expected;
  };
  const Row rows[] = {
      {"opening an archive that is not there", [&] { return Reasoned(HostOpen(missing / "a.jov").result); },
       {E_UNKNOWN_FORMAT, ENOENT}},
      {"opening a folder", [&] { return Reasoned(HostOpen(dir_).result); }, {E_UNKNOWN_FORMAT, EISDIR}},
      {"opening a FIFO, which is never read", [&] { return Reasoned(HostOpen(fifo).result); }, {E_EOPEN, ENODEV}},
      {"opening a file that is no archive", [&] { return Reasoned(HostOpen(bystander_).result); },
       {E_UNKNOWN_FORMAT, 0}},
      {"extracting into a folder that is not there", [&] { return Extracted(arc, missing.c_str(), "x.bin"); },
       {E_ECREATE, ENOENT}},
      {"extracting over a folder", [&] { return Extracted(arc, dir_.c_str(), "folder.bin"); }, {E_ECREATE, EISDIR}},
      {"extracting a damaged archive", [&] { return Extracted(damaged, dir_.c_str(), "x.bin"); }, {E_BAD_ARCHIVE, 0}},
      {"packing a file that is not there", [&] { return Reasoned(Pack(dir_ / "p.jov", dir_, "gone.bin")); },
       {E_NO_FILES, ENOENT}},
      {"packing into a folder that is not there",
       [&] { return Reasoned(Pack(missing / "p.jov", dir_, "bystander.txt")); }, {E_ECREATE, ENOENT}},
      {"packing over a FIFO", [&] { return Reasoned(Pack(fifo, dir_, "bystander.txt")); }, {E_ECREATE, ENODEV}},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.what;

  // The reason stays until this thread calls again; another thread has its
  // own, none here, and its failure leaves this one's as it was.
  EXPECT_EQ(Reasoned(HostOpen(fifo).result), (Failure{E_EOPEN, ENODEV}));
  int elsewhere = -1;
  std::thread([&] { elsewhere = Library().getLastFailureReason(); }).join();
  EXPECT_EQ(elsewhere, 0);
  std::thread([&] { EXPECT_EQ(Reasoned(HostOpen(missing).result), (Failure{E_UNKNOWN_FORMAT, ENOENT})); }).join();
  EXPECT_EQ(Library().getLastFailureReason(), ENODEV);
  // A success clears it.
  const Opened opened = HostOpen(arc);
  EXPECT_EQ(Reasoned(opened.result), (Failure{E_SUCCESS, 0}));
  EXPECT_EQ(Library().closeArchive(opened.handle), E_SUCCESS);

  // A disk that fills up: the write's own error (EFBIG past the size limit).
  const fs::path large = MakeArchive(RandomBytes(300000, 31), "large.jov");
  EXPECT_EQ(WithFileSizeLimit(65536, [&] { return Extracted(large, dir_.c_str(), "x.bin").reason; }), EFBIG);
  EXPECT_EQ(WithFileSizeLimit(65536, [&] { return Reasoned(Pack(dir_ / "p.jov", dir_, "large.jov")).reason; }), EFBIG);
  fs::remove(fifo);
}

}  // namespace
}  // namespace jov::test
