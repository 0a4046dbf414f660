// Nothing lost: every call either does its whole job or leaves every file
// that existed before exactly as it was, and removes what it made itself.
// Each case is made real (a link, a FIFO, a device, a damaged archive, other
// processes at work) and the same invariant is checked after every row.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "platform/platform.h"
#include "tests/plugin/host.h"

namespace jov::test {
namespace {

// Every regular file under a directory with its bytes, links as their target.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink()) {
      files[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = ReadText(entry.path()) + (IsReadOnly(entry.path()) ? " (read-only)" : "");
    } else if (entry.is_directory()) {
      files[name] = "directory";
    } else {
      files[name] = "special";
    }
  }
  return files;
}

// A call that could block forever on a FIFO must fail the test, not hang it.
class Watchdog {
 public:
  Watchdog() { ::alarm(30); }
  ~Watchdog() { ::alarm(0); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

using SafetyTest = HostTest;

// The archive path reaches the source itself: packing would overwrite the
// very data it is reading.
TEST_F(SafetyTest, PackingOntoTheSourceIsRefusedBeforeAnythingChanges) {
  const fs::path source = dir_ / "notes.jov";
  WriteText(source, "the only copy of the notes");
  fs::create_directories(dir_ / "sub");
  fs::create_directory_symlink(dir_, dir_ / "folder-link");
  fs::create_hard_link(source, dir_ / "hard.jov");
  fs::create_symlink(source, dir_ / "link.jov");
  struct Row {
    const char* what;
    fs::path archive;
  };
  const Row rows[] = {
      {"the same path", source},
      {"through ..", dir_ / "sub" / ".." / "notes.jov"},
      {"through a folder link", dir_ / "folder-link" / "notes.jov"},
      {"a hard link to the source", dir_ / "hard.jov"},
      {"a symbolic link to the source", dir_ / "link.jov"},
  };
  const auto before = Snapshot(dir_);
  for (const Row& row : rows) {
    EXPECT_EQ(Pack(row.archive, dir_, "notes.jov"), E_ECREATE) << row.what;
    EXPECT_EQ(Snapshot(dir_), before) << row.what;
  }
  EXPECT_TRUE(TempLeftovers().empty());
}

// An archive holds one file, so a file at the archive's name is replaced only
// by the archive of the very file it holds, told by the name as stored: the
// host's list shows ':' and '?' alike as '_', and "r.t:t" and "r.t?t" are two
// files. Every refusal comes before anything is written, leaves every file as
// it was (the source too, though the host asked to move it), and tells the
// user in one message box; a host would otherwise show a bare code or, for a
// list of several files, nothing at all. Having told the user, PackFiles
// returns E_EABORTED, so that the host adds no second, bare message.
TEST_F(SafetyTest, PackingReplacesOnlyTheArchiveOfTheSameFile) {
  const Watchdog watchdog;
  for (const char* name : {"one.txt", "two.txt", "r.t:t", "r.t?t", "notes.txt"}) WriteText(dir_ / name, name);
  ASSERT_EQ(Pack(dir_ / "one.jov", dir_, "one.txt"), E_SUCCESS);
  ASSERT_EQ(Pack(dir_ / "r.jov", dir_, "r.t:t"), E_SUCCESS);
  WriteText(dir_ / "notes.jov", "not an archive, and not to be lost");
  WriteText(dir_ / "empty.jov", "");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.jov").c_str(), 0600), 0);
  struct Row {
    const char* what;
    const char* archive;
    std::vector<std::string> names;
    Width width;
    int code;
    std::string box;  // a part of the one box shown; empty: none is shown
  };
  const Row rows[] = {
      {"another file's archive", "one.jov", {"two.txt"}, Width::kNarrow, Refused(E_NOT_SUPPORTED),
       "Error: 'one.jov' holds another file, 'one.txt'; a JOV archive holds one file."},
      {"another file's archive, wide", "one.jov", {"two.txt"}, Width::kWide, Refused(E_NOT_SUPPORTED), "holds another file, 'one.txt'"},
      {"a name listed alike", "r.jov", {"r.t?t"}, Width::kNarrow, Refused(E_NOT_SUPPORTED), "'r.jov' holds another file, 'r.t:t'"},
      {"a file that is no archive", "notes.jov", {"notes.txt"}, Width::kNarrow, Refused(E_UNKNOWN_FORMAT),
       "Error: 'notes.jov' exists and is not a JOV archive"},
      {"an empty file", "empty.jov", {"notes.txt"}, Width::kNarrow, Refused(E_UNKNOWN_FORMAT), "'empty.jov' exists and is not a JOV archive"},
      {"a FIFO", "fifo.jov", {"notes.txt"}, Width::kNarrow, E_ECREATE, ""},
      {"two files", "new.jov", {"one.txt", "two.txt"}, Width::kNarrow, Refused(E_TOO_MANY_FILES),
       "Error: A JOV archive holds one file: select a single file to pack into 'new.jov'."},
      {"three files", "new.jov", {"one.txt", "two.txt", "notes.txt"}, Width::kNarrow, Refused(E_TOO_MANY_FILES), "into 'new.jov'"},
      {"three files, wide", "new.jov", {"one.txt", "two.txt", "notes.txt"}, Width::kWide, Refused(E_TOO_MANY_FILES), "into 'new.jov'"},
      {"three files onto the first one's own archive", "one.jov", {"one.txt", "two.txt", "notes.txt"}, Width::kNarrow,
       Refused(E_TOO_MANY_FILES), "into 'one.jov'"},
  };
  RecordedBoxes boxes;
  const auto before = Snapshot(dir_);
  for (const Row& row : rows) {
    EXPECT_EQ(PackList(dir_ / row.archive, dir_, AddList(row.names), PK_PACK_MOVE_FILES, row.width), row.code) << row.what;
    EXPECT_EQ(Snapshot(dir_), before) << row.what;
    const std::vector<std::string> shown = boxes.Take();
    if (row.box.empty()) {
      EXPECT_TRUE(shown.empty()) << row.what;
    } else {
      ASSERT_EQ(shown.size(), 1u) << row.what;
      EXPECT_NE(shown[0].find(row.box), std::string::npos) << row.what << ": " << shown[0];
    }
  }
  {
    // Held by another program: it cannot be told what it is, so it stays.
    FileLock lock(dir_ / "one.jov", true);
    EXPECT_EQ(Pack(dir_ / "one.jov", dir_, "one.txt", PK_PACK_MOVE_FILES), Refused(E_EOPEN));
    EXPECT_EQ(Snapshot(dir_), before);
    const std::vector<std::string> shown = boxes.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Cannot open file \"" + (dir_ / "one.jov").string() + "\""), std::string::npos) << shown[0];
  }
  EXPECT_TRUE(TempLeftovers().empty());

