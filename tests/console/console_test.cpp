// The JOV program run as a separate process: its standard output byte for
// byte, its exit code and the files it leaves on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "blockstream/frame_length.h"
#include "console/progress_line.h"
#include "plugin/recover.h"
#include "tests/file_util.h"
#include "tests/scratch.h"
#include "tests/test_util.h"

extern char** environ;

namespace jov::test {
namespace {

namespace fs = std::filesystem;

// Standard output here is a file, never a terminal: JOV's banner and its
// progress words stay away from it, and it carries data alone.
const std::string kBanner;
// -h: every command and option.
const std::string kUsage =
    "________________________________\n"
    "\n"
    "Usage: JOV <p/u> FileName [d]\n"
    "       JOV <t/l/r> Archive.jov\n"
    "\n"
    "  p, pack    File... [d]       pack each file into File.jov beside it; d (--rm) deletes it once packed\n"
    "  u, unpack  Archive.jov...    unpack each archive's file into the current folder, or into -C Folder\n"
    "  t, test    Archive.jov...    check each archive without writing\n"
    "  l, list    Archive.jov...    list each archive's file: sizes, ratio, date, CRC-32, name\n"
    "  r, recover Archive.jov...    recover what is undamaged into File.recovered (File.N.recovered)\n"
    "  c, cat     Archive.jov...    write each archive's file to standard output\n"
    "\n"
    "  -C Folder, --directory=Folder  u and r write into Folder (JOV u A.jov Folder also does)\n"
    "  -f, --force    u replaces a file that is there (never without: it asks on a terminal)\n"
    "  -q, --quiet    only failures are told\n"
    "  -v, --verbose  the line on what was made, also when standard error is no terminal\n"
    "  --             what follows is a file, even when it begins with -\n"
    "  -              as the archive of u, t, l or c: the archive comes on standard input;\n"
    "                 as the file of p: the file comes on standard input, its archive goes to standard output\n"
    "  -c, --stdout   p writes the archive to standard output and makes no file\n"
    "  --name Name    the name p - stores for what comes on standard input (stdin when none is given)\n"
    "  -h, --help     this screen;  -V, --version  the version\n"
    "________________________________\n"
    "\n"
    "JOV archiver, (c) 2026 The JOV archiver team\n";

struct Outcome {
  int exitCode;
  std::string out, err;
};

std::set<std::string> Listing(const fs::path& folder);

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program and its library in a folder of their own, as an installed
    // bin/ is; JOV runs from cwd_, which holds neither it nor the files.
    for (const fs::path& d : {prog_, data_, cwd_}) fs::create_directories(d);
    fs::copy_file(JOV_PROGRAM_PATH, prog_ / "JOV");
    fs::copy_file(JOV_PLUGIN_PATH, prog_ / fs::path(JOV_PLUGIN_PATH).filename());
  }

  // Given for inFd, outFd or errFd: JOV starts with that descriptor closed.
  static constexpr int kClosed = -2;