  // The archive of the same file is replaced, and the source moved into it,
  // without a word; so is what the host edited and copies back.
  for (const char* name : {"one.txt", "r.t:t"}) {
    WriteText(dir_ / name, std::string(name) + ", edited");
    const fs::path archive = dir_ / (fs::path(name).stem().string() + ".jov");
    EXPECT_EQ(Pack(archive, dir_, name, PK_PACK_MOVE_FILES), E_SUCCESS) << name;
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    ASSERT_EQ(OpenAndRun(archive, PK_EXTRACT, nullptr, (dir_ / "out").string()), Passed(E_SUCCESS)) << name;
    EXPECT_EQ(ReadText(dir_ / "out"), std::string(name) + ", edited");
    fs::remove(dir_ / "out");
  }
  EXPECT_TRUE(boxes.Take().empty());
}

// FIFOs and devices are never opened in a way that could block, and never
// taken for archives or sources.
TEST_F(SafetyTest, OnlyRegularFilesAreArchivesOrSources) {
  const Watchdog watchdog;
  const fs::path fifo = dir_ / "fifo.jov";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(CanHandle(fifo), 0);
  EXPECT_EQ(Open(fifo).second, E_EOPEN);
  EXPECT_EQ(CanHandle("/dev/null"), 0);
  EXPECT_EQ(Open("/dev/null").second, E_EOPEN);

  const auto before = Snapshot(dir_);
  EXPECT_EQ(Pack(dir_ / "f.jov", dir_, "fifo.jov"), E_EOPEN) << "a FIFO as the source";
  EXPECT_EQ(Pack(dir_ / "z.jov", "/dev", "zero"), E_EOPEN) << "an endless device as the source";
  EXPECT_EQ(Snapshot(dir_), before);
}