  // Starts JOV with args from the directory cwd_: standard input empty (or
  // inFd), standard output to a file (or outFd), standard error to a file
  // or, when errFd is not -1, to that descriptor. extraEnv is added to this
  // process's environment.
  pid_t Start(const std::vector<std::string>& args, int errFd = -1, const std::vector<std::string>& extraEnv = {},
              int inFd = -1, int outFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd == -1) {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else if (inFd == kClosed) {
      posix_spawn_file_actions_addclose(&actions, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    }
    if (outFd == -1) {
      posix_spawn_file_actions_addopen(&actions, 1, OutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (outFd == kClosed) {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    }
    if (errFd == -1) {
      posix_spawn_file_actions_addopen(&actions, 2, ErrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (errFd == kClosed) {
      posix_spawn_file_actions_addclose(&actions, 2);
    } else {
      posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    }
    const std::string program = (prog_ / "JOV").string();
    // A cross build's programs start through its emulator, as ctest starts them.
    std::vector<std::string> emulator;
    std::istringstream words(JOV_TEST_EMULATOR);
    for (std::string w; words >> w;) emulator.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : emulator) argv.push_back(w.data());
    const std::string launcher = emulator.empty() ? program : emulator.front();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (const std::string& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const fs::path before = fs::current_path();
    fs::current_path(cwd_);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, launcher.c_str(), &actions, nullptr, argv.data(), env.data());
    fs::current_path(before);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return pid;
  }

  // Waits for the JOV started as pid; err is empty when it went elsewhere.
  Outcome Finish(pid_t pid, bool errToFile = true) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(OutPath()), errToFile ? ReadText(ErrPath()) : ""};
  }

  // Runs JOV with args from the directory cwd_, standard input empty.
  Outcome Jov(const std::vector<std::string>& args) { return Finish(Start(args)); }

  fs::path OutPath() const { return root_ / "stdout"; }
  fs::path ErrPath() const { return root_ / "stderr"; }

  const ScratchDir scratch_{"jov-console"};
  const fs::path root_ = scratch_.Path();
  // The program's temporary files, too, go where the test cleans up.
  const EnvGuard tmpdir_{"TMPDIR", root_.string()};
  const fs::path prog_ = root_ / "prog", data_ = root_ / "data", cwd_ = root_ / "cwd";
};

// The console says when it did nothing: an unknown command is a usage error
// (exit 2, one line on standard error naming the commands); asking for help
// is not. Only a whole command word counts.
TEST_F(ConsoleTest, UsageHelpAndUnknownCommands) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
    int exitCode;
    bool usageOnError;
  };
  const Row rows[] = {
      {{}, kBanner + kUsage, 0, false},
      {{""}, kBanner + kUsage, 0, false},
      {{"-h"}, kBanner + kUsage, 0, false},
      {{"--help"}, kBanner + kUsage, 0, false},
      {{"P", "x"}, kBanner, 2, true},
      {{"U", "x"}, kBanner, 2, true},
      {{"-p", "x"}, kBanner, 2, true},
      {{"x"}, kBanner, 2, true},
      {{"remove", "x"}, kBanner, 2, true},
      {{"packed", "x"}, kBanner, 2, true},
  };
  for (const Row& row : rows) {
    const Outcome r = Jov(row.args);
    EXPECT_EQ(r.out, row.out) << ::testing::PrintToString(row.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << ::testing::PrintToString(row.args);
    if (row.usageOnError) {
      EXPECT_NE(r.err.find("the commands are p (pack), u (unpack), t (test), l (list), r (recover) and c (cat)"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// Without arguments JOV waits for Enter only on a terminal: input from a pipe
// that never ends must not keep it.
TEST_F(ConsoleTest, NoArgumentsWaitOnlyForATerminal) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t pid = Start({}, -1, {}, pipeFds[0]);
  ::close(pipeFds[0]);
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; waited < 10000 && done == 0; waited += 10) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(pipeFds[1]);  // lets a JOV that does wait go, so the test cannot hang
  if (done == 0) done = ::waitpid(pid, &status, 0);
  EXPECT_EQ(done, pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadText(OutPath()), kBanner + kUsage);
}

TEST_F(ConsoleTest, PackAndUnpackRoundTrip) {
  const Bytes data = CorpusFile("canterbury/alice29.txt");
  WriteFile(data_ / "a.tar.gz", data);
  // Standard error is a file here: no progress line may reach it.
  Outcome r = Jov({"pack", (data_ / "a.tar.gz").string()});
  EXPECT_EQ(r.out, kBanner + "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(fs::exists(data_ / "a.tar.jov"));
  EXPECT_TRUE(fs::exists(data_ / "a.tar.gz")) << "no d: the source stays";

  r = Jov({"unpack", (data_ / "a.tar.jov").string()});
  EXPECT_EQ(r.out, kBanner + "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(cwd_ / "a.tar.gz"), data) << "the entry lands in the current folder";
  EXPECT_FALSE(fs::exists(prog_ / "a.tar.gz")) << "never in the program's";
}

// t and l answer for an archive without changing anything: a sound one, one
// whose payload is damaged (it still lists: only the data is bad), a file
// that is no archive, and one that is not there.
TEST_F(ConsoleTest, TestAndListTellSoundFromDamaged) {
  const Bytes data = PeriodicBytes(3 * 65536 + 1000, 5000, 11);
  WriteFile(data_ / "d.bin", data);
  ASSERT_EQ(Jov({"p", (data_ / "d.bin").string()}).exitCode, 0);
  const fs::path sound = data_ / "d.jov";
  Bytes bytes = ReadFileBytes(sound);
  const fs::path damaged = data_ / "damaged.jov";
  bytes[bytes.size() - 5] ^= 0x10;
  WriteFile(damaged, bytes);
  const fs::path other = data_ / "other.jov";
  WriteText(other, "JOVPAC is not the magic");
  const std::string missing = (data_ / "missing.jov").string();
  // Heads that do not fit their file: t and l both call them damaged.
  const auto cut = [&](const char* name, std::size_t keep) {
    const fs::path path = data_ / name;
    WriteFile(path, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)));
    return path;
  };
  const fs::path cutHead = cut("cut-head.jov", 9);
  const fs::path cutText = cut("cut-text.jov", 40);
  Bytes lengthBytes = ReadFileBytes(sound);
  lengthBytes[9] |= 0x80;
  const fs::path negative = data_ / "negative.jov";
  WriteFile(negative, lengthBytes);
  const std::size_t past = lengthBytes.size() - 10 + 1;
  lengthBytes[8] = static_cast<std::uint8_t>(past);
  lengthBytes[9] = static_cast<std::uint8_t>(past >> 8);
  const fs::path pastEnd = data_ / "past-end.jov";
  WriteFile(pastEnd, lengthBytes);

  struct Row {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // after the banner
    std::string err;  // a part of standard error; empty: nothing there
  };
  // "Testing...", then the archive's quoted name and the verdict.
  const auto tested = [](const fs::path& p, const char* verdict) {
    std::string line = "'";
    line.append(p.string()).append("': ").append(verdict).append("\n");
    return line;
  };
  const Row rows[] = {
      {{"t", sound.string()}, 0, tested(sound, "OK"), ""},
      {{"t", damaged.string()}, 1, tested(damaged, "FAILED"), "the archive is damaged"},
      {{"t", other.string()}, 1, tested(other, "FAILED"), "not a JOV archive"},
      {{"t", missing}, 1, tested(missing, "FAILED"), "cannot test"},
      {{"l", other.string()}, 1, "", "not a JOV archive"},
      {{"l", missing}, 1, "", "cannot list"},
      {{"t", cutHead.string()}, 1, tested(cutHead, "FAILED"), "cannot test '" + cutHead.string() + "': the archive is damaged"},
      {{"l", cutHead.string()}, 1, "", "cannot list '" + cutHead.string() + "': the archive is damaged"},
      {{"t", cutText.string()}, 1, tested(cutText, "FAILED"), "cannot test '" + cutText.string() + "': the archive is damaged"},
      {{"l", cutText.string()}, 1, "", "cannot list '" + cutText.string() + "': the archive is damaged"},
      {{"t", negative.string()}, 1, tested(negative, "FAILED"), "cannot test '" + negative.string() + "': the archive is damaged"},
      {{"l", negative.string()}, 1, "", "cannot list '" + negative.string() + "': the archive is damaged"},
      {{"t", pastEnd.string()}, 1, tested(pastEnd, "FAILED"), "cannot test '" + pastEnd.string() + "': the archive is damaged"},
      {{"l", pastEnd.string()}, 1, "", "cannot list '" + pastEnd.string() + "': the archive is damaged"},
  };
  for (const Row& row : rows) {
    const Outcome r = Jov(row.args);
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(r.exitCode, row.exitCode);
    EXPECT_EQ(r.out, kBanner + row.out);
    if (row.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  // Both list alike, with the true sizes and the stored CRC-32.
  const std::string text = ReadText(sound);
  const std::size_t crcAt = text.find("CRC=$0000");
  ASSERT_NE(crcAt, std::string::npos);
  std::string crc = text.substr(crcAt + 9, 8);
  for (char& c : crc) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const fs::path& archive : {sound, damaged}) {
    const Outcome r = Finish(Start({"l", archive.string()}, -1, {"TZ=UTC0"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string packed = std::to_string(fs::file_size(archive) - (ReadFileBytes(archive)[8] | ReadFileBytes(archive)[9] << 8) - 10);
    std::istringstream lines(r.out.substr(kBanner.size()));
    std::string header, entry;
    std::getline(lines, header);
    std::getline(lines, entry);
    EXPECT_EQ(header, "         compressed        uncompressed  ratio  date              crc32     name");
    std::istringstream fields(entry);
    std::string f[7];
    for (std::string& field : f) fields >> field;
    EXPECT_EQ(f[0], packed) << entry;
    EXPECT_EQ(f[1], std::to_string(data.size())) << entry;
    EXPECT_EQ(f[2].back(), '%') << entry;
    EXPECT_EQ(f[3].size(), 10u) << entry;
    EXPECT_EQ(f[5], crc) << entry;
    EXPECT_EQ(f[6], "d.bin") << entry;
  }
  EXPECT_EQ(Listing(prog_), (std::set<std::string>{"JOV", fs::path(JOV_PLUGIN_PATH).filename().string()}))
      << "t and l write nothing";
}

// An entry of 4 GiB + 1000 bytes: l shows its true size, t passes it. Slow
// (minutes), so only the label "large" runs it, with JOV_LARGE_TESTS set.
TEST_F(ConsoleTest, LargeEntryOver4GiBIsListedAndTested) {
  if (std::getenv("JOV_LARGE_TESTS") == nullptr) GTEST_SKIP() << "runs under the label large";
  const std::uint64_t length = (std::uint64_t{1} << 32) + 1000;
  const fs::path source = data_ / "big.bin";
  WriteText(source, "A");
  fs::resize_file(source, length);
  ASSERT_EQ(Jov({"p", source.string(), "d"}).exitCode, 0);
  const fs::path archive = data_ / "big.jov";
  Outcome r = Jov({"l", archive.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out.substr(kBanner.size()));
  std::string header, entry;
  std::getline(lines, header);
  std::getline(lines, entry);
  std::istringstream fields(entry);
  std::string packed, unpacked;
  fields >> packed >> unpacked;
  EXPECT_EQ(unpacked, std::to_string(length)) << entry;
  const Bytes head = ReadFileBytes(archive);
  EXPECT_EQ(packed, std::to_string(fs::file_size(archive) - 10 - (head[8] | head[9] << 8))) << entry;
  r = Jov({"t", archive.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(": OK"), std::string::npos) << r.out;
}

// r brings back what is undamaged into the current folder, reports what was lost
// and says by its exit code how much came back; it never replaces a file.
TEST_F(ConsoleTest, RecoverReportsWhatCameBack) {
  const Bytes data = PeriodicBytes(3 * 65536 + 1000, 5000, 11);
  WriteFile(data_ / "d.bin", data);
  ASSERT_EQ(Jov({"p", (data_ / "d.bin").string()}).exitCode, 0);
  const fs::path sound = data_ / "d.jov";
  const Bytes bytes = ReadFileBytes(sound);
  const fs::path truncated = data_ / "cut.jov";
  WriteFile(truncated, Bytes(bytes.begin(), bytes.end() - 10));
  const fs::path other = data_ / "other.jov";
  WriteText(other, "no archive at all, and no block in it either");

  Outcome r = Jov({"r", sound.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kBanner + "");
  EXPECT_NE(r.err.find("recovered 4 of 4 blocks (" + std::to_string(data.size()) + " of " +
                       std::to_string(data.size()) + " bytes) into '" + (cwd_ / "d.bin.recovered").string() + "'"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("CRC-32 matches"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(cwd_ / "d.bin.recovered"), data);

  r = Jov({"r", truncated.string()});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("lost bytes 196608 to 197607 (1000 bytes)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("recovered 3 of 4 blocks"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("CRC-32 does not match"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(cwd_ / "d.bin.recovered"), data) << "the first recovery stays";
  Bytes expected = data;
  std::fill(expected.begin() + 3 * 65536, expected.end(), 0);
  EXPECT_EQ(ReadFileBytes(cwd_ / "d.bin.1.recovered"), expected);

  r = Jov({"r", other.string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("nothing could be recovered"), std::string::npos) << r.err;
  EXPECT_EQ(Listing(cwd_).size(), 2u) << "the two recovered files";
  EXPECT_EQ(Listing(prog_).size(), 2u) << "JOV and its plug-in alone";

  // An archive of an empty file is sound: its empty file comes back whole.
  WriteText(data_ / "e.bin", "");
  ASSERT_EQ(Jov({"p", (data_ / "e.bin").string()}).exitCode, 0);
  r = Jov({"r", (data_ / "e.jov").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("recovered 0 of 0 blocks (0 of 0 bytes)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("CRC-32 matches"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFileBytes(cwd_ / "e.bin.recovered").empty());

  // Head and header text zeroed: the first block is lost as an estimate, and
  // a result resting on an estimate is never whole.
  Bytes headless = bytes;
  std::fill(headless.begin(), headless.begin() + 4096, 0);
  WriteFile(data_ / "headless.jov", headless);
  r = Jov({"r", (data_ / "headless.jov").string()});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find(", an estimate"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("is an estimate: blocks after a damaged place"), std::string::npos) << r.err;
}

// Where the archive's chain of frames holds another number of blocks than
// its stored size (whole frames cut out, one written twice), r says that the
// offsets are an estimate, never that every block came back, and puts the
// short last block where the size does.
TEST_F(ConsoleTest, RecoverSaysWhenTheBlockCountIsAnEstimate) {
  const Bytes data = PeriodicBytes(3 * 65536 + 1000, 5000, 11);
  WriteFile(data_ / "d.bin", data);
  ASSERT_EQ(Jov({"p", (data_ / "d.bin").string()}).exitCode, 0);
  const Bytes sound = ReadFileBytes(data_ / "d.jov");
  std::vector<std::size_t> starts;  // each frame's start, then the payload's end
  for (std::size_t at = 10 + (sound[8] | sound[9] << 8); at < sound.size(); at += 4 + LoadFrameLength(&sound[at])) {
    starts.push_back(at);
  }
  starts.push_back(sound.size());
  ASSERT_EQ(starts.size(), 5u) << "four blocks";
  auto at = [&](std::size_t frame) { return sound.begin() + static_cast<std::ptrdiff_t>(starts[frame]); };
  struct Row {
    const char* what;
    Bytes archive;
    std::string told;  // a part of standard error
  };
  Bytes repeated(sound.begin(), at(2));
  repeated.insert(repeated.end(), at(1), sound.end());
  Bytes cut(sound.begin(), at(1));
  cut.insert(cut.end(), at(3), sound.end());
  const Row rows[] = {
      {"frame 1 written twice", repeated, "recovered 3 of 4 blocks"},
      {"frames 1 and 2 cut out", cut, "lost bytes 65536 to 196607 (131072 bytes), an estimate"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(data_ / "x.jov", row.archive);
    const Outcome r = Jov({"r", (data_ / "x.jov").string()});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(row.told), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is an estimate: blocks after a damaged place"), std::string::npos) << r.err;
    const Bytes recovered = ReadFileBytes(cwd_ / "d.bin.recovered");
    ASSERT_EQ(recovered.size(), data.size());
    EXPECT_TRUE(std::equal(recovered.end() - 1000, recovered.end(), data.end() - 1000)) << "the last block moved";
    fs::remove(cwd_ / "d.bin.recovered");
  }
}

// A folder in which every name r would try is taken: r gives up after a
// bounded number of names, names the folder, and leaves it as it was.
TEST_F(ConsoleTest, RecoverIntoAFolderWhereEveryNameIsTaken) {
  WriteText(data_ / "f.bin", "some bytes");
  ASSERT_EQ(Jov({"p", (data_ / "f.bin").string()}).exitCode, 0);
  const fs::path full = root_ / "full";
  fs::create_directories(full);
  WriteText(full / "f.bin.recovered", "taken");
  for (int n = 1; n < kRecoveredNameTries; ++n) WriteText(full / ("f.bin." + std::to_string(n) + ".recovered"), "taken");
  const std::set<std::string> before = Listing(full);
  const Outcome r = Jov({"r", (data_ / "f.jov").string(), full.string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("cannot recover into '" + full.string() + "/': " + std::strerror(EEXIST)), std::string::npos)
      << r.err;
  EXPECT_TRUE(Listing(full) == before) << "nothing added, nothing left behind";
}

TEST_F(ConsoleTest, A255ByteNamePacksAndUnpacks) {
  const std::string stem(251, 'n');
  WriteText(data_ / (stem + ".txt"), "a file with a long name");
  Outcome r = Jov({"p", (data_ / (stem + ".txt")).string(), "d"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = Jov({"u", (data_ / (stem + ".jov")).string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadText(cwd_ / (stem + ".txt")), "a file with a long name");
  EXPECT_EQ(Listing(data_), std::set<std::string>{stem + ".jov"});
}

// The plug-in's date field holds a Unix time in 32 bits: a file dated past
// its last second (2038-01-19 03:14:07 UTC) lists at that second, as every
// Linux host sees it, never wrapped round to the 1900s; u still gives the
// file its own date, which the archive keeps in full.
TEST_F(ConsoleTest, ADatePast2038ListsAsTheLastSecondTheFieldHoldsAndUnpacksWhole) {
  const fs::path source = data_ / "late.txt";
  WriteText(source, "written in 2040");
  const struct timespec times[2] = {{2208988800, 0}, {2208988800, 0}};  // 2040-01-01 00:00 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  ASSERT_EQ(Finish(Start({"p", source.string()}, -1, {"TZ=UTC0"})).exitCode, 0);
  const Outcome r = Finish(Start({"l", (data_ / "late.jov").string()}, -1, {"TZ=UTC0"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  2038-01-19 03:14  "), std::string::npos) << r.out;
  ASSERT_EQ(Finish(Start({"u", (data_ / "late.jov").string()}, -1, {"TZ=UTC0"})).exitCode, 0);
  struct stat info {};
  ASSERT_EQ(::stat((cwd_ / "late.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 2208988800);
}

// What a file was stays what it is through p, u and r: its permission bits
// go to every file made and its date to what comes out of the archive. Its
// owner goes only to the archive, which p writes beside its source (as gzip
// does); what u and r make in JOV's folder is the caller's, whoever owned the
// archive: a file handed to that user there would let them rewrite it.
TEST_F(ConsoleTest, ModeAndDateSurvivePackAndUnpackOwnersStayWithTheMaker) {
  const bool root = ::geteuid() == 0;
  const fs::path source = data_ / "private.txt";
  WriteText(source, "for my eyes only");
  ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
  if (root) {
    ASSERT_EQ(::chown(source.c_str(), 4321, 8765), 0);
  }
  const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};  // an even second
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  ASSERT_EQ(Jov({"p", source.string()}).exitCode, 0);
  ASSERT_EQ(Jov({"u", (data_ / "private.jov").string()}).exitCode, 0);
  ASSERT_EQ(Jov({"r", (data_ / "private.jov").string()}).exitCode, 0);
  fs::path recovered;
  for (const auto& entry : fs::directory_iterator(cwd_)) {
    if (entry.path().filename().string().find("recovered") != std::string::npos) recovered = entry.path();
  }
  ASSERT_FALSE(recovered.empty());
  struct Row {
    fs::path path;
    uid_t owner;
    gid_t group;
    bool dated;  // bears the packed file's date
  };
  const Row rows[] = {
      {data_ / "private.jov", root ? 4321u : ::geteuid(), root ? 8765u : ::getegid(), false},
      {cwd_ / "private.txt", ::geteuid(), ::getegid(), true},
      {recovered, ::geteuid(), ::getegid(), true},
  };
  for (const Row& row : rows) {
    struct stat info {};
    ASSERT_EQ(::stat(row.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << row.path;
    EXPECT_EQ(info.st_uid, row.owner) << row.path;
    EXPECT_EQ(info.st_gid, row.group) << row.path;
    if (row.dated) {
      EXPECT_EQ(info.st_mtime, 1600000000) << row.path;
    }
  }
}

TEST_F(ConsoleTest, DeleteOptionDeletesOnlyAfterSuccess) {
  struct Row {
    const char* what;
    std::string option;
    bool readOnly;
    bool deleted;
    int exitCode;  // 2: refused before anything is done, no archive
  };
  // Beside d (--rm), a word after the file is another file to pack: one that
  // is not there fails (exit 1) and the source stays.
  const Row rows[] = {
      {"d", "d", false, true, 0},
      {"--rm", "--rm", false, true, 0},
      {"d on a read-only source", "d", true, true, 0},
      {"D is another file", "D", false, false, 1},
      {"-d is not the option", "-d", false, false, 2},
      {"dd is another file", "dd", false, false, 1},
  };
  for (const Row& row : rows) {
    const fs::path source = data_ / "s.txt";
    WriteText(source, "some text to pack");
    if (row.readOnly) fs::permissions(source, fs::perms::owner_write, fs::perm_options::remove);
    const Outcome r = Jov({"p", source.string(), row.option});
    EXPECT_EQ(r.exitCode, row.exitCode) << row.what << r.err;
    EXPECT_EQ(r.out, kBanner) << row.what;
    EXPECT_EQ(fs::exists(data_ / "s.jov"), row.exitCode != 2) << row.what;
    EXPECT_EQ(fs::exists(source), !row.deleted) << row.what;
    fs::remove(data_ / "s.jov");
    if (fs::exists(source)) {
      fs::permissions(source, fs::perms::owner_write, fs::perm_options::add);
      fs::remove(source);
    }
  }
  {
    // Another program holds the source open: the archive is made, the source
    // stays, and the user is told.
    const fs::path source = data_ / "s.txt";
    WriteText(source, "some text to pack");
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    const Outcome r = Jov({"p", source.string(), "d"});
    ::close(fd);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("could not delete"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(data_ / "s.jov"));
    EXPECT_EQ(ReadText(source), "some text to pack");
  }
}

// A bare name is the current folder's, as for any Linux command: a file of
// that name beside JOV (a system folder once installed) is never touched.
TEST_F(ConsoleTest, BareNameIsPackedFromTheCurrentFolderNeverTheProgramsOne) {
  WriteText(prog_ / "b.txt", "beside the program");
  WriteText(cwd_ / "b.txt", "in the current directory");
  const Outcome r = Jov({"p", "b.txt", "d"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(fs::exists(cwd_ / "b.jov"));
  EXPECT_EQ(ReadText(cwd_ / "b.jov").find("ORIG=" + (prog_ / "b.txt").string()), std::string::npos);
  EXPECT_FALSE(fs::exists(cwd_ / "b.txt")) << "d deletes the file that was packed";
  EXPECT_EQ(ReadText(prog_ / "b.txt"), "beside the program") << "and nothing else";
  EXPECT_FALSE(fs::exists(prog_ / "b.jov"));
}

TEST_F(ConsoleTest, FailuresAreNamedOnStandardErrorWithANonZeroExit) {
  WriteText(data_ / "notes.txt", "not an archive");
  Bytes damaged;
  {
    WriteText(data_ / "good.txt", std::string(5000, 'g') + "tail");
    ASSERT_EQ(Jov({"p", (data_ / "good.txt").string()}).exitCode, 0);
    damaged = ReadFileBytes(data_ / "good.jov");
    damaged[damaged.size() - 3] ^= 0x40;
    WriteFile(data_ / "bad.jov", damaged);
  }
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    std::string errPart;
  };
  fs::create_directories(cwd_ / "good.txt");  // the entry's name is a folder where it would go
  const Row rows[] = {
      {"missing file with d", {"p", (data_ / "missing.txt").string(), "d"}, kBanner + "",
       "cannot pack '" + (data_ / "missing.txt").string() + "': No such file or directory"},
      {"bare name not in the current folder", {"p", "nothere.txt"}, kBanner + "",
       "cannot pack 'nothere.txt': No such file or directory"},
      {"u of a missing archive", {"u", (data_ / "missing.jov").string()}, kBanner + "",
       "cannot unpack '" + (data_ / "missing.jov").string() + "': No such file or directory"},
      {"u of a folder", {"u", data_.string()}, kBanner + "",
       "cannot unpack '" + data_.string() + "': Is a directory"},
      {"r of a missing archive", {"r", (data_ / "missing.jov").string()}, kBanner + "",
       "cannot recover '" + (data_ / "missing.jov").string() + "': No such file or directory"},
      {"u of a file that is not an archive", {"u", (data_ / "notes.txt").string()}, kBanner + "", "not a JOV archive"},
      {"u of a damaged archive", {"u", (data_ / "bad.jov").string()}, kBanner + "", "damaged"},
      {"u onto a folder of the entry's name", {"u", (data_ / "good.jov").string()}, kBanner + "",
       "cannot create '" + (cwd_ / "good.txt").string() + "': Is a directory"},
  };
  for (const Row& row : rows) {
    const Outcome r = Jov(row.args);
    EXPECT_EQ(r.out, row.out) << row.what;
    EXPECT_NE(r.exitCode, 0) << row.what;
    EXPECT_NE(r.err.find(row.errPart), std::string::npos) << row.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << row.what;
  }
  // A source another program holds: the plug-in explains it in a box (JOV
  // drops its boxes) and ends as cancelled so a host adds nothing; JOV names
  // the cause itself, and keeps the source although d asked to delete it.
  const fs::path held = data_ / "held.txt";
  WriteText(held, "held by another program");
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const Outcome r = Jov({"p", held.string(), "d"});
  ::close(fd);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.find("JOV: cannot open '" + held.string() + "': "), 0u) << r.err;
  EXPECT_EQ(r.err.find("cancel"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(ReadText(held), "held by another program");
  EXPECT_FALSE(fs::exists(data_ / "held.jov"));
  EXPECT_TRUE(fs::exists(data_ / "notes.txt"));
  EXPECT_FALSE(fs::exists(cwd_ / ".jov"));
}

// The archive at path with its stored name replaced; the head's length field
// follows the new text.
// A path as JOV's messages quote it.
std::string Quote(const fs::path& path) {
  std::string quoted = "'";
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

void RenameEntry(const fs::path& path, const std::string& from, const std::string& to) {
  std::string archive = ReadText(path);
  const std::size_t textBytes = static_cast<unsigned char>(archive[8]) | static_cast<unsigned char>(archive[9]) << 8;
  std::string text = archive.substr(10, textBytes);
  const std::size_t at = text.find(",NAME=" + from + ",");
  ASSERT_NE(at, std::string::npos);
  text.replace(at + 6, from.size(), to);
  archive = archive.substr(0, 8) + static_cast<char>(text.size() & 0xFF) + static_cast<char>(text.size() >> 8) + text +
            archive.substr(10 + textBytes);
  WriteText(path, archive);
}

// With -f, u replaces even a read-only file; a stored name's folders are
// dropped either way.
TEST_F(ConsoleTest, UnpackReplacesAReadOnlyFileWithForceAndDropsDirectoryParts) {
  for (const std::string stored : {"sub\\x.txt", "dir/sub/x.txt"}) {
    // The archive the last round renamed holds another file by now.
    fs::remove(data_ / "x.jov");
    WriteText(data_ / "x.txt", "fresh content");
    ASSERT_EQ(Jov({"p", (data_ / "x.txt").string()}).exitCode, 0);
    RenameEntry(data_ / "x.jov", "x.txt", stored);
    WriteText(cwd_ / "x.txt", "stale and read-only");
    fs::permissions(cwd_ / "x.txt", fs::perms::owner_write, fs::perm_options::remove);
    const Outcome r = Jov({"u", "-f", (data_ / "x.jov").string()});
    EXPECT_EQ(r.exitCode, 0) << stored << ": " << r.err;
    EXPECT_EQ(ReadText(cwd_ / "x.txt"), "fresh content") << stored;
    EXPECT_FALSE(fs::exists(cwd_ / "sub")) << stored;
  }
}

std::string Repeat(const std::string& piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Whatever name an archive gives its file, l shows it as what it is (no
// control a terminal acts on, no mark that reorders the text), and u and r
// make a file under it that the file system takes: a name too long for one
// is shortened, its extension kept, with room for r's ".N.recovered".
TEST_F(ConsoleTest, HostileNamesAreListedAsTheyAreAndUnpackUnderANameThatFits) {
  struct Row {
    const char* what;
    std::string stored;
    std::string listed;     // by l, and the file u makes
    std::string recovered;  // the file r makes, less ".recovered"
  };
  const std::string zhe = "\xD0\x96";  // Cyrillic, two bytes
  const Row rows[] = {
      {"C1 control", "csi\xC2\x9B" "2J.txt", "csi_2J.txt", "csi_2J.txt"},
      {"reversed text", "invoice\xE2\x80\xAE" "fdp.exe", "invoice_fdp.exe", "invoice_fdp.exe"},
      {"hidden marks", "z\xE2\x80\x8B" "w\xE2\x81\xA6" "v\xEF\xBB\xBF.txt", "z_w_v_.txt", "z_w_v_.txt"},
      {"202 Cyrillic letters", Repeat(zhe, 202) + ".txt", Repeat(zhe, 125) + ".txt", Repeat(zhe, 115) + ".txt"},
      {"300 ASCII letters", std::string(300, 'n') + ".txt", std::string(251, 'n') + ".txt",
       std::string(230, 'n') + ".txt"},
  };
  WriteText(data_ / "h.txt", "a file under a hostile name");
  ASSERT_EQ(Jov({"p", (data_ / "h.txt").string(), "d"}).exitCode, 0);
  const std::string sound = ReadText(data_ / "h.jov");
  const std::set<std::string> own = Listing(cwd_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteText(data_ / "h.jov", sound);
    RenameEntry(data_ / "h.jov", "h.txt", row.stored);
    const Outcome listed = Jov({"l", (data_ / "h.jov").string()});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(listed.out.ends_with("  " + row.listed + "\n")) << listed.out;

    const Outcome unpacked = Jov({"u", (data_ / "h.jov").string()});
    EXPECT_EQ(unpacked.exitCode, 0) << unpacked.err;
    EXPECT_EQ(ReadText(cwd_ / row.listed), "a file under a hostile name");
    fs::remove(cwd_ / row.listed);

    // Twice: the second takes the next number.
    for (const std::string suffix : {".recovered", ".1.recovered"}) {
      const Outcome recovered = Jov({"r", (data_ / "h.jov").string()});
      EXPECT_EQ(recovered.exitCode, 0) << recovered.err;
      EXPECT_EQ(ReadText(cwd_ / (row.recovered + suffix)), "a file under a hostile name") << suffix;
      EXPECT_LE((row.recovered + suffix).size(), 255u);
    }
    fs::remove(cwd_ / (row.recovered + ".recovered"));
    fs::remove(cwd_ / (row.recovered + ".1.recovered"));
    EXPECT_EQ(Listing(cwd_), own) << "nothing else was made";
  }
}

}  // namespace
}  // namespace jov::test

namespace jov::test {
namespace {

// What the user already has survives every command that cannot do its job.
TEST_F(ConsoleTest, NothingTheUserHasIsLost) {
  const std::string plugin = fs::path(JOV_PLUGIN_PATH).filename().string();
  const std::string pluginBytes = ReadText(prog_ / plugin);
  // A file whose name already ends in .jov: its archive would be itself.
  WriteText(data_ / "notes.jov", "the only copy of the notes");
  const Outcome self = Jov({"p", (data_ / "notes.jov").string(), "d"});
  EXPECT_EQ(self.exitCode, 1);
  EXPECT_NE(self.err.find(Quote(data_ / "notes.jov") + " exists and is not a JOV archive"), std::string::npos) << self.err;
  EXPECT_EQ(ReadText(data_ / "notes.jov"), "the only copy of the notes");
  // The same for an archive that holds its own name: the plug-in refuses to
  // pack a file over itself, and the archive stays as it was.
  WriteText(data_ / "loop.txt", "inside");
  ASSERT_EQ(Jov({"p", (data_ / "loop.txt").string()}).exitCode, 0);
  RenameEntry(data_ / "loop.jov", "loop.txt", "loop.jov");
  const std::string loopBytes = ReadText(data_ / "loop.jov");
  const Outcome loop = Jov({"p", (data_ / "loop.jov").string(), "d"});
  EXPECT_EQ(loop.exitCode, 1);
  EXPECT_NE(loop.err.find("cannot create " + Quote(data_ / "loop.jov")), std::string::npos) << loop.err;
  EXPECT_EQ(ReadText(data_ / "loop.jov"), loopBytes);

  // A damaged archive whose entry bears the plug-in's own name.
  WriteText(data_ / "lib.bin", std::string(70000, 'x'));
  ASSERT_EQ(Jov({"p", (data_ / "lib.bin").string()}).exitCode, 0);
  RenameEntry(data_ / "lib.jov", "lib.bin", plugin);
  std::string archive = ReadText(data_ / "lib.jov");
  archive[archive.size() - 5] ^= 0x40;
  WriteText(data_ / "lib.jov", archive);
  const Outcome damaged = Jov({"u", (data_ / "lib.jov").string()});
  EXPECT_NE(damaged.exitCode, 0);
  EXPECT_EQ(ReadText(prog_ / plugin), pluginBytes) << "the plug-in is still there, whole";
  EXPECT_EQ(std::distance(fs::directory_iterator(prog_), fs::directory_iterator()), 2) << "no temporary file is left";
}


std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

bool HasTemporary(const fs::path& folder, const std::string& prefix) {
  for (const std::string& name : Listing(folder)) {
    if (name.starts_with(prefix) && name.ends_with(".tmp")) return true;
  }
  return false;
}

// JOV never unpacks over its own program or the plug-in it runs with, whatever
// the archive calls its entry, even with -f into its own folder: the files'
// identities decide, not their names.
TEST_F(ConsoleTest, UnpackNeverReplacesJovsOwnFiles) {
  const std::string plugin = fs::path(JOV_PLUGIN_PATH).filename().string();
  fs::create_hard_link(prog_ / "JOV", prog_ / "alias");
  const std::string programBytes = ReadText(prog_ / "JOV");
  const std::string pluginBytes = ReadText(prog_ / plugin);
  for (const std::string& entry : {std::string("JOV"), plugin, std::string("alias")}) {
    WriteText(data_ / "e.bin", "a sound archive's data");
    fs::remove(data_ / "e.jov");
    ASSERT_EQ(Jov({"p", (data_ / "e.bin").string()}).exitCode, 0);
    RenameEntry(data_ / "e.jov", "e.bin", entry);
    const Outcome r = Jov({"u", "-f", (data_ / "e.jov").string(), prog_.string()});
    EXPECT_EQ(r.exitCode, 1) << entry;
    EXPECT_NE(r.err.find("would replace JOV's own"), std::string::npos) << entry << ": " << r.err;
    EXPECT_EQ(ReadText(prog_ / "JOV"), programBytes) << entry;
    EXPECT_EQ(ReadText(prog_ / plugin), pluginBytes) << entry;
    EXPECT_EQ(Listing(prog_), (std::set<std::string>{"JOV", "alias", plugin})) << entry;
  }
  EXPECT_EQ(Jov({"-h"}).exitCode, 0) << "JOV still starts";
}

// Nothing `JOV u` writes can change what JOV runs. u may be told to unpack
// into JOV's own folder, so the loader must never look there for a library: each stand-in
// named like a library JOV needs arrives through u itself, and JOV then still
// starts, packs and unpacks without ever loading one (each would leave a mark).
TEST_F(ConsoleTest, LibrariesUnpackedBesideJovAreNeverLoaded) {
  const fs::path mark = root_ / "a stand-in was loaded";
  const EnvGuard markVariable{"JOV_TEST_MARK", mark.string()};
  std::set<std::string> unpacked;
  for (const auto& standIn : fs::directory_iterator(JOV_MARK_LIBRARY_DIR)) {
    const std::string name = standIn.path().filename().string();
    fs::copy_file(standIn.path(), data_ / "lib.bin", fs::copy_options::overwrite_existing);
    fs::remove(data_ / "lib.jov");
    ASSERT_EQ(Jov({"p", (data_ / "lib.bin").string()}).exitCode, 0) << "after " << unpacked.size() << " stand-ins";
    RenameEntry(data_ / "lib.jov", "lib.bin", name);
    const Outcome r = Jov({"u", (data_ / "lib.jov").string(), "-C", prog_.string()});
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
    ASSERT_EQ(ReadText(prog_ / name), ReadText(standIn.path())) << name;
    unpacked.insert(name);
  }
  EXPECT_EQ(unpacked, (std::set<std::string>{"libc.so.6", "libgcc_s.so.1", "libm.so.6", "libstdc++.so.6"}));

  EXPECT_EQ(Jov({"-h"}).exitCode, 0);
  WriteText(data_ / "after.txt", "packed and unpacked beside the stand-ins");
  EXPECT_EQ(Jov({"p", (data_ / "after.txt").string()}).exitCode, 0);
  const Outcome r = Jov({"u", (data_ / "after.jov").string(), "--directory=" + prog_.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadText(prog_ / "after.txt"), "packed and unpacked beside the stand-ins");
  EXPECT_FALSE(fs::exists(mark)) << "a library was loaded from JOV's folder";
}

// An installed tree keeps the plug-in in lib/jov/ beside JOV's bin/. JOV finds
// it there when it is not beside JOV, never unpacks over it or into the place
// beside JOV where it would look first, and with no plug-in anywhere names the
// places it looked and exits 1.
TEST_F(ConsoleTest, ThePluginIsFoundInLibJovWhenNotBesideJov) {
  const std::string plugin = fs::path(JOV_PLUGIN_PATH).filename().string();
  const fs::path installed = root_ / "lib" / "jov";
  fs::create_directories(installed);
  fs::rename(prog_ / plugin, installed / plugin);
  const std::string pluginBytes = ReadText(installed / plugin);

  WriteText(data_ / "n.txt", "from an installed tree");
  ASSERT_EQ(Jov({"p", (data_ / "n.txt").string()}).exitCode, 0);
  Outcome r = Jov({"u", (data_ / "n.jov").string(), prog_.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadText(prog_ / "n.txt"), "from an installed tree");
  fs::remove(prog_ / "n.txt");

  // "alias" is the installed plug-in under another name.
  fs::create_hard_link(installed / plugin, prog_ / "alias");
  for (const std::string& entry : {plugin, std::string("alias")}) {
    WriteText(data_ / "e.bin", "a sound archive's data");
    fs::remove(data_ / "e.jov");
    ASSERT_EQ(Jov({"p", (data_ / "e.bin").string()}).exitCode, 0);
    RenameEntry(data_ / "e.jov", "e.bin", entry);
    r = Jov({"u", "-f", (data_ / "e.jov").string(), prog_.string()});
    EXPECT_EQ(r.exitCode, 1) << entry;
    EXPECT_NE(r.err.find("would replace JOV's own"), std::string::npos) << entry << ": " << r.err;
    EXPECT_EQ(Listing(prog_), (std::set<std::string>{"JOV", "alias"})) << entry;
    EXPECT_EQ(ReadText(installed / plugin), pluginBytes) << entry;
  }

  fs::remove(installed / plugin);
  fs::remove(prog_ / "alias");
  r = Jov({"-h"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  const fs::path real = fs::canonical(root_);
  EXPECT_TRUE(r.err.starts_with("JOV: ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  for (const fs::path& tried : {real / "prog" / plugin, real / "lib" / "jov" / plugin}) {
    EXPECT_NE(r.err.find(Quote(tried)), std::string::npos) << r.err;
  }
  EXPECT_NE(r.err.find("No such file"), std::string::npos) << "the loader's reason: " << r.err;
}

// Two sources never share one archive silently: a file at the archive's name
// is replaced only by a new archive of the same source, so 'd' never deletes
// the only copy of a file. A held archive is named with the system's reason.
TEST_F(ConsoleTest, AnArchiveOfAnotherFileIsNeverReplaced) {
  WriteText(data_ / "report.txt", "the report, first draft");
  ASSERT_EQ(Jov({"p", (data_ / "report.txt").string()}).exitCode, 0);
  const std::string firstArchive = ReadText(data_ / "report.jov");
  WriteText(data_ / "report.md", "the report in markdown");
  WriteText(data_ / "notes.txt", "notes");
  WriteText(data_ / "notes.jov", "not an archive, and not to be lost");
  // Two names a listing shows alike ("r.t_t"), of two files.
  WriteText(data_ / "r.t:t", "the colon's file");
  ASSERT_EQ(Jov({"p", (data_ / "r.t:t").string()}).exitCode, 0);
  const std::string colonArchive = ReadText(data_ / "r.jov");
  WriteText(data_ / "r.t?t", "the question mark's file");
  // An archive cut inside its header text, before its name: it cannot be
  // listed, and is not the archive of the file packed.
  WriteText(data_ / "cut.txt", "the cut archive's namesake");
  const std::string cutArchive = firstArchive.substr(0, 40);
  WriteText(data_ / "cut.jov", cutArchive);
  struct Row {
    const char* what;
    std::string source;
    std::string errPart;
  };
  const Row rows[] = {
      {"another file's archive", (data_ / "report.md").string(),
       "cannot pack " + Quote(data_ / "report.md") + ": " + Quote(data_ / "report.jov") + " holds another file, 'report.txt'"},
      {"a name listed alike", (data_ / "r.t?t").string(),
       "cannot pack " + Quote(data_ / "r.t?t") + ": " + Quote(data_ / "r.jov") + " holds another file, 'r.t_t'"},
      {"a file that is no archive", (data_ / "notes.txt").string(), "exists and is not a JOV archive"},
      {"a damaged archive", (data_ / "cut.txt").string(),
       "cannot pack " + Quote(data_ / "cut.txt") + ": " + Quote(data_ / "cut.jov") + " holds another file, and is damaged"},
  };
  for (const Row& row : rows) {
    const auto before = Listing(data_);
    const Outcome r = Jov({"p", row.source, "d"});
    EXPECT_EQ(r.exitCode, 1) << row.what;
    EXPECT_NE(r.err.find(row.errPart), std::string::npos) << row.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << row.what << ": said once: " << r.err;
    EXPECT_EQ(Listing(data_), before) << row.what;
  }
  EXPECT_EQ(ReadText(data_ / "report.jov"), firstArchive);
  EXPECT_EQ(ReadText(data_ / "r.jov"), colonArchive);
  EXPECT_EQ(ReadText(data_ / "r.t?t"), "the question mark's file");
  EXPECT_EQ(ReadText(data_ / "notes.jov"), "not an archive, and not to be lost");
  EXPECT_EQ(ReadText(data_ / "cut.jov"), cutArchive);

  // Re-packing an updated file replaces its own archive.
  for (const char* name : {"report.txt", "r.t:t"}) {
    WriteText(data_ / name, std::string(name) + ", second draft");
    ASSERT_EQ(Jov({"p", (data_ / name).string(), "d"}).exitCode, 0) << name;
    EXPECT_FALSE(fs::exists(data_ / name)) << name;
  }
  ASSERT_EQ(Jov({"u", (data_ / "report.jov").string()}).exitCode, 0);
  EXPECT_EQ(ReadText(cwd_ / "report.txt"), "report.txt, second draft");
  ASSERT_EQ(Jov({"u", (data_ / "r.jov").string()}).exitCode, 0);
  EXPECT_EQ(ReadText(cwd_ / "r.t_t"), "r.t:t, second draft");

  // A name whose only dot is its first character has no extension.
  WriteText(data_ / ".bashrc", "export A=1");
  ASSERT_EQ(Jov({"p", (data_ / ".bashrc").string()}).exitCode, 0);
  EXPECT_TRUE(fs::exists(data_ / ".bashrc.jov"));
  EXPECT_FALSE(fs::exists(data_ / ".jov"));

  // An archive another program holds: its reason, never "not a JOV archive".
  WriteText(data_ / "report.txt", "the report, third draft");
  const int held = ::open((data_ / "report.jov").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"u", (data_ / "report.jov").string()},
                                               std::vector<std::string>{"p", (data_ / "report.txt").string()}}) {
    const Outcome r = Jov(args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_NE(r.err.find("cannot open '" + (data_ / "report.jov").string() + "': "), std::string::npos)
        << args[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("not a JOV archive"), std::string::npos) << r.err;
  }
  ::close(held);
}

// A pseudo-terminal to stand as a child's standard error. A thread drains it
// from the start, so the child never blocks on a full terminal buffer.
class TerminalCapture {
 public:
  TerminalCapture() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (terminal_ < 0) return;
    // Not inherited: the child's only copy is its standard error, whose close
    // at exit is what ends the reading.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal_, F_SETFD, FD_CLOEXEC);
    // Raw, so the bytes read are the bytes the child wrote (no CR put before LF).
    termios mode{};
    if (::tcgetattr(terminal_, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(terminal_, TCSANOW, &mode);
    }
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got > 0) {
          shown_.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
          continue;
        } else {
          return;  // EIO: no one holds the terminal any more
        }
      }
    });
  }
  TerminalCapture(const TerminalCapture&) = delete;
  TerminalCapture& operator=(const TerminalCapture&) = delete;
  ~TerminalCapture() {
    Collect();
    if (master_ >= 0) ::close(master_);
  }

  bool IsOpen() const { return terminal_ >= 0; }
  int TerminalFd() const { return terminal_; }
  // Once the child has started: the test lets go of the terminal, so the
  // child's exit ends the reading.
  void Release() {
    if (terminal_ >= 0) ::close(terminal_);
    terminal_ = -1;
  }
  // What a user types at the terminal, read by the child when it asks.
  bool Type(const std::string& text) {
    return ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Everything the child showed; waits until the child has let go too.
  std::string Collect() {
    Release();
    if (reader_.joinable()) reader_.join();
    return shown_;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::thread reader_;
  std::string shown_;
};

TEST_F(ConsoleTest, ATerminalSeesOneProgressLineWipedBeforeTheEnd) {
  // Several megabytes of text and noise: many blocks, so the line moves.
  const Bytes text = CorpusFile("canterbury/alice29.txt");
  Bytes data;
  for (std::uint32_t seed = 1; data.size() < 6'000'000; ++seed) {
    const Bytes noise = RandomBytes(100'000, seed);
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), noise.begin(), noise.end());
  }
  WriteFile(data_ / "mixed.bin", data);
  struct Row {
    std::vector<std::string> args;
    std::string out;
    bool reportsAfter;  // its report follows the wiped line
    std::function<std::string()> result;  // the line that ends the work, once it is done
  };
  ASSERT_EQ(data.size(), 6'050'136u);
  const std::string size = "6,050,136";  // as the result lines group it
  const auto packed = [&] {
    // The archive's size, grouped by hand for the sizes it can have here.
    const std::uintmax_t archive = fs::file_size(data_ / "mixed.jov");
    EXPECT_TRUE(archive >= 1'000'000 && archive < 10'000'000) << archive;
    const std::string digits = std::to_string(archive);
    const std::string grouped = digits.substr(0, 1) + "," + digits.substr(1, 3) + "," + digits.substr(4);
    char line[160];
    std::snprintf(line, sizeof line, "mixed.bin: %.1f%% (%s => %s bytes) -> ", 100.0 * archive / data.size(),
                  size.c_str(), grouped.c_str());
    return line + (data_ / "mixed.jov").string() + "\n";
  };
  const Row rows[] = {
      {{"p", (data_ / "mixed.bin").string()}, kBanner + "", false, packed},
      {{"u", (data_ / "mixed.jov").string()}, kBanner + "", false,
       [&] { return "mixed.jov: " + size + " bytes -> " + (cwd_ / "mixed.bin").string() + "\n"; }},
      {{"r", (data_ / "mixed.jov").string()}, kBanner + "", true,
       [&] { return "mixed.jov: " + size + " of " + size + " bytes -> " + (cwd_ / "mixed.bin.recovered").string() + "\n"; }},
  };
  for (const Row& row : rows) {
    TerminalCapture terminal;
    ASSERT_TRUE(terminal.IsOpen());
    const pid_t pid = Start(row.args, terminal.TerminalFd(), {"JOV_THREADS=1"});
    terminal.Release();
    const Outcome r = Finish(pid, false);
    std::string shown = terminal.Collect();
    // The result line comes last, once the progress line is wiped.
    const std::string result = row.result();
    ASSERT_TRUE(shown.ends_with(result)) << row.args[0] << ": " << shown;
    shown.resize(shown.size() - result.size());
    if (row.reportsAfter) {
      const std::size_t report = shown.find("JOV: ");
      ASSERT_NE(report, std::string::npos) << row.args[0] << ": " << shown;
      EXPECT_NE(shown.find("JOV: CRC-32 matches", report), std::string::npos) << shown;
      shown.resize(report);
    }
    EXPECT_EQ(r.exitCode, 0) << row.args[0];
    EXPECT_EQ(r.out, row.out) << "standard output is the same on a terminal";
    EXPECT_NE(shown.find("100%"), std::string::npos) << row.args[0] << ": the last draw shows the work done\n" << shown;
    EXPECT_NE(shown.find(" MB/s "), std::string::npos) << row.args[0] << ": " << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << row.args[0] << ": one line, redrawn in place";
    // Draws are separated by carriage returns; the last is all spaces, at
    // least as wide as every draw before it, and the cursor ends at column 0.
    ASSERT_TRUE(shown.ends_with('\r')) << row.args[0] << ": " << shown;
    std::vector<std::string> draws;
    std::istringstream parts(shown.substr(0, shown.size() - 1));
    for (std::string part; std::getline(parts, part, '\r');) {
      if (!part.empty()) draws.push_back(part);
    }
    ASSERT_GE(draws.size(), 2u) << row.args[0];
    const std::string& wipe = draws.back();
    EXPECT_EQ(wipe.find_first_not_of(' '), std::string::npos) << row.args[0];
    for (const std::string& draw : draws) {
      EXPECT_LE(draw.size(), wipe.size()) << row.args[0] << ": " << draw;
    }
  }
  EXPECT_EQ(ReadFileBytes(cwd_ / "mixed.bin"), data);
  EXPECT_EQ(ReadFileBytes(cwd_ / "mixed.bin.recovered"), data);
}

// A stop in the midst of the work (Ctrl-C, SIGTERM, SIGHUP; one block thread
// or two) of p, u or r: JOV cancels it, says so on one line, ends with 128 +
// the signal, and every file is as it was, with no temporary file left.
TEST_F(ConsoleTest, EveryCatchableStopCancelsTheWorkAndLeavesEveryFileAsItWas) {
  // Starts JOV on the given number of block threads, freezes it once its
  // temporary file "<prefix>...tmp" shows in folder, sends the signal and
  // lets it run on. Frozen, it cannot finish between the check and the
  // signal. nullopt when it ended before it could be frozen.
  const auto stopMidway = [this](const std::vector<std::string>& args, const fs::path& folder,
                                 const std::string& prefix, int signal,
                                 const std::string& threads) -> std::optional<Outcome> {
    const pid_t pid = Start(args, -1, {"JOV_THREADS=" + threads});
    int status = 0;
    while (!HasTemporary(folder, prefix)) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGSTOP);
    if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return std::nullopt;
    ::kill(pid, signal);
    ::kill(pid, SIGCONT);
    return Finish(pid);
  };
  // Under qemu-i386 (7.2), once a signal handler has run on the main thread
  // while another thread exists, pthread_join fails with EDEADLK, as if the
  // main thread were the other one: JOV on block threads would end in
  // std::terminate for the emulator's sake, which no native run does. There
  // JOV is stopped on one thread only.
  const bool threadsSurviveSignals = std::string_view(JOV_TEST_EMULATOR).find("qemu-i386") == std::string_view::npos;
  const std::string plugin = fs::path(JOV_PLUGIN_PATH).filename().string();
  // The archive from before is big.bin's own, so packing may replace it.
  WriteText(data_ / "big.bin", "big.bin as it was before");
  ASSERT_EQ(Jov({"p", (data_ / "big.bin").string()}).exitCode, 0);
  std::string oldArchive = ReadText(data_ / "big.jov");
  const std::string oldTarget = "a big.bin from before";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    fs::path watched;        // where the temporary file appears
    std::string prefix;      // how its name begins
    fs::path kept;           // the old file it must not replace
    const std::string* keptBytes;
    std::set<std::string> listing;  // the watched folder afterwards
  };
  const Row rows[] = {
      {"p", {"p", (data_ / "big.bin").string()}, kBanner + "", data_, "big.jov.", data_ / "big.jov",
       &oldArchive, {"big.bin", "big.jov"}},
      {"u", {"u", "-f", (data_ / "big.jov").string()}, kBanner + "", cwd_, "big.bin.", cwd_ / "big.bin",
       &oldTarget, {"big.bin"}},
      // The recovered file would take a name of its own: nothing at all is
      // left, and the file u made stays as it is.
      {"r", {"r", (data_ / "big.jov").string()}, kBanner + "", cwd_, "big.bin.", cwd_ / "big.bin",
       &oldTarget, {"big.bin"}},
  };
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const std::string threads : {"1", "2"}) {
      if (threads != "1" && !threadsSurviveSignals) continue;
      for (const Row& row : rows) {
        const std::string what = std::string(row.what) + ", signal " + std::to_string(signal) + ", " + threads + " thread(s)";
        bool caught = false;
        std::string lastErr;
        // A larger input whenever JOV was too quick to be caught at work.
        for (std::size_t bytes = 4'000'000; !caught && bytes <= 64'000'000; bytes *= 4) {
          WriteFile(data_ / "big.bin", RandomBytes(bytes, static_cast<std::uint32_t>(bytes)));
          if (row.args[0] != "p") {
            ASSERT_EQ(Jov({"p", (data_ / "big.bin").string()}).exitCode, 0);
          }
          WriteText(row.kept, *row.keptBytes);
          const std::optional<Outcome> r = stopMidway(row.args, row.watched, row.prefix, signal, threads);
          // Ended before it could be frozen (a busy machine makes that
          // likely) or caught after its last block: the work is done and
          // stays done.
          const bool tooLate = !r || r->exitCode == 0 ||
                               (r->exitCode == 128 + signal && r->err.find("nothing was changed") == std::string::npos);
          if (r) lastErr = r->err;
          if (tooLate) {
            fs::remove(cwd_ / "big.bin.recovered");  // what a finished r made
            continue;
          }
          caught = true;
          EXPECT_EQ(r->exitCode, 128 + signal) << what << ": " << r->err;
          EXPECT_EQ(r->out, row.out) << what;
          EXPECT_NE(r->err.find("interrupted"), std::string::npos) << what << ": " << r->err;
          EXPECT_EQ(std::count(r->err.begin(), r->err.end(), '\n'), 1) << what << ": " << r->err;
          EXPECT_EQ(ReadText(row.kept), *row.keptBytes) << what;
          EXPECT_EQ(Listing(row.watched), row.listing) << what << ": no temporary file is left";
        }
        EXPECT_TRUE(caught) << what << ": JOV always finished before the signal reached it; last: " << lastErr;
      }
      // The archive "from before" for the next round: big.bin's own again.
      WriteText(data_ / "big.bin", "big.bin as it was before");
      fs::remove(data_ / "big.jov");
      ASSERT_EQ(Jov({"p", (data_ / "big.bin").string()}).exitCode, 0);
      oldArchive = ReadText(data_ / "big.jov");
    }
  }
  EXPECT_EQ(Listing(cwd_), std::set<std::string>{"big.bin"}) << "the file u and r kept, nothing else";
  EXPECT_EQ(Listing(prog_), (std::set<std::string>{"JOV", plugin}));
}

// True when this process may write into folder whatever its mode says
// (root): a folder made read-only then refuses nothing.
bool WritesAnywhere(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  fs::remove(probe);
  return true;
}

// u and r write into the folder named after the archive, JOV's own when none
// is. A named folder must be there and take files; when JOV's own folder
// cannot be written the message says so and shows the form with a folder.
TEST_F(ConsoleTest, UnpackAndRecoverIntoANamedFolder) {
  const Bytes data = PeriodicBytes(70000, 3000, 5);
  WriteFile(data_ / "f.bin", data);
  ASSERT_EQ(Jov({"p", (data_ / "f.bin").string()}).exitCode, 0);
  const std::string archive = (data_ / "f.jov").string();
  const fs::path into = root_ / "into";
  const fs::path locked = root_ / "locked";
  fs::create_directories(into);
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const bool lockedHolds = !WritesAnywhere(locked);
  WriteText(root_ / "plain.txt", "a file, not a folder");
  const std::set<std::string> own = Listing(prog_);
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string out;      // after the banner
    fs::path made;        // the file made, or empty
    std::string errPart;  // a part of the one line on standard error, or empty
  };
  const Row rows[] = {
      {"u into a folder", {"u", archive, into.string()}, 0, "", into / "f.bin", ""},
      {"r into a folder", {"r", archive, into.string()}, 0, "", into / "f.bin.recovered", ""},
      {"u into a folder named relatively", {"u", archive, "../into/"}, 0, "", into / "f.bin", ""},
      {"u -C a folder", {"u", "-C", into.string(), archive}, 0, "", into / "f.bin", ""},
      {"r --directory= a folder", {"r", archive, "--directory=" + into.string()}, 0, "", into / "f.bin.recovered", ""},
      {"u -Cfolder", {"u", archive, "-C" + into.string()}, 0, "", into / "f.bin", ""},
      {"u into a missing folder", {"u", archive, "-C", (root_ / "nowhere").string()}, 1, "", {},
       "cannot unpack into " + Quote(root_ / "nowhere") + ": no such folder"},
      {"r into a missing folder", {"r", archive, "-C", (root_ / "nowhere").string()}, 1, "", {},
       "cannot recover into " + Quote(root_ / "nowhere") + ": no such folder"},
      {"u into a file", {"u", archive, "-C", (root_ / "plain.txt").string()}, 1, "", {},
       "cannot unpack into " + Quote(root_ / "plain.txt") + ": not a folder"},
      {"u into a folder that takes no file", {"u", archive, locked.string()}, 1, "", {},
       "cannot unpack into '" + locked.string() + "/': Permission denied"},
      {"r into a folder that takes no file", {"r", archive, locked.string()}, 1, "", {},
       "cannot recover into '" + locked.string() + "/': Permission denied"},
      {"u -C with no folder", {"u", archive, "-C"}, 2, "", {}, "'-C' needs a folder"},
      {"r --directory= with no folder", {"r", archive, "--directory="}, 2, "", {}, "'--directory=' needs a folder"},
      {"p takes no -C", {"p", archive, "-C", into.string()}, 2, "", {}, "'-C' is not an option of p"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!lockedHolds && row.errPart.find("Permission denied") != std::string::npos) continue;
    fs::remove_all(into);
    fs::create_directories(into);
    const Outcome r = Jov(row.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    EXPECT_EQ(r.out, kBanner + row.out);
    if (row.errPart.empty()) {
      EXPECT_EQ(r.err.find("JOV: cannot"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(row.errPart), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    if (!row.made.empty()) {
      EXPECT_EQ(ReadFileBytes(row.made), data);
      EXPECT_EQ(Listing(into).size(), 1u);
    } else {
      EXPECT_EQ(Listing(into), std::set<std::string>{});
    }
    EXPECT_EQ(Listing(prog_), own) << "nothing lands in JOV's folder";
    EXPECT_EQ(Listing(locked), std::set<std::string>{});
  }
  // The current folder read-only: both commands name it with the reason.
  fs::permissions(cwd_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (!WritesAnywhere(cwd_)) {
    for (const char* command : {"u", "r"}) {
      const Outcome r = Jov({command, archive});
      EXPECT_EQ(r.exitCode, 1) << command;
      EXPECT_NE(r.err.find("into '" + cwd_.string() + "/': Permission denied"), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  fs::permissions(cwd_, fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(locked, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(Listing(prog_), own);
}

// t and l try every archive named, sound or not: one line each, a summary
// line for several, and exit 1 when any failed.
TEST_F(ConsoleTest, TestAndListTakeSeveralArchivesAndTryEach) {
  const Bytes data = PeriodicBytes(3 * 65536 + 1000, 5000, 11);
  WriteFile(data_ / "a.bin", data);
  WriteFile(data_ / "b.bin", RandomBytes(5000, 3));
  ASSERT_EQ(Jov({"p", (data_ / "a.bin").string()}).exitCode, 0);
  ASSERT_EQ(Jov({"p", (data_ / "b.bin").string()}).exitCode, 0);
  const fs::path a = data_ / "a.jov", b = data_ / "b.jov", damaged = data_ / "damaged.jov";
  Bytes bytes = ReadFileBytes(a);
  bytes[bytes.size() - 5] ^= 0x10;
  WriteFile(damaged, bytes);
  const fs::path missing = data_ / "missing.jov";
  const auto verdict = [](const fs::path& p, const char* word) {
    std::string line = Quote(p);
    line.append(": ").append(word).append("\n");
    return line;
  };
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // after the banner
    std::vector<std::string> errParts;  // one line on standard error each
  };
  const Row rows[] = {
      {{"t", a.string(), b.string()}, 0,
       "" + verdict(a, "OK") + verdict(b, "OK") + "2 archives: 2 OK, 0 FAILED\n", {}},
      // The damaged one in the middle: the one after it is still tested.
      {{"t", a.string(), damaged.string(), missing.string(), b.string()}, 1,
       "" + verdict(a, "OK") + verdict(damaged, "FAILED") + verdict(missing, "FAILED") +
           verdict(b, "OK") + "4 archives: 2 OK, 2 FAILED\n",
       {"cannot test " + Quote(damaged) + ": the archive is damaged", "cannot test " + Quote(missing)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Outcome r = Jov(row.args);
    EXPECT_EQ(r.exitCode, row.exitCode);
    EXPECT_EQ(r.out, kBanner + row.out);
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.err.begin(), r.err.end(), '\n')), row.errParts.size()) << r.err;
    for (const std::string& part : row.errParts) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  }

  // l: the heading once, a line per archive listed, then the totals; the
  // missing one named on standard error between them.
  const Outcome r = Finish(Start({"l", a.string(), missing.string(), b.string()}, -1, {"TZ=UTC0"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot list " + Quote(missing)), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  std::istringstream lines(r.out.substr(kBanner.size()));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << r.out;
  EXPECT_EQ(got[0], "         compressed        uncompressed  ratio  date              crc32     name");
  std::uint64_t packed = 0, unpacked = 0;
  for (std::size_t i = 1; i <= 2; ++i) {
    std::istringstream fields(got[i]);
    std::uint64_t p = 0, u = 0;
    fields >> p >> u;
    packed += p;
    unpacked += u;
  }
  EXPECT_EQ(unpacked, data.size() + 5000);
  EXPECT_TRUE(got[1].ends_with("  a.bin") && got[2].ends_with("  b.bin")) << r.out;
  std::istringstream totals(got[3]);
  std::uint64_t packedTotal = 0, unpackedTotal = 0;
  std::string ratio, label;
  totals >> packedTotal >> unpackedTotal >> ratio >> label;
  EXPECT_EQ(packedTotal, packed);
  EXPECT_EQ(unpackedTotal, unpacked);
  EXPECT_EQ(label, "(totals)");
  EXPECT_EQ(got[3].find("(totals)"), got[1].find("a.bin")) << "in the name column";
}

// Anything a command does not take is a usage error: exit 2, one line on
// standard error, and nothing done: an option it does not know, a missing
// operand, -h or -V with company.
TEST_F(ConsoleTest, ArgumentsACommandDoesNotTakeAreRefusedBeforeAnythingIsDone) {
  WriteText(data_ / "a.txt", "a");
  WriteText(data_ / "b.txt", "b");
  ASSERT_EQ(Jov({"p", (data_ / "b.txt").string()}).exitCode, 0);
  const std::string a = (data_ / "a.txt").string(), b = (data_ / "b.txt").string(), jov = (data_ / "b.jov").string();
  struct Row {
    std::vector<std::string> args;
    std::string out;
    std::string form;
  };
  const Row rows[] = {
      {{"p", a, "-d"}, kBanner, "'-d' is not an option of p"},
      {{"p", "-x", a}, kBanner, "'-x' is not an option of p"},
      {{"p", a, "--rn"}, kBanner, "'--rn' is not an option of p"},
      {{"u", jov, "--rm"}, kBanner, "'--rm' is not an option of u"},
      {{"t", jov, "-f", "-C", data_.string()}, kBanner, "'-C' is not an option of t"},
      {{"p"}, kBanner, "no file given"},
      {{"p", "-q"}, kBanner, "no file given"},
      {{"u"}, kBanner, "no archive given"},
      {{"r", "--"}, kBanner, "no archive given"},
      {{"t"}, kBanner, "no archive given"},
      {{"l", "-v"}, kBanner, "no archive given"},
      {{"c"}, "", "no archive given"},
      {{"-h", "p"}, kBanner, "'-h' stands alone"},
      {{"-V", a}, kBanner, "'-V' stands alone"},
  };
  const std::set<std::string> before = Listing(data_);
  const std::set<std::string> own = Listing(prog_);
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Outcome r = Jov(row.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, row.out);
    EXPECT_NE(r.err.find(row.form), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Listing(data_), before);
    EXPECT_EQ(Listing(prog_), own);
  }
}

// c writes the file and nothing else to standard output, a pipe here, and
// checks it at the end: a damaged archive is told on standard error and by
// exit 1, and the archive after it is written all the same.
TEST_F(ConsoleTest, CatWritesTheFileToAPipeAndTellsADamagedOne) {
  Bytes data;
  const Bytes text = CorpusFile("canterbury/alice29.txt");
  for (std::uint32_t seed = 1; data.size() < 1'500'000; ++seed) {
    data.insert(data.end(), text.begin(), text.end());
    const Bytes noise = RandomBytes(50'000, seed);
    data.insert(data.end(), noise.begin(), noise.end());
  }
  WriteFile(data_ / "s.bin", data);
  WriteText(data_ / "e.bin", "");
  ASSERT_EQ(Jov({"p", (data_ / "s.bin").string()}).exitCode, 0);
  ASSERT_EQ(Jov({"p", (data_ / "e.bin").string()}).exitCode, 0);
  const fs::path sound = data_ / "s.jov", empty = data_ / "e.jov", damaged = data_ / "d.jov";
  Bytes bytes = ReadFileBytes(sound);
  bytes[bytes.size() / 2] ^= 0x08;
  WriteFile(damaged, bytes);
  WriteText(data_ / "notes.txt", "no archive");
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::size_t atLeast;  // bytes that must come out first, as they are in data
    std::size_t exactly;  // bytes of the whole output, or npos: not known
    std::vector<std::string> errParts;
  };
  constexpr std::size_t kAny = std::string::npos;
  const Row rows[] = {
      {"sound", {"c", sound.string()}, 0, data.size(), data.size(), {}},
      {"empty", {"cat", empty.string()}, 0, 0, 0, {}},
      {"two, one after the other", {"c", sound.string(), sound.string()}, 0, data.size(), 2 * data.size(), {}},
      {"damaged", {"c", damaged.string()}, 1, 0, kAny, {"cannot unpack " + Quote(damaged) + ": the archive is damaged"}},
      {"not an archive, then a sound one", {"c", (data_ / "notes.txt").string(), sound.string()}, 1, data.size(),
       data.size(), {"not a JOV archive"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t pid = Start(row.args, -1, {}, -1, pipeFds[1]);
    ::close(pipeFds[1]);
    Bytes got;
    std::uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0);
      got.insert(got.end(), buffer, buffer + n);
    }
    ::close(pipeFds[0]);
    const Outcome r = Finish(pid);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    if (row.exactly != kAny) {
      EXPECT_EQ(got.size(), row.exactly);
    }
    ASSERT_GE(got.size(), row.atLeast);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(row.atLeast), got.begin()))
        << "the file's bytes in order";
    if (row.exactly == 2 * data.size()) {
      EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin() + static_cast<std::ptrdiff_t>(data.size())));
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.err.begin(), r.err.end(), '\n')), row.errParts.size()) << r.err;
    for (const std::string& part : row.errParts) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  }
  EXPECT_EQ(Listing(prog_).size(), 2u) << "c writes no file";
}

// c never writes into an archive it reads: standard output opened on the
// archive itself, through a hard link, a symbolic link or in append mode, or
// on the second of two archives (the first one's bytes would overwrite it
// before it is read). JOV refuses before it writes a byte, names the archive
// as cat names such a file, and every archive stays byte for byte as it was.
TEST_F(ConsoleTest, CatNeverWritesIntoAnArchiveItReads) {
  WriteFile(data_ / "a.bin", CorpusFile("canterbury/alice29.txt"));
  WriteFile(data_ / "b.bin", PeriodicBytes(300'000, 7000, 3));
  ASSERT_EQ(Jov({"p", (data_ / "a.bin").string()}).exitCode, 0);
  ASSERT_EQ(Jov({"p", (data_ / "b.bin").string()}).exitCode, 0);
  const fs::path a = data_ / "a.jov", b = data_ / "b.jov";
  const Bytes aBytes = ReadFileBytes(a), bBytes = ReadFileBytes(b);
  fs::create_hard_link(a, data_ / "hard.jov");
  fs::create_symlink(a, data_ / "soft.jov");
  struct Row {
    const char* what;
    std::vector<std::string> args;
    fs::path outputOn;  // where standard output is opened
    int flags;          // how
    std::vector<fs::path> named;  // the archives refused, in order
  };
  const Row rows[] = {
      {"1<> on the archive", {"c", a.string()}, a, O_RDWR, {a}},
      {"1<> on a hard link of it", {"c", a.string()}, data_ / "hard.jov", O_RDWR, {a}},
      {"the hard link named, 1<> on the archive", {"c", (data_ / "hard.jov").string()}, a, O_RDWR, {data_ / "hard.jov"}},
      {"a symbolic link named", {"c", (data_ / "soft.jov").string()}, a, O_RDWR, {data_ / "soft.jov"}},
      {"another spelling of its path", {"c", (data_ / ".." / "data" / "a.jov").string()}, a, O_RDWR,
       {data_ / ".." / "data" / "a.jov"}},
      {"1>> on the archive", {"c", a.string()}, a, O_WRONLY | O_APPEND, {a}},
      {"the second of two", {"c", b.string(), a.string()}, a, O_RDWR, {a}},
      {"both of two", {"c", a.string(), (data_ / "hard.jov").string()}, a, O_RDWR, {a, data_ / "hard.jov"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // In place, so the links keep leading to them: each row starts from sound archives.
    WriteFile(a, aBytes);
    WriteFile(b, bBytes);
    const int fd = ::open(row.outputOn.c_str(), row.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Outcome r = Finish(Start(row.args, -1, {}, -1, fd));
    ::close(fd);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::string expected;
    for (const fs::path& named : row.named) expected += "JOV: cannot unpack " + Quote(named) + ": input file is output file\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_TRUE(ReadFileBytes(a) == aBytes) << "the archive is as it was";
    EXPECT_TRUE(ReadFileBytes(b) == bBytes);
  }
  EXPECT_EQ(Listing(data_), (std::set<std::string>{"a.bin", "a.jov", "b.bin", "b.jov", "hard.jov", "soft.jov"}));
}

// Descriptors 0, 1 and 2 that were closed when JOV started are never taken by
// a file: the archive would be read as standard input, and a file made in
// place of standard output or error would receive JOV's words ("lost bytes
// ..." into the recovered file). Each command, with streams closed in every
// way that matters: exactly the files expected, with exactly their bytes, the
// archives as they were, and the words still on whatever stream is open.
TEST_F(ConsoleTest, ClosedStandardStreamsNeverReceiveAFileOrJovsWords) {
  const Bytes data = PeriodicBytes(3 * 65536 + 1000, 5000, 11);
  WriteFile(data_ / "d.bin", data);
  ASSERT_EQ(Jov({"p", (data_ / "d.bin").string()}).exitCode, 0);
  const fs::path sound = data_ / "d.jov", cut = data_ / "cut.jov", damaged = data_ / "bad.jov";
  const Bytes soundBytes = ReadFileBytes(sound);
  WriteFile(cut, Bytes(soundBytes.begin(), soundBytes.end() - 10));
  Bytes badBytes = soundBytes;
  badBytes[badBytes.size() / 2] ^= 0x08;
  WriteFile(damaged, badBytes);
  Bytes recovered = data;
  std::fill(recovered.begin() + 3 * 65536, recovered.end(), 0);
  const std::set<std::string> archives = Listing(data_);
  const fs::path into = root_ / "into";
  const std::string intoArg = into.string();
  enum : unsigned { kIn = 1, kOut = 2, kErr = 4 };
  struct Row {
    std::vector<std::string> args;
    unsigned closed;
    int exitCode;
    const Bytes* made;  // the one file expected in into, or null for none
    std::string madeName;
    std::string errPart;  // on standard error when it is open
  };
  const Row rows[] = {
      {{"r", cut.string(), intoArg}, kIn | kErr, 2, &recovered, "d.bin.recovered", ""},
      {{"r", cut.string(), intoArg}, kErr, 2, &recovered, "d.bin.recovered", ""},
      {{"r", cut.string(), intoArg}, kOut | kErr, 2, &recovered, "d.bin.recovered", ""},
      {{"r", cut.string(), intoArg}, kIn | kOut | kErr, 2, &recovered, "d.bin.recovered", ""},
      {{"r", cut.string(), intoArg}, kIn | kOut, 2, &recovered, "d.bin.recovered", "lost bytes 196608 to 197607"},
      {{"u", sound.string(), intoArg}, kIn | kOut | kErr, 0, &data, "d.bin", ""},
      {{"u", sound.string(), intoArg}, kIn | kOut, 0, &data, "d.bin", ""},
      {{"u", sound.string(), intoArg}, kOut, 0, &data, "d.bin", ""},
      {{"u", damaged.string(), intoArg}, kIn | kOut, 1, nullptr, "", "cannot unpack " + Quote(damaged)},
      {{"u", damaged.string(), intoArg}, kIn | kOut | kErr, 1, nullptr, "", ""},
      {{"t", sound.string(), damaged.string()}, kIn | kOut, 1, nullptr, "", "cannot test " + Quote(damaged)},
      {{"t", sound.string(), damaged.string()}, kIn | kOut | kErr, 1, nullptr, "", ""},
      {{"t", sound.string()}, kIn, 0, nullptr, "", ""},
      // Bytes sent to the null device would be reported written.
      {{"c", sound.string()}, kIn | kOut, 1, nullptr, "", "cannot write to standard output: Bad file descriptor"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args) + " closed " + std::to_string(row.closed));
    fs::remove_all(into);
    fs::create_directories(into);
    fs::remove(ErrPath());
    const Outcome r = Finish(Start(row.args, (row.closed & kErr) != 0 ? kClosed : -1, {},
                                   (row.closed & kIn) != 0 ? kClosed : -1, (row.closed & kOut) != 0 ? kClosed : -1),
                             (row.closed & kErr) == 0);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    if (row.made != nullptr) {
      EXPECT_EQ(Listing(into), std::set<std::string>{row.madeName});
      EXPECT_EQ(ReadFileBytes(into / row.madeName), *row.made) << "no word of JOV's in it";
    } else {
      EXPECT_EQ(Listing(into), std::set<std::string>{});
    }
    EXPECT_EQ(ReadFileBytes(sound), soundBytes);
    EXPECT_EQ(ReadFileBytes(cut), Bytes(soundBytes.begin(), soundBytes.end() - 10));
    EXPECT_EQ(ReadFileBytes(damaged), badBytes);
    EXPECT_EQ(Listing(data_), archives);
    EXPECT_EQ(Listing(cwd_), std::set<std::string>{});
    if (!row.errPart.empty()) {
      EXPECT_NE(r.err.find(row.errPart), std::string::npos) << r.err;
    }
  }
}

// When the null device cannot take the place of a closed stream, JOV says so
// and stops before it opens anything: any file it opened might be the one its
// words go into. One descriptor allowed, with 0 and 1 closed: /dev/null lands
// on 0 and the second one cannot be had. Neither an emulator nor a sanitizer:
// both need descriptors of their own.
TEST_F(ConsoleTest, JovStopsWhenAClosedStreamCannotBeFilled) {
  if (!std::string(JOV_TEST_EMULATOR).empty()) GTEST_SKIP() << "the emulator needs descriptors of its own";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's run-time needs descriptors of its own before main";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizer's run-time needs descriptors of its own before main";
#endif
#endif
  WriteFile(data_ / "d.bin", PeriodicBytes(70000, 3000, 5));
  ASSERT_EQ(Jov({"p", (data_ / "d.bin").string()}).exitCode, 0);
  const std::string program = (prog_ / "JOV").string();
  const std::string archive = (data_ / "d.jov").string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("u"), const_cast<char*>(archive.c_str()),
                  nullptr};
  const int errFd = ::open(ErrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(errFd, 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only calls that are safe after fork in a process that may have threads.
    const struct rlimit one = {1, 1};
    if (::dup2(errFd, 2) != 2 || ::close(0) != 0 || ::close(1) != 0 || ::setrlimit(RLIMIT_NOFILE, &one) != 0) _exit(99);
    ::execve(argv[0], argv, environ);
    _exit(98);
  }
  ::close(errFd);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string err = ReadText(ErrPath());
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_TRUE(err.starts_with("JOV: cannot open the null device in the place of a closed standard stream: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(Listing(prog_).size(), 2u) << "nothing unpacked";
}

// -V and --version: the version alone, no banner.
TEST_F(ConsoleTest, VersionIsShownAlone) {
  for (const char* option : {"-V", "--version"}) {
    const Outcome r = Jov({option});
    EXPECT_EQ(r.exitCode, 0) << option;
    EXPECT_EQ(r.out, std::string("JOV ") + JOV_VERSION + "\n") << option;
    EXPECT_EQ(r.err, "") << option;
  }
}

// On a terminal p ends with what it made and where; "replaced" when an
// archive was there before. Standard output stays as it was.
TEST_F(ConsoleTest, ATerminalSeesWhatPackMadeAndWhetherItReplacedOne) {
  WriteText(data_ / "n.txt", std::string(10000, 'n'));
  for (const char* tail : {"\n", " (replaced)\n"}) {
    TerminalCapture terminal;
    ASSERT_TRUE(terminal.IsOpen());
    const pid_t pid = Start({"p", (data_ / "n.txt").string()}, terminal.TerminalFd());
    terminal.Release();
    const Outcome r = Finish(pid, false);
    const std::string shown = terminal.Collect();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "");
    const std::uintmax_t archive = fs::file_size(data_ / "n.jov");
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f%%", 100.0 * archive / 10000);
    EXPECT_TRUE(shown.ends_with("\rn.txt: " + std::string(percent) + " (10,000 => " + std::to_string(archive) +
                                " bytes) -> " + (data_ / "n.jov").string() + tail))
        << shown;
  }
}

// The line's text: the percent rounded down and capped, sizes beyond 32 bits.
// JOV as a Linux command, run from a folder that is neither JOV's nor the
// files': names are the current folder's, nothing is replaced without -f,
// every operand is tried, and standard output carries data alone. A file of
// each name used sits beside JOV too, and no row reads, writes or deletes
// anything there.
TEST_F(ConsoleTest, TheLinuxCommandLineRows) {
  WriteText(data_ / "k.txt", "k as packed");
  WriteText(data_ / "m.txt", "m as packed");
  ASSERT_EQ(Jov({"p", (data_ / "k.txt").string()}).exitCode, 0);
  ASSERT_EQ(Jov({"p", (data_ / "m.txt").string()}).exitCode, 0);
  const std::string k = (data_ / "k.jov").string(), m = (data_ / "m.jov").string();
  Bytes damaged = ReadFileBytes(data_ / "k.jov");
  damaged[damaged.size() - 3] ^= 0x40;
  WriteFile(data_ / "bad.jov", damaged);
  const std::string bad = (data_ / "bad.jov").string(), missing = (data_ / "missing.jov").string();
  for (const char* name : {"k.txt", "m.txt", "n.txt", "a.txt", "d", "k.jov", "n.jov"}) {
    WriteText(prog_ / name, std::string("beside JOV: ") + name);
  }
  const auto own = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(prog_)) files[entry.path().filename().string()] = ReadText(entry.path());
    return files;
  };
  const auto before = own();
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> given;  // files in cwd_ beforehand
    int exitCode;
    std::string out;
    std::string errPart;  // empty: standard error stays empty
    std::map<std::string, std::string> after;  // cwd_ afterwards, file by file ("" for an archive)
  };
  const std::string kept = "edited since, and kept";
  const Row rows[] = {
      {"p of a bare name", {"p", "n.txt"}, {{"n.txt", "n here"}}, 0, "", "", {{"n.txt", "n here"}, {"n.jov", ""}}},
      {"p of a relative path", {"p", "./n.txt", "d"}, {{"n.txt", "n here"}}, 0, "", "", {{"n.jov", ""}}},
      {"p d packs a file named d", {"p", "d"}, {{"d", "a file named d"}}, 0, "", "", {{"d", "a file named d"}, {"d.jov", ""}}},
      {"p with options first", {"p", "-q", "--rm", "n.txt"}, {{"n.txt", "n here"}}, 0, "", "", {{"n.jov", ""}}},
      {"-- ends the options", {"p", "--", "-d"}, {{"-d", "a dash"}}, 0, "", "", {{"-d", "a dash"}, {"-d.jov", ""}}},
      {"u into the current folder", {"u", k}, {}, 0, "", "", {{"k.txt", "k as packed"}}},
      {"u keeps a file that is there", {"u", k}, {{"k.txt", kept}}, 1, "",
       "JOV: 'k.txt' exists; not replaced (use -f to replace it)\n", {{"k.txt", kept}}},
      {"u -f replaces it", {"u", "-f", k}, {{"k.txt", kept}}, 0, "", "", {{"k.txt", "k as packed"}}},
      {"u --force after the archive", {"u", k, "--force"}, {{"k.txt", kept}}, 0, "", "", {{"k.txt", "k as packed"}}},
      {"u -q keeps it and says so", {"u", "-q", k}, {{"k.txt", kept}}, 1, "", "not replaced", {{"k.txt", kept}}},
      {"r into the current folder", {"r", k}, {}, 0, "", "into '" + (cwd_ / "k.txt.recovered").string() + "'",
       {{"k.txt.recovered", "k as packed"}}},
      {"u of several, one failing in the middle", {"u", k, missing, m}, {}, 1, "", "JOV: 3 files: 2 unpacked, 1 failed\n",
       {{"k.txt", "k as packed"}, {"m.txt", "m as packed"}}},
      {"p of several with d", {"p", "n.txt", "a.txt", "d"}, {{"n.txt", "n"}, {"a.txt", "a"}}, 0, "",
       "JOV: 2 files: 2 packed, 0 failed\n", {{"n.jov", ""}, {"a.jov", ""}}},
      {"p of several, one missing", {"p", "n.txt", "gone.txt", "a.txt"}, {{"n.txt", "n"}, {"a.txt", "a"}}, 1, "",
       "JOV: 3 files: 2 packed, 1 failed\n", {{"n.txt", "n"}, {"a.txt", "a"}, {"n.jov", ""}, {"a.jov", ""}}},
      {"u -C", {"u", "-C", data_.string(), m, "-f"}, {}, 0, "", "", {}},
      {"t on a pipe: the verdicts alone", {"t", k}, {}, 0, "'" + k + "': OK\n", "", {}},
      {"t -q: only what failed", {"t", "-q", k, bad}, {}, 1, "'" + bad + "': FAILED\n", "damaged", {}},
      {"u -v: the result line on a pipe too", {"u", "-v", k}, {}, 0, "",
       "k.jov: 11 bytes -> " + (cwd_ / "k.txt").string() + "\n", {{"k.txt", "k as packed"}}},
      {"c: the file alone", {"c", k}, {}, 0, "k as packed", "", {}},
      {"unknown word", {"remove", k}, {}, 2, "", "unknown command 'remove'", {}},
      {"a first letter is no command", {"rx", k}, {}, 2, "", "unknown command 'rx'", {}},
      {"missing operand", {"u", "-f"}, {}, 2, "", "no archive given", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(cwd_);
    fs::create_directories(cwd_);
    for (const auto& [name, text] : row.given) WriteText(cwd_ / name, text);
    const Outcome r = Jov(row.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    EXPECT_EQ(r.out, row.out);
    if (row.errPart.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(row.errPart), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "lines end with LF";
    std::set<std::string> names;
    for (const auto& [name, text] : row.after) {
      names.insert(name);
      if (!text.empty()) {
        EXPECT_EQ(ReadText(cwd_ / name), text) << name;
      }
    }
    EXPECT_EQ(Listing(cwd_), names);
    EXPECT_EQ(own(), before) << "JOV's folder is never read, written or deleted for a bare name";
  }
  // "-": the archive comes on standard input, spooled into a file that has no
  // name, so none is left in the temporary folder.
  struct Piped {
    std::vector<std::string> args;
    std::string out;
    std::set<std::string> made;
  };
  const Piped piped[] = {{{"c", "-"}, "k as packed", {}},
                         {{"t", "-"}, "'-': OK\n", {}},
                         {{"u", "-"}, "", {"k.txt"}},
                         {{"l", "-q", "-"}, "", {}}};
  for (const Piped& row : piped) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    fs::remove_all(cwd_);
    fs::create_directories(cwd_);
    const int fd = ::open(k.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Outcome r = Finish(Start(row.args, -1, {}, fd));
    ::close(fd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (row.args[0] == "l") {
      EXPECT_TRUE(r.out.ends_with("  k.txt\n")) << r.out;
    } else {
      EXPECT_EQ(r.out, row.out);
    }
    EXPECT_EQ(Listing(cwd_), row.made);
    const fs::path spool = root_ / ("jovpacktc-" + std::to_string(::getuid()));
    if (fs::exists(spool)) {
      EXPECT_EQ(Listing(spool), std::set<std::string>{});
    }
  }
  // l's listing on a pipe: LF alone, so the last field is the name.
  const Outcome listed = Jov({"l", k});
  EXPECT_EQ(listed.out.find('\r'), std::string::npos) << listed.out;
  EXPECT_TRUE(listed.out.ends_with("  k.txt\n")) << listed.out;
  EXPECT_EQ(own(), before);
}

// p - packs standard input and p -c a named file to standard output: the
// archive is the one p would make, nothing is made beside the file or in
// the current folder, and what the packer needed on disk is gone from the
// private temporary folder on every path, a stop's included.
TEST_F(ConsoleTest, PackToStandardOutputMakesNoFile) {
  const std::string text = Repeat("what came down the pipe, ", 400);
  WriteText(data_ / "in.txt", text);
  const fs::path spool = root_ / ("jovpacktc-" + std::to_string(::getuid()));
  const auto nothingLeft = [&] {
    EXPECT_EQ(Listing(cwd_), std::set<std::string>{});
    if (fs::exists(spool)) {
      EXPECT_EQ(Listing(spool), std::set<std::string>{}) << "the private temporary folder as it was";
    }
  };
  // Runs JOV with the file at input as standard input.
  const auto piped = [&](const std::vector<std::string>& args, const fs::path& input) {
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const Outcome r = Finish(Start(args, -1, {}, fd));
    ::close(fd);
    return r;
  };
  struct Row {
    std::vector<std::string> args;
    std::string stored;  // the name l shows
  };
  const Row rows[] = {{{"p", "-"}, "stdin"},
                      {{"p", "--name", "x.jov", "-"}, "x.jov"},
                      {{"p", "-", "--name=given name.txt", "-q"}, "given name.txt"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    fs::remove_all(cwd_);
    fs::create_directories(cwd_);
    const Outcome packed = piped(row.args, data_ / "in.txt");
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    nothingLeft();
    WriteText(root_ / "piped.jov", packed.out);
    const Outcome back = piped({"c", "-"}, root_ / "piped.jov");
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.out, text);
    const Outcome listed = Jov({"l", (root_ / "piped.jov").string()});
    EXPECT_TRUE(listed.out.ends_with("  " + row.stored + "\n")) << listed.out;
  }
  // p -c: the bytes p itself would write beside the file (name, date and
  // all), and the file's folder as it was.
  for (const char* option : {"-c", "--stdout"}) {
    SCOPED_TRACE(option);
    const Outcome r = Jov({"p", option, (data_ / "in.txt").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Listing(data_), std::set<std::string>{"in.txt"});
    nothingLeft();
    ASSERT_EQ(Jov({"p", (data_ / "in.txt").string()}).exitCode, 0);
    EXPECT_EQ(r.out, ReadText(data_ / "in.jov"));
    fs::remove(data_ / "in.jov");
  }
  // Refused before anything is read or made.
  const Row refusals[] = {{{"p", "-c", "a", "b"}, "one archive"},
                          {{"p", "-", "d"}, "none to delete"},
                          {{"p", "--name", "x", (data_ / "in.txt").string()}, "goes with JOV p -"},
                          {{"p", "--name", "sub/x", "-"}, "without a folder"},
                          {{"u", "-c", "a.jov"}, "not an option of u"}};
  for (const Row& row : refusals) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Outcome r = piped(row.args, data_ / "in.txt");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(row.stored), std::string::npos) << r.err;
    EXPECT_EQ(Listing(data_), std::set<std::string>{"in.txt"});
    nothingLeft();
  }
  // A missing file is named, and nothing reaches standard output.
  const Outcome missing = Jov({"p", "-c", (data_ / "gone.txt").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("cannot pack '" + (data_ / "gone.txt").string() + "'"), std::string::npos) << missing.err;
  nothingLeft();
  // An archive is never written to a terminal.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"p", "-"},
                                               std::vector<std::string>{"p", "-c", (data_ / "in.txt").string()}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TerminalCapture terminal;
    ASSERT_TRUE(terminal.IsOpen());
    const int fd = ::open((data_ / "in.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const pid_t pid = Start(args, -1, {}, fd, terminal.TerminalFd());
    ::close(fd);
    terminal.Release();
    const Outcome r = Finish(pid);
    const std::string shown = terminal.Collect();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("not written to a terminal"), std::string::npos) << r.err;
    EXPECT_EQ(shown.find(text.substr(0, 10)), std::string::npos);
    EXPECT_EQ(Listing(data_), std::set<std::string>{"in.txt"});
    nothingLeft();
  }
  // A stop while standard input is still coming: JOV is frozen once its
  // folders are in the temporary folder, and the stop sent then; the pipe
  // ends after it.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(pipeFds[1], text.data(), 100), 100);
    const pid_t pid = Start({"p", "-"}, -1, {}, pipeFds[0]);
    ::close(pipeFds[0]);
    int status = 0;
    bool ended = false;
    while (Listing(spool).size() < 2) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(ended) << ReadText(ErrPath());
    ::kill(pid, SIGSTOP);
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ::kill(pid, signal);
    ::kill(pid, SIGCONT);
    ::close(pipeFds[1]);
    const Outcome r = Finish(pid);
    EXPECT_EQ(r.exitCode, 128 + signal) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("interrupted: packing standard input stopped, nothing was made"), std::string::npos) << r.err;
    nothingLeft();
  }
  // A stop while the packer writes the archive into its scratch folder: JOV
  // is frozen once the packer's temporary file shows there.
  const auto packerAtWork = [&] {
    for (const std::string& folder : Listing(spool)) {
      if (HasTemporary(spool / folder, "")) return true;
    }
    return false;
  };
  bool caught = false;
  for (std::size_t bytes = 4'000'000; !caught && bytes <= 64'000'000; bytes *= 4) {
    SCOPED_TRACE(bytes);
    WriteFile(data_ / "big.bin", RandomBytes(bytes, static_cast<std::uint32_t>(bytes)));
    const pid_t pid = Start({"p", "-c", (data_ / "big.bin").string()}, -1, {"JOV_THREADS=1"});
    int status = 0;
    bool ended = false;
    while (!packerAtWork()) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended) continue;  // too quick to be caught: a larger file
    ::kill(pid, SIGSTOP);
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ::kill(pid, SIGINT);
    ::kill(pid, SIGCONT);
    const Outcome r = Finish(pid);
    caught = true;
    EXPECT_EQ(r.exitCode, 128 + SIGINT) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("interrupted: packing '" + (data_ / "big.bin").string() + "' stopped, nothing was made"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Listing(data_), (std::set<std::string>{"big.bin", "in.txt"}));
    nothingLeft();
  }
  EXPECT_TRUE(caught) << "JOV always finished before the stop reached it";
}

// JOV installed as a prefix lays it out (bin/JOV, lib/jov/ for the plug-in),
// run from another folder with bare names that are also names in bin/:
// nothing in bin/ or lib/jov/ is read as an operand, written or deleted by
// any command, the ones that write to standard output included.
TEST_F(ConsoleTest, AnInstalledTreeIsNeverTouchedByBareNames) {
  const std::string plugin = fs::path(JOV_PLUGIN_PATH).filename().string();
  const fs::path lib = root_ / "lib" / "jov";
  fs::create_directories(lib);
  fs::rename(prog_ / plugin, lib / plugin);
  // bin/ holds what a careless command would take, replace or delete.
  for (const char* name : {"n.txt", "n.jov", "n.txt.recovered", "d"}) WriteText(prog_ / name, std::string("in bin/: ") + name);
  // Each file by its name, its length and a digest of its bytes (the
  // programs' bytes would drown a failure's message).
  const auto tree = [&] {
    std::map<std::string, std::pair<std::size_t, std::size_t>> files;
    for (const fs::path& folder : {prog_, lib}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string bytes = ReadText(entry.path());
        files[(folder.filename() / entry.path().filename()).string()] = {bytes.size(), std::hash<std::string>{}(bytes)};
      }
    }
    return files;
  };
  const auto before = tree();
  WriteText(cwd_ / "n.txt", "n in the current folder");
  const std::vector<std::vector<std::string>> commands = {
      {"p", "n.txt"},   {"p", "-c", "n.txt"}, {"t", "n.jov"},      {"l", "n.jov"}, {"c", "n.jov"},
      {"r", "n.jov"},   {"u", "-f", "n.jov"}, {"p", "-f", "n.txt", "d"}, {"u", "n.jov"}, {"p", "d"},
      {"u", "gone.jov"}, {"p", "-"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome r = Jov(args);
    EXPECT_NE(r.exitCode, -1) << r.err;
    EXPECT_EQ(r.err.find("in bin/"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("in bin/"), std::string::npos);
    EXPECT_EQ(tree(), before) << "bin/ and lib/jov/ as they were";
  }
  EXPECT_EQ(ReadText(cwd_ / "n.txt"), "n in the current folder");
  EXPECT_EQ(ReadText(cwd_ / "n.txt.recovered"), "n in the current folder");
}

// At a terminal u asks before it replaces a file, as gzip does: y replaces
// it, anything else keeps it (exit 1).
TEST_F(ConsoleTest, UAsksAtATerminalBeforeItReplacesAFile) {
  WriteText(data_ / "k.txt", "k as packed");
  ASSERT_EQ(Jov({"p", (data_ / "k.txt").string()}).exitCode, 0);
  struct Row {
    std::string answer;
    int exitCode;
    std::string after;
  };
  const Row rows[] = {{"y\n", 0, "k as packed"}, {"n\n", 1, "kept"}, {"\n", 1, "kept"}, {"yes\n", 0, "k as packed"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    WriteText(cwd_ / "k.txt", "kept");
    TerminalCapture terminal;
    ASSERT_TRUE(terminal.IsOpen());
    ASSERT_TRUE(terminal.Type(row.answer));
    const pid_t pid = Start({"u", (data_ / "k.jov").string()}, terminal.TerminalFd(), {}, terminal.TerminalFd());
    terminal.Release();
    const Outcome r = Finish(pid, false);
    const std::string shown = terminal.Collect();
    EXPECT_EQ(r.exitCode, row.exitCode) << shown;
    EXPECT_NE(shown.find("'k.txt' exists; replace it? (y/N) "), std::string::npos) << shown;
    EXPECT_EQ(ReadText(cwd_ / "k.txt"), row.after);
  }
}

TEST(ProgressText, ShowsPercentSpeedAndBytes) {
  struct Row {
    std::uint64_t done, total;
    double seconds;
    const char* text;
  };
  const Row rows[] = {
      {0, 0, 0.0, "100%      0.0 MB/s  0.0 of 0.0 MB"},                          // nothing to do is done
      {1'500'000, 3'000'000, 0.5, " 50%      3.0 MB/s  1.5 of 3.0 MB"},
      {2'999'999, 3'000'000, 1.0, " 99%      3.0 MB/s  3.0 of 3.0 MB"},          // 100% only when done
      {3'100'000, 3'000'000, 1.0, "100%      3.1 MB/s  3.1 of 3.0 MB"},          // an overshoot is capped
      {5'000'000'000, 10'000'000'000, 2.0, " 50%   2500.0 MB/s  5000.0 of 10000.0 MB"},  // no 32-bit wrap
  };
  for (const Row& row : rows) {
    EXPECT_EQ(console::ProgressText(row.done, row.total, row.seconds), row.text);
  }
}

// Redraws no faster than the interval, and the wipe covers every draw.
TEST(ProgressLine, RedrawsAtMostFiveTimesASecondAndWipesAtTheEnd) {
  using std::chrono::milliseconds;
  std::vector<std::string> writes;
  const auto start = console::ProgressLine::Clock::time_point{};
  console::ProgressLine line(10'000'000, [&](std::string_view text) { writes.emplace_back(text); }, start);
  line.Add(1'000'000, start + milliseconds(100));
  EXPECT_TRUE(writes.empty()) << "too soon after the start";
  line.Add(1'000'000, start + milliseconds(250));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].substr(0, 5), "\r 20%");
  line.Add(1'000'000, start + milliseconds(300));
  EXPECT_EQ(writes.size(), 1u) << "too soon after the last draw";
  line.Add(1'000'000, start + milliseconds(450));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].substr(0, 5), "\r 40%");
  line.Finish(true, start + milliseconds(460));
  ASSERT_EQ(writes.size(), 4u) << "a last draw and the wipe";
  EXPECT_EQ(writes[2].substr(0, 5), "\r100%") << "a completed call counts as all done";
  const std::string& wipe = writes[3];
  ASSERT_GE(wipe.size(), 2u);
  std::string blank(wipe.size(), ' ');
  blank.front() = blank.back() = '\r';
  EXPECT_EQ(wipe, blank);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_LE(writes[i].size() - 1, wipe.size() - 2) << writes[i];
  }
}

}  // namespace
}  // namespace jov::test