// A call that fails changes no file that existed before it.
TEST_F(SafetyTest, FailuresLeaveEveryOldFileAsItWas) {
  const Bytes data = RandomBytes(200000, 31);
  const fs::path good = MakeArchive(data, "good.jov");
  fs::create_directories(dir_ / "elsewhere");
  WriteText(dir_ / "elsewhere" / "precious.txt", "kept elsewhere");
  MakeReadOnly(dir_ / "elsewhere" / "precious.txt");
  WriteText(dir_ / "old.bin", "old content");
  WriteText(dir_ / "old.jov", "an old archive");

  // CRC 0 and SIZE 12 with a payload that decodes to nothing: a check on the
  // CRC alone would pass the empty result.
  Bytes undecodable = Archive("NAME=x,CRC=$000000000000,SIZE=$00000000000C", {0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
  WriteFile(dir_ / "nothing.jov", undecodable);
  Bytes damaged = ReadFileBytes(good);
  damaged[damaged.size() / 2] ^= 0x40;
  WriteFile(dir_ / "damaged.jov", damaged);
  WriteText(dir_ / "locked.txt", "a source another program holds");

  struct Row {
    const char* what;
    std::function<int()> call;
    int code;
  };
  const Row rows[] = {
      {"testing an archive that decodes to nothing", [&] { return OperationCode(OpenAndRun(dir_ / "nothing.jov", PK_TEST)); }, E_BAD_ARCHIVE},
      {"extracting it over an old file",
       [&] { return OperationCode(OpenAndRun(dir_ / "nothing.jov", PK_EXTRACT, nullptr, (dir_ / "old.bin").string())); }, E_BAD_ARCHIVE},
      {"extracting a damaged archive over an old file",
       [&] { return OperationCode(OpenAndRun(dir_ / "damaged.jov", PK_EXTRACT, nullptr, (dir_ / "old.bin").string())); }, E_BAD_ARCHIVE},
      {"packing a source another program holds over an old archive",
       [&] {
         FileLock lock(dir_ / "locked.txt", true);
         return Pack(dir_ / "old.jov", dir_, "locked.txt");
       },
       Refused(E_EOPEN)},
      {"extracting onto a folder", [&] { return OperationCode(OpenAndRun(good, PK_EXTRACT, nullptr, (dir_ / "elsewhere").string())); }, E_ECREATE},
  };
  for (const Row& row : rows) {
    const auto before = Snapshot(dir_);
    EXPECT_EQ(row.call(), row.code) << row.what;
    EXPECT_EQ(Snapshot(dir_), before) << row.what;
  }
  EXPECT_TRUE(TempLeftovers().empty());
}

// The header text item for a stored name, quoted as a writer quotes it.
std::string NameItem(const std::string& name) {
  const bool quote = name.find_first_of(std::string(",\"", 2) + std::string(1, ' ')) != std::string::npos ||
                     std::any_of(name.begin(), name.end(), [](char ch) { return ch >= 1 && ch < 32; });
  if (!quote) return "NAME=" + name;
  std::string item = "\"NAME=";
  for (char ch : name) item += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return item + "\"";
}

std::string Repeat(const std::string& piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Hostile stored names, listed through both header records and extracted as
// a host does it (no DestPath, DestName = folder + listed name): the listed
// name is one plain component that the file system takes and a screen shows
// as it is, and nothing appears outside the folder.
TEST_F(SafetyTest, NamesFromAnArchiveStayInsideTheTargetFolder) {
  const Bytes data = RandomBytes(3000, 34);
  const Bytes payload = Payload(data);
  const std::string checks = ",CRC=" + Hex12(Crc(data)) + ",SIZE=" + Hex12(3000);
  const fs::path deep = dir_ / "a" / "b";
  const fs::path folder = deep / "folder";
  fs::create_directories(folder);
  WriteText(deep / "x", "a file next to the folder");
  struct Row {
    std::string stored;  // NAME, or nothing at all when empty
    std::string listed;
  };
  const Row rows[] = {
      {"../x", "x"},
      {"../../x", "x"},
      {"sub/../../x", "x"},
      {"..\\..\\x", "x"},
      {(deep / "x").string(), "x"},
      {"C:\\Windows\\evil.dll", "evil.dll"},
      {"C:evil", "evil"},
      {"..", "hostile"},
      {".", "hostile"},
      {"", "hostile"},
      {"dir/", "hostile"},
      {"ab:stream", "ab_stream"},
      {"say \"hi\" <now>|?*.txt", "say _hi_ _now____.txt"},
      {"bell\x07" "and\x7f" "del\ttab\nline", "bell_and_del_tab_line"},
      // C1 controls: "\xC2\x9B" is U+009B, a terminal's escape sequence start.
      {"csi\xC2\x9B" "2J\xC2\x80.txt", "csi_2J_.txt"},
      // A byte that is not UTF-8 is kept as it is: it is no C1 control.
      {"raw\x9B.txt", "raw\x9B.txt"},
      // Marks that reverse or hide text.
      {"invoice\xE2\x80\xAE" "fdp.exe", "invoice_fdp.exe"},
      {"a\xE2\x80\x8B" "b\xE2\x81\xA6" "c\xEF\xBB\xBF.txt", "a_b_c_.txt"},
      // Too long for one name here: cut to 255 bytes, the extension kept.
      {std::string(300, 'n') + ".txt", std::string(251, 'n') + ".txt"},
      {Repeat("\xD0\x96", 202) + ".txt", Repeat("\xD0\x96", 125) + ".txt"},
      {Repeat("\xF0\x9F\x93\x81", 70), Repeat("\xF0\x9F\x93\x81", 63)},
  };
  const fs::path arc = deep / "hostile.jov";
  for (const Row& row : rows) {
    WriteFile(arc, Archive((row.stored.empty() ? std::string("URL=u") : NameItem(row.stored)) + checks, payload));
    const auto before = Snapshot(dir_);
    ASSERT_EQ(Open(arc).second, E_SUCCESS) << row.stored;
    tHeaderData narrow;
    ASSERT_EQ(Read(narrow), E_SUCCESS) << row.stored;
    EXPECT_EQ(std::string(narrow.FileName), row.listed) << row.stored;
    Close();
    const auto [wide, opened] = HostOpen(arc, PK_OM_LIST, Width::kWide);
    ASSERT_NE(wide, nullptr) << opened;
    auto record = std::make_unique<tHeaderDataExW>();
    ASSERT_EQ(HostRead(wide, *record), E_SUCCESS);
    EXPECT_EQ(Utf8(record->FileName), row.listed) << row.stored;
    EXPECT_EQ(Library().closeArchive(wide), E_SUCCESS);

    ASSERT_EQ(Open(arc).second, E_SUCCESS);
    ASSERT_EQ(Read(narrow), E_SUCCESS);
    EXPECT_EQ(Process(PK_EXTRACT, nullptr, (folder / narrow.FileName).string()), E_SUCCESS) << row.stored;
    Close();
    EXPECT_EQ(DirectoryNames(folder), std::set<std::string>{row.listed}) << row.stored;
    EXPECT_EQ(ReadFileBytes(folder / row.listed), data) << row.stored;
    fs::remove(folder / row.listed);
    EXPECT_EQ(Snapshot(dir_), before) << row.stored << ": nothing changed outside the folder";
  }
  EXPECT_TRUE(TempLeftovers().empty());
}

// A symbolic link at the target is replaced as a name; the file it pointed
// to keeps its bytes and its read-only bit.
TEST_F(SafetyTest, ALinkAtTheTargetIsReplacedNeverFollowed) {
  const Bytes data = RandomBytes(5000, 32);
  const fs::path arc = MakeArchive(data, "a.jov");
  fs::create_directories(dir_ / "elsewhere");
  const fs::path precious = dir_ / "elsewhere" / "precious.txt";
  WriteText(precious, "kept elsewhere");
  MakeReadOnly(precious);
  fs::create_symlink(precious, dir_ / "out.bin");
  EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, nullptr, (dir_ / "out.bin").string()), Passed(E_SUCCESS));
  EXPECT_FALSE(fs::is_symlink(dir_ / "out.bin"));
  EXPECT_EQ(ReadFileBytes(dir_ / "out.bin"), data);
  EXPECT_EQ(ReadText(precious), "kept elsewhere");
  EXPECT_TRUE(IsReadOnly(precious));
}

// Several processes at once pack, test and extract, all in the same folders
// and under the same names: each gets its own temporary files, so every
// result is right.
TEST_F(SafetyTest, ProcessesWorkingAtOnceNeverDisturbEachOther) {
  const Bytes shared = RandomBytes(300000, 33);
  const fs::path arc = MakeArchive(shared, "shared.jov");
  constexpr int kProcesses = 4;
  constexpr int kRounds = 5;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const Bytes own = RandomBytes(100000 + 1000 * static_cast<std::size_t>(p), 40 + static_cast<std::uint32_t>(p));
    const fs::path mine = dir_ / ("p" + std::to_string(p));
    fs::create_directories(mine);
    WriteFile(mine / "source.bin", own);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      const auto count = [&](const char* what, bool failed) {
        if (!failed) return;
        ++failures;
        std::fprintf(stderr, "process %d: %s failed, reason %d\n", p, what, Library().getLastFailureReason());
      };
      for (int round = 0; round < kRounds; ++round) {
        count("testing", OpenAndRun(arc, PK_TEST) != Passed(E_SUCCESS));
        count("extracting", OpenAndRun(arc, PK_EXTRACT, nullptr, (dir_ / "out.bin").string()) != Passed(E_SUCCESS));
        count("packing the shared name", Pack(dir_ / "packed.jov", mine, "source.bin") != E_SUCCESS);
        count("packing its own", Pack(mine / "own.jov", mine, "source.bin") != E_SUCCESS);
        count("extracting its own",
              OpenAndRun(mine / "own.jov", PK_EXTRACT, nullptr, (mine / "back.bin").string()) != Passed(E_SUCCESS));
        count("reading back", ReadFileBytes(mine / "back.bin") != own);
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process saw a failure";
  }
  EXPECT_EQ(ReadFileBytes(dir_ / "out.bin"), shared);
  EXPECT_EQ(OpenAndRun(dir_ / "packed.jov", PK_TEST), Passed(E_SUCCESS)) << "the last archive to land is whole";
  std::set<std::string> expected = {"out.bin", "packed.jov", "shared.jov"};
  for (int p = 0; p < kProcesses; ++p) expected.insert("p" + std::to_string(p));
  EXPECT_EQ(DirectoryNames(dir_), expected) << "no temporary file is left";
  EXPECT_TRUE(TempLeftovers().empty());
}

// Processes packing one new name at once all succeed, whoever lands first,
// and the name ends up with one of their archives, whole. Each round every
// process packs its own file, stored under the same name, to a name none has
// yet; the starts are spread over about the time one pack takes, so that one
// process's look at the name keeps meeting another's archive landing there.
// The spread only makes the meeting likely: every outcome must be a success.
TEST_F(SafetyTest, ProcessesPackingOneNewNameAtOnceAllSucceed) {
  constexpr int kProcesses = 6;
  constexpr int kRounds = 40;
  void* shared = ::mmap(nullptr, sizeof(pthread_barrier_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* barrier = static_cast<pthread_barrier_t*>(shared);
  pthread_barrierattr_t attr;
  ASSERT_EQ(::pthread_barrierattr_init(&attr), 0);
  ASSERT_EQ(::pthread_barrierattr_setpshared(&attr, PTHREAD_PROCESS_SHARED), 0);
  ASSERT_EQ(::pthread_barrier_init(barrier, &attr, kProcesses), 0);
  std::vector<Bytes> sources;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    sources.push_back(RandomBytes(3000 + 100 * static_cast<std::size_t>(p), 60 + static_cast<std::uint32_t>(p)));
    const fs::path mine = dir_ / ("p" + std::to_string(p));
    fs::create_directories(mine);
    WriteFile(mine / "source.bin", sources.back());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(600);  // a sibling that died would leave the others at the barrier
      std::minstd_rand spread(static_cast<std::uint32_t>(p) + 1);
      long long lastPackMicros = 1000;
      int failures = 0;
      for (int round = 0; round < kRounds; ++round) {
        ::pthread_barrier_wait(barrier);
        std::this_thread::sleep_for(std::chrono::microseconds(spread() % (lastPackMicros + 1)));
        const auto start = std::chrono::steady_clock::now();
        if (const int packed = Pack(dir_ / ("r" + std::to_string(round) + ".jov"), mine, "source.bin");
            packed != E_SUCCESS) {
          ++failures;
          std::fprintf(stderr, "process %d, round %d: packing gave %d, reason %d\n", p, round, packed,
                       Library().getLastFailureReason());
        }
        lastPackMicros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process could not pack";
  }
  ::pthread_barrier_destroy(barrier);
  ::munmap(shared, sizeof(pthread_barrier_t));
  std::set<std::string> expected;
  for (int p = 0; p < kProcesses; ++p) expected.insert("p" + std::to_string(p));
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "r" + std::to_string(round) + ".jov";
    expected.insert(name);
    ASSERT_EQ(OpenAndRun(dir_ / name, PK_EXTRACT, nullptr, (dir_ / "out.bin").string()), Passed(E_SUCCESS)) << name;
    EXPECT_NE(std::find(sources.begin(), sources.end(), ReadFileBytes(dir_ / "out.bin")), sources.end()) << name;
    fs::remove(dir_ / "out.bin");
  }
  EXPECT_EQ(DirectoryNames(dir_), expected) << "no temporary file is left";
  EXPECT_TRUE(TempLeftovers().empty());
}

// Files belong to whoever makes them. As root, an archive written beside its
// source (under any spelling of that folder) takes the source's owner and
// group, as gzip's output does; anywhere else it is the packer's, and so is
// every extracted file, whoever owned the archive: a file given away in the
// caller's folder would let its new owner rewrite it there. Permission bits
// travel everywhere, never wider and never with set-id bits.
TEST_F(SafetyTest, FilesBelongToWhoeverMakesThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  constexpr uid_t kOther = 12345;
  fs::create_directories(dir_ / "sub");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_, dir_ / "folder-link");
  const fs::path source = dir_ / "s.bin";
  WriteFile(source, PeriodicBytes(100000, 13, 4));
  ASSERT_EQ(::chown(source.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(source.c_str(), 06750), 0);  // chown first: it clears set-id bits
  const fs::path theirs = MakeArchive(RandomBytes(5000, 6), "theirs.jov");
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 02640), 0);
  struct Row {
    const char* what;
    std::function<int()> call;
    fs::path made;
    uid_t owner;
    mode_t mode;
  };
  const Row rows[] = {
      {"packing beside the source", [&] { return Pack(dir_ / "a.jov", dir_, "s.bin"); }, dir_ / "a.jov", kOther, 0750},
      {"packing beside it through ..", [&] { return Pack(dir_ / "sub" / ".." / "b.jov", dir_, "s.bin"); },
       dir_ / "b.jov", kOther, 0750},
      {"packing beside it through a folder link", [&] { return Pack(dir_ / "folder-link" / "c.jov", dir_, "s.bin"); },
       dir_ / "c.jov", kOther, 0750},
      {"packing into another folder", [&] { return Pack(dir_ / "elsewhere" / "d.jov", dir_, "s.bin"); },
       dir_ / "elsewhere" / "d.jov", 0, 0750},
      {"extracting another user's archive",
       [&] { return OperationCode(OpenAndRun(theirs, PK_EXTRACT, nullptr, (dir_ / "sub" / "x.bin").string())); },
       dir_ / "sub" / "x.bin", 0, 0640},
      {"extracting it over a file of theirs",
       [&] {
         WriteText(dir_ / "elsewhere" / "y.bin", "their old file");
         EXPECT_EQ(::chown((dir_ / "elsewhere" / "y.bin").c_str(), kOther, kOther), 0);
         return OperationCode(OpenAndRun(theirs, PK_EXTRACT, nullptr, (dir_ / "elsewhere" / "y.bin").string()));
       },
       dir_ / "elsewhere" / "y.bin", 0, 0640},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(row.call(), E_SUCCESS) << row.what;
    struct stat info {};
    ASSERT_EQ(::stat(row.made.c_str(), &info), 0) << row.what;
    EXPECT_EQ(info.st_uid, row.owner) << row.what;
    EXPECT_EQ(info.st_gid, row.owner == kOther ? gid_t{kOther} : ::getegid()) << row.what;
    EXPECT_EQ(info.st_mode & 07777, row.mode) << row.what;
  }
  EXPECT_TRUE(TempLeftovers().empty());
}

}  // namespace
}  // namespace jov::test
